#include "tests/support/plantedFolders.h"

#include <aclapi.h>
#include <winioctl.h>

#include <algorithm>
#include <cstring>

#include "lib/misc/handles.h"
#include "tests/support/scratch.h"
#include "tests/support/securityDescriptor.h"

namespace {

std::vector<std::wstring> SplitNames(std::wstring_view path)
{
   std::vector<std::wstring> names;
   for (size_t start = 0; start <= path.size();) {
      const size_t end = std::min(path.find(L'\\', start), path.size());
      if (end > start) {
         names.emplace_back(path.substr(start, end - start));
      }
      start = end + 1;
   }
   return names;
}

} // namespace

FileId::FileId(HANDLE file, decltype(&GetFileInformationByHandle) info)
{
   BY_HANDLE_FILE_INFORMATION data = {};
   known = info(file, &data);
   volume = data.dwVolumeSerialNumber;
   index = (ULONGLONG{data.nFileIndexHigh} << 32) | data.nFileIndexLow;
}

FileId Planted::Id(const std::string& folder) const
{
   const UniqueHandle file(NullIfInvalid(realCreate_(
      Wide(folder).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)));
   return FileId(file.get(), realInfo_);
}

const Planted::Link* Planted::LinkOf(HANDLE file) const
{
   const FileId id(file, realInfo_);
   for (const auto& [linkId, link] : links_) {
      if (id.known && linkId == id) {
         return &link;
      }
   }
   return nullptr;
}

bool Planted::Contains(const std::vector<FileId>& ids, HANDLE file) const
{
   const FileId id(file, realInfo_);
   return id.known && std::ranges::find(ids, id) != ids.end();
}

const Planted::Link* Planted::LinkAt(const std::wstring& path) const
{
   const UniqueHandle file(NullIfInvalid(realCreate_(
      path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)));
   return file ? RedirectOf(file.get()) : nullptr;
}

const Planted::Link* Planted::RedirectOf(HANDLE file) const
{
   const Link* link = LinkOf(file);
   return link && link->tag == 0 ? link : nullptr;
}

std::wstring Planted::FullPath(const std::wstring& path) const
{
   std::wstring full(32768, L'\0');
   full.resize(
      GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr));
   return full;
}

std::wstring Planted::TargetPath(const Link& link, const std::wstring& linkPath) const
{
   if (link.relative) {
      const std::wstring parent = linkPath.substr(4, linkPath.find_last_of(L'\\') - 4);
      return L"\\\\?\\" + FullPath(parent + L"\\" + link.target);
   }
   return L"\\\\?\\" + link.target.substr(link.target.starts_with(L"\\??\\") ? 4 : 0);
}

std::wstring Planted::PathOf(HANDLE folder) const
{
   std::wstring path(32768, L'\0');
   path.resize(realFinal_(folder, path.data(), static_cast<DWORD>(path.size()), VOLUME_NAME_DOS));
   if (path.ends_with(L'\\')) {
      path.pop_back(); // of a root
   }
   return path;
}

std::wstring Planted::Resolve(const std::wstring& path, bool followLast, int depth) const
{
   std::wstring exact = path.starts_with(L"\\\\?\\") ? path : L"\\\\?\\" + FullPath(path);
   bool changed = false;
   for (const auto& [spelling, folder] : spellings_) {
      if (exact.starts_with(spelling) &&
          (exact.size() == spelling.size() || exact[spelling.size()] == L'\\')) {
         exact = L"\\\\?\\" + Wide(folder) + exact.substr(spelling.size());
         changed = true;
      }
   }
   const std::vector<std::wstring> names = SplitNames(std::wstring_view(exact).substr(4));
   std::wstring reached = L"\\\\?";
   for (size_t i = 0; i < names.size() && depth < 40; i++) {
      reached += L"\\" + names[i];
      const bool last = i + 1 == names.size();
      const Link* link = i > 0 && (!last || followLast) ? LinkAt(reached) : nullptr;
      if (link) {
         std::wstring rest;
         for (size_t j = i + 1; j < names.size(); j++) {
            rest += L"\\" + names[j];
         }
         return Resolve(TargetPath(*link, reached) + rest, followLast, depth + 1);
      }
   }
   if (!changed && depth == 0) {
      return path;
   }
   return path.ends_with(L'\\') ? reached + L"\\" : reached;
}

