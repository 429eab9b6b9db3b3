// Real folders that a test makes pass for what Wine cannot make or check: a junction or a symbolic
// link, the root of a volume or a share, a device path that opens one, a folder that may be passed
// but not listed, one on another machine. Every other folder is as it is. What Windows does with
// a path, the replaced calls do with a planted link: they follow it wherever it lies on the way,
// and at the end of the path too, unless the open asks for the reparse point itself. A handle
// opened earlier keeps standing for the folder itself. One at a time: the replaced calls of a
// second would call themselves.

#pragma once

#include <windows.h>

#include <aclapi.h>
#include <winioctl.h>
#include <winternl.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/replace.h"

DECLARE_IMPORT(CreateFileW);
DECLARE_IMPORT(DeleteFileW);
DECLARE_IMPORT(DeviceIoControl);
DECLARE_IMPORT(FindFirstFileExW);
DECLARE_IMPORT(GetFileInformationByHandle);
DECLARE_IMPORT(GetFinalPathNameByHandleW);
DECLARE_IMPORT(GetSecurityInfo);
DECLARE_IMPORT(NtCreateFile);
DECLARE_IMPORT(NtOpenFile);
DECLARE_IMPORT(NtQueryVolumeInformationFile);
DECLARE_IMPORT(RemoveDirectoryW);

constexpr ULONG kRemoteDevice = 0x10;                                 // FILE_REMOTE_DEVICE
constexpr NTSTATUS kAccessDenied = static_cast<NTSTATUS>(0xC0000022); // STATUS_ACCESS_DENIED

// The folder that a handle stands for, whatever path opened it.
struct FileId {
   FileId(HANDLE file, decltype(&GetFileInformationByHandle) info);
   bool operator==(const FileId&) const = default;

   bool known;
   DWORD volume;
   ULONGLONG index;
};

class Planted {
public:
   struct Link {
      std::wstring target; // as the file system keeps it
      bool symbolic = false;
      bool relative = false;
      std::wstring security = L"O:SYD:(A;;FA;;;SY)(A;;FR;;;WD)";
      // Of a reparse point that names nothing else, as a cloud file's does; 0 for a link.
      DWORD tag = 0;
   };

   Planted() = default;
   Planted(const Planted&) = delete;
   Planted& operator=(const Planted&) = delete;

   // Also while a deletion runs, as an owner who empties a folder and makes it a link would.
   void MakeLink(const std::string& folder, Link link) { links_.emplace_back(Id(folder), link); }
   // A reparse point of that tag on a folder or a file, which Windows opens as itself.
   void MakeReparsePoint(const std::string& path, DWORD tag, std::wstring security)
   {
      Link other;
      other.security = std::move(security);
      other.tag = tag;
      links_.emplace_back(Id(path), std::move(other));
   }
   // finalPath: what GetFinalPathNameByHandleW gives with VOLUME_NAME_NT,
   // "\Device\HarddiskVolume9\" for the root of a volume, within which the folder's path is "\".
   // Empty: it cannot be read.
   void SetFinalPath(const std::string& folder, std::wstring finalPath)
   {
      finals_.emplace_back(Id(folder), std::move(finalPath));
   }
   // An exact path, as \\?\GLOBALROOT\Device\Harddisk0\Partition1, that opens the folder.
   void Spell(std::wstring path, const std::string& folder)
   {
      spellings_.emplace_back(std::move(path), folder);
   }
   void FailAttributes(const std::string& folder) { unreadable_.push_back(Id(folder)); }
   // An open that asks to list the folder is denied, as Windows' compatibility junctions deny it.
   void DenyListing(const std::string& folder) { unlisted_.push_back(Id(folder)); }
   // The folder lies on a network share.
   void MakeRemote(const std::string& folder)
   {
      SetDevice(folder, FILE_DEVICE_NETWORK_FILE_SYSTEM, kRemoteDevice);
   }
   // The device that the folder's volume reports, in place of its own: a share may tell that it is
   // one by its device type alone, or by its remote characteristic alone.
   void SetDevice(const std::string& folder, DEVICE_TYPE type, ULONG characteristics)
   {
      devices_.push_back({Id(folder), {type, characteristics}});
   }

   FileId Id(const std::string& folder) const;

private:
   const Link* LinkOf(HANDLE file) const;
   const Link* RedirectOf(HANDLE file) const; // a link alone
   bool Contains(const std::vector<FileId>& ids, HANDLE file) const;
   const Link* LinkAt(const std::wstring& path) const;
   // The path that Windows would reach; the path itself when no planted link or spelling is on it.
   std::wstring Resolve(const std::wstring& path, bool followLast, int depth = 0) const;
   std::wstring FullPath(const std::wstring& path) const;
   std::wstring TargetPath(const Link& link, const std::wstring& linkPath) const;
   std::wstring PathOf(HANDLE folder) const;
   NTSTATUS Open(HANDLE* file, ACCESS_MASK access, OBJECT_ATTRIBUTES* attributes,
                 IO_STATUS_BLOCK* io, LARGE_INTEGER* size, ULONG fileAttributes, ULONG share,
                 ULONG disposition, ULONG options, void* ea, ULONG eaLength) const;
   bool DeniesListing(HANDLE file, ACCESS_MASK access) const;

   std::vector<std::pair<FileId, Link>> links_;
   std::vector<std::pair<FileId, std::wstring>> finals_;
   std::vector<std::pair<std::wstring, std::string>> spellings_;
   std::vector<FileId> unreadable_;
   std::vector<FileId> unlisted_;
   std::vector<std::pair<FileId, FILE_FS_DEVICE_INFORMATION>> devices_;

   decltype(&CreateFileW) realCreate_ = __imp_CreateFileW;
   decltype(&NtCreateFile) realNtCreate_ = __imp_NtCreateFile;
   decltype(&GetFileInformationByHandle) realInfo_ = __imp_GetFileInformationByHandle;
   decltype(&GetFinalPathNameByHandleW) realFinal_ = __imp_GetFinalPathNameByHandleW;
   decltype(&DeviceIoControl) realDevice_ = __imp_DeviceIoControl;
   decltype(&GetSecurityInfo) realSecurity_ = __imp_GetSecurityInfo;
   decltype(&NtQueryVolumeInformationFile) realVolume_ = __imp_NtQueryVolumeInformationFile;

   HANDLE CreateW(const wchar_t* path, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security,
                  DWORD disposition, DWORD flags, HANDLE model) const;
   BOOL Info(HANDLE file, BY_HANDLE_FILE_INFORMATION* info) const;
   BOOL ReadReparsePoint(HANDLE file, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize,
                         DWORD* size, OVERLAPPED* overlapped) const;
   DWORD Security(HANDLE file, SE_OBJECT_TYPE type, SECURITY_INFORMATION parts, PSID* owner,
                  PSID* group, PACL* dacl, PACL* sacl, PSECURITY_DESCRIPTOR* descriptor) const;
   DWORD Final(HANDLE file, wchar_t* path, DWORD size, DWORD flags) const;
   NTSTATUS Volume(HANDLE file, IO_STATUS_BLOCK* io, void* data, ULONG size,
                   FS_INFORMATION_CLASS type) const;

   const Replace ntCreate_{__imp_NtCreateFile, [this](auto... args) { return Open(args...); }};
   const Replace ntOpen_{__imp_NtOpenFile,
                         [this](HANDLE* file, ACCESS_MASK access, OBJECT_ATTRIBUTES* attributes,
                                IO_STATUS_BLOCK* io, ULONG share, ULONG options) {
                            return Open(file, access, attributes, io, nullptr, 0, share, FILE_OPEN,
                                        options, nullptr, 0);
                         }};
   const Replace create_{__imp_CreateFileW, [this](auto... args) { return CreateW(args...); }};
   const Replace find_{__imp_FindFirstFileExW,
                       [this, real = __imp_FindFirstFileExW](const wchar_t* pattern, auto... rest) {
                          std::wstring folder = pattern;
                          const size_t last = folder.find_last_of(L"\\/");
                          const std::wstring name = folder.substr(last + 1);
                          folder.resize(last == std::wstring::npos ? 0 : last);
                          return real((Resolve(folder, true) + L"\\" + name).c_str(), rest...);
                       }};
   const Replace deleteFile_{__imp_DeleteFileW,
                             [this, real = __imp_DeleteFileW](const wchar_t* path) {
                                return real(Resolve(path, false).c_str());
                             }};
   const Replace removeDirectory_{__imp_RemoveDirectoryW,
                                  [this, real = __imp_RemoveDirectoryW](const wchar_t* path) {
                                     return real(Resolve(path, false).c_str());
                                  }};
   const Replace info_{__imp_GetFileInformationByHandle,
                       [this](auto... args) { return Info(args...); }};
   const Replace reparse_{__imp_DeviceIoControl,
                          [this](auto... args) { return ReadReparsePoint(args...); }};
   const Replace security_{__imp_GetSecurityInfo,
                           [this](auto... args) { return Security(args...); }};
   const Replace final_{__imp_GetFinalPathNameByHandleW,
                        [this](auto... args) { return Final(args...); }};
   const Replace volume_{__imp_NtQueryVolumeInformationFile,
                         [this](auto... args) { return Volume(args...); }};
};