bool Planted::DeniesListing(HANDLE file, ACCESS_MASK access) const
{
   return (access & (FILE_LIST_DIRECTORY | GENERIC_READ | GENERIC_ALL | MAXIMUM_ALLOWED)) != 0 &&
          Contains(unlisted_, file);
}

NTSTATUS Planted::Open(HANDLE* file, ACCESS_MASK access, OBJECT_ATTRIBUTES* attributes,
                       IO_STATUS_BLOCK* io, LARGE_INTEGER* size, ULONG fileAttributes, ULONG share,
                       ULONG disposition, ULONG options, void* ea, ULONG eaLength) const
{
   const std::wstring name(attributes->ObjectName->Buffer,
                           attributes->ObjectName->Length / sizeof(wchar_t));
   const bool followLast = (options & FILE_OPEN_REPARSE_POINT) == 0;
   // The full path to open instead, when a planted link or spelling is on the way.
   std::wstring instead;
   if (!attributes->RootDirectory && name.starts_with(L"\\??\\")) {
      const std::wstring path = L"\\\\?\\" + name.substr(4);
      if (const std::wstring resolved = Resolve(path, followLast); resolved != path) {
         instead = resolved;
      }
   } else if (attributes->RootDirectory &&
              (name.find(L'\\') != std::wstring::npos || !spellings_.empty())) {
      const std::wstring path = PathOf(attributes->RootDirectory) + L"\\" + name;
      if (const std::wstring resolved = Resolve(path, followLast); resolved != path) {
         instead = resolved;
      }
   }
   const auto openInstead = [&](const std::wstring& path) {
      const std::wstring native = L"\\??\\" + path.substr(4);
      UNICODE_STRING text = {static_cast<USHORT>(native.size() * sizeof(wchar_t)),
                             static_cast<USHORT>(native.size() * sizeof(wchar_t)),
                             const_cast<wchar_t*>(native.c_str())};
      OBJECT_ATTRIBUTES other = *attributes;
      other.RootDirectory = nullptr;
      other.ObjectName = &text;
      return realNtCreate_(file, access, &other, io, size, fileAttributes, share, disposition,
                           options, ea, eaLength);
   };

   NTSTATUS status = instead.empty()
                        ? realNtCreate_(file, access, attributes, io, size, fileAttributes, share,
                                        disposition, options, ea, eaLength)
                        : openInstead(instead);
   if (NT_SUCCESS(status) && instead.empty() && attributes->RootDirectory && followLast) {
      if (const Link* link = RedirectOf(*file)) {
         CloseHandle(*file);
         *file = nullptr;
         const std::wstring linkPath = PathOf(attributes->RootDirectory) + L"\\" + name;
         status = openInstead(Resolve(TargetPath(*link, linkPath), true));
      }
   }
   if (NT_SUCCESS(status) && DeniesListing(*file, access)) {
      CloseHandle(*file);
      *file = nullptr;
      return kAccessDenied;
   }
   return status;
}

HANDLE Planted::CreateW(const wchar_t* path, DWORD access, DWORD share,
                        SECURITY_ATTRIBUTES* security, DWORD disposition, DWORD flags,
                        HANDLE model) const
{
   const bool followLast = (flags & FILE_FLAG_OPEN_REPARSE_POINT) == 0;
   const HANDLE file = realCreate_(Resolve(path, followLast).c_str(), access, share, security,
                                   disposition, flags, model);
   if (file != INVALID_HANDLE_VALUE && DeniesListing(file, access)) {
      CloseHandle(file);
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
   }
   return file;
}

BOOL Planted::Info(HANDLE file, BY_HANDLE_FILE_INFORMATION* info) const
{
   if (Contains(unreadable_, file)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
   }
   const BOOL read = realInfo_(file, info);
   if (read && LinkOf(file)) {
      info->dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
   }
   return read;
}

BOOL Planted::ReadReparsePoint(HANDLE file, DWORD code, void* in, DWORD inSize, void* out,
                               DWORD outSize, DWORD* size, OVERLAPPED* overlapped) const
{
   const Link* link = LinkOf(file);
   if (!link || code != FSCTL_GET_REPARSE_POINT) {
      return realDevice_(file, code, in, inSize, out, outSize, size, overlapped);
   }
   // The layout of a reparse point's data: tag, length, reserved, then what its filter keeps. A
   // link keeps the offsets and lengths of its two names, a symbolic link's flags, then the names.
   std::vector<BYTE> data(8);
   const DWORD tag = link->tag != 0   ? link->tag
                     : link->symbolic ? IO_REPARSE_TAG_SYMLINK
                                      : IO_REPARSE_TAG_MOUNT_POINT;
   memcpy(data.data(), &tag, sizeof tag);
   if (link->tag != 0) {
      data.insert(data.end(), {1, 0, 0, 0, 0, 0, 0, 0}); // which names nothing
   } else {
      const WORD bytes = static_cast<WORD>(link->target.size() * sizeof(wchar_t));
      for (const WORD field : {WORD{0}, bytes, WORD(bytes + 2), WORD{0}}) {
         data.insert(data.end(), {static_cast<BYTE>(field), static_cast<BYTE>(field >> 8)});
      }
      if (link->symbolic) {
         data.insert(data.end(), {BYTE{link->relative}, 0, 0, 0});
      }
      const auto* name = reinterpret_cast<const BYTE*>(link->target.c_str());
      data.insert(data.end(), name, name + bytes + 2);
   }
   const WORD length = static_cast<WORD>(data.size() - 8);
   memcpy(&data[4], &length, sizeof length);
   memcpy(out, data.data(), std::min<size_t>(outSize, data.size()));
   *size = static_cast<DWORD>(data.size());
   return TRUE;
}

DWORD Planted::Security(HANDLE file, SE_OBJECT_TYPE type, SECURITY_INFORMATION parts, PSID* owner,
                        PSID* group, PACL* dacl, PACL* sacl, PSECURITY_DESCRIPTOR* descriptor) const
{
   const Link* link = LinkOf(file);
   if (!link) {
      return realSecurity_(file, type, parts, owner, group, dacl, sacl, descriptor);
   }
   if (link->security.empty()) {
      return ERROR_ACCESS_DENIED;
   }
   *descriptor = DescriptorFromSddl(link->security.c_str()).release();
   BOOL present = FALSE;
   BOOL defaulted = FALSE;
   GetSecurityDescriptorOwner(*descriptor, owner, &defaulted);
   GetSecurityDescriptorDacl(*descriptor, &present, dacl, &defaulted);
   return ERROR_SUCCESS;
}

DWORD Planted::Final(HANDLE file, wchar_t* path, DWORD size, DWORD flags) const
{
   const FileId id(file, realInfo_);
   for (const auto& [folderId, finalPath] : finals_) {
      if (folderId != id) {
         continue;
      }
      if (finalPath.empty()) {
         SetLastError(ERROR_ACCESS_DENIED);
         return 0;
      }
      std::wstring given = finalPath;
      if ((flags & VOLUME_NAME_NONE) != 0) {
         const bool share = finalPath.starts_with(L"\\Device\\Mup\\");
         given = share ? finalPath.substr(11) : finalPath.substr(finalPath.find(L'\\', 8));
      }
      if (given.size() >= size) {
         return static_cast<DWORD>(given.size() + 1);
      }
      wcscpy(path, given.c_str());
      return static_cast<DWORD>(given.size());
   }
   return realFinal_(file, path, size, flags);
}

NTSTATUS Planted::Volume(HANDLE file, IO_STATUS_BLOCK* io, void* data, ULONG size,
                         FS_INFORMATION_CLASS type) const
{
   const NTSTATUS status = realVolume_(file, io, data, size, type);
   for (const auto& [folder, device] : devices_) {
      if (NT_SUCCESS(status) && type == FileFsDeviceInformation &&
          folder == FileId(file, realInfo_)) {
         *static_cast<FILE_FS_DEVICE_INFORMATION*>(data) = device;
      }
   }
   return status;
}
