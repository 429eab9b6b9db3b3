#include "common/folderWalk.h"

#include <winioctl.h>
#include <winternl.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <span>
#include <string_view>
#include <utility>

#include "common/files.h"
#include "common/log.h"
#include "common/owners.h"
#include "common/text.h"

// The path that a junction, a mount point or a symbolic link leads to, as the file system reads it.
struct LinkTarget {
   std::wstring path;
   bool relative = false;
   bool junction = false; // a mount point, which the file system that holds it resolves
};

namespace {

// Of the DDK: the volume lies on another machine.
constexpr ULONG kRemoteDevice = 0x10; // FILE_REMOTE_DEVICE

// FILE_OPEN_FOR_BACKUP_INTENT is what FILE_FLAG_BACKUP_SEMANTICS asks of CreateFileW. A synchronous
// handle lets a folder be listed through it.
constexpr ULONG kOpenOptions =
   FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT | FILE_SYNCHRONOUS_IO_NONALERT;

// Opens by a name relative to `root`, or by a full NT path without one, shared as given. Returns a
// Windows error code.
DWORD OpenObject(HANDLE root, const std::wstring& name, ACCESS_MASK access, OpenAs kind,
                 ULONG share, UniqueHandle& object)
{
   constexpr ULONG kOptions[] = {FILE_DIRECTORY_FILE, FILE_NON_DIRECTORY_FILE,
                                 FILE_NON_DIRECTORY_FILE | FILE_DELETE_ON_CLOSE};
   if (name.empty() || name.size() > UNICODE_STRING_MAX_CHARS) {
      return ERROR_INVALID_NAME; // and an empty name would open the root again
   }
   const auto bytes = static_cast<USHORT>(name.size() * sizeof(wchar_t));
   UNICODE_STRING text = {bytes, bytes, const_cast<wchar_t*>(name.data())};
   OBJECT_ATTRIBUTES attributes;
   InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, root, nullptr);
   IO_STATUS_BLOCK io = {};
   HANDLE opened = nullptr;
   const NTSTATUS status =
      NtCreateFile(&opened, access, &attributes, &io, nullptr, 0, share, FILE_OPEN,
                   kOpenOptions | kOptions[static_cast<int>(kind)], nullptr, 0);
   if (!NT_SUCCESS(status)) {
      return RtlNtStatusToDosError(status);
   }
   object.reset(opened);
   return ERROR_SUCCESS;
}

// A folder is shared for reading and writing only, so that it is held; a file for deletion too.
DWORD OpenObject(HANDLE root, const std::wstring& name, ACCESS_MASK access, OpenAs kind,
                 UniqueHandle& object)
{
   const ULONG share =
      FILE_SHARE_READ | FILE_SHARE_WRITE | (kind == OpenAs::kFolder ? 0 : FILE_SHARE_DELETE);
   return OpenObject(root, name, access, kind, share, object);
}

bool IsSeparator(wchar_t c)
{
   return c == L'\\' || c == L'/';
}

std::wstring_view WithoutFinalSeparators(std::wstring_view path)
{
   while (!path.empty() && IsSeparator(path.back())) {
      path.remove_suffix(1);
   }
   return path;
}

int CountComponents(std::wstring_view path)
{
   int components = 0;
   for (size_t at = 0; at < path.size(); at++) {
      components += !IsSeparator(path[at]) && (at == 0 || IsSeparator(path[at - 1]));
   }
   return components;
}

// The names of a path, without empty ones.
std::vector<std::wstring> SplitNames(std::wstring_view path)
{
   std::vector<std::wstring> names;
   for (size_t start = 0; start < path.size();) {
      size_t end = path.find(L'\\', start);
      end = end == std::wstring_view::npos ? path.size() : end;
      if (end > start) {
         names.emplace_back(path.substr(start, end - start));
      }
      start = end + 1;
   }
   return names;
}

std::wstring Join(const std::vector<std::wstring>& names, size_t count)
{
   std::wstring path = L"\\\\?";
   for (size_t i = 0; i < count; i++) {
      path.append(L"\\").append(names[i]);
   }
   return path;
}

// The file system gets a \\?\ path as it stands, though GetFullPathNameW would shorten it.
bool IsExactPath(std::wstring_view path)
{
   return path.starts_with(L"\\\\?\\");
}

bool StartsWithTwoSeparators(std::wstring_view path)
{
   return path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]);
}

// \\?\ and \\.\, however the separators are written.
bool IsDevicePath(std::wstring_view path)
{
   return path.size() >= 4 && StartsWithTwoSeparators(path) &&
          (path[2] == L'?' || path[2] == L'.') && IsSeparator(path[3]);
}

bool IsDrive(std::wstring_view path)
{
   return path.size() == 2 && iswalpha(path[0]) && path[1] == L':';
}

// "Volume{...}", as the mount manager names a volume.
bool IsVolumeName(std::wstring_view name)
{
   constexpr std::wstring_view kVolume = L"Volume{";
   return name.size() > kVolume.size() &&
          _wcsnicmp(name.data(), kVolume.data(), kVolume.size()) == 0 && name.back() == L'}';
}

// How many of a path's names its volume or share takes, where its form tells: a drive or a volume
// is one name, UNC\server\share three. Nothing for a form that does not tell, such as
// GLOBALROOT\Device\...
std::optional<size_t> RootLength(const std::vector<std::wstring>& names)
{
   if (names.empty()) {
      return std::nullopt;
   }
   if (IsDrive(names.front()) || IsVolumeName(names.front())) {
      return 1;
   }
   if (_wcsicmp(names.front().c_str(), L"UNC") == 0) {
      return 3;
   }
   return std::nullopt;
}

// Whether an open by a prefix of a path failed because the prefix names no folder of a file
// system, which the walk may look past for its root.
bool IsNoFileSystemFolder(DWORD error)
{
   switch (error) {
   case ERROR_FILE_NOT_FOUND:
   case ERROR_PATH_NOT_FOUND:
   case ERROR_DIRECTORY:      // something that is not a folder
   case ERROR_INVALID_NAME:   // a directory of the object manager, as Wine answers
   case ERROR_INVALID_HANDLE: // an object of another type, as Windows answers for such a directory
      return true;
   default:
      return false;
   }
}

// A path that names the same thing whatever the current folder and drive are: "C:\x",
// "\\server\share\x", "\\?\C:\x", but not "x", "\x" or "C:x".
bool IsFullyQualified(std::wstring_view path)
{
   return StartsWithTwoSeparators(path) ||
          (path.size() >= 3 && IsDrive(path.substr(0, 2)) && IsSeparator(path[2]));
}

bool IsName(std::wstring_view name, std::wstring_view wanted)
{
   return name.size() == wanted.size() && _wcsnicmp(name.data(), wanted.data(), name.size()) == 0;
}

// The names of a path, however the separators are written.
std::vector<std::wstring_view> SplitAtSeparators(std::wstring_view path)
{
   std::vector<std::wstring_view> names;
   for (size_t start = 0; start < path.size();) {
      size_t end = start;
      while (end < path.size() && !IsSeparator(path[end])) {
         end++;
      }
      if (end > start) {
         names.push_back(path.substr(start, end - start));
      }
      start = end + 1;
   }
   return names;
}

// How many of the names after a device prefix lead through the object manager to a folder of drive
// letters, from which a drive or UNC\server\share goes on: "\\?\" is that folder already, and
// "GLOBALROOT\??", "GLOBALROOT\GLOBAL??", "GLOBALROOT\DosDevices", a logon session's
// "GLOBALROOT\Sessions\0\DosDevices\<id>" and "Global" within one lead to it again, in any
// number. Each of them reaches the drive that a plain spelling does.
size_t DriveFolderNames(const std::vector<std::wstring_view>& names)
{
   size_t at = 0;
   for (;;) {
      const size_t left = names.size() - at;
      if (left >= 1 && IsName(names[at], L"Global")) {
         at += 1;
      } else if (left >= 2 && IsName(names[at], L"GLOBALROOT") &&
                 (IsName(names[at + 1], L"??") || IsName(names[at + 1], L"GLOBAL??") ||
                  IsName(names[at + 1], L"DosDevices"))) {
         at += 2;
      } else if (left >= 5 && IsName(names[at], L"GLOBALROOT") &&
                 IsName(names[at + 1], L"Sessions") && IsName(names[at + 3], L"DosDevices")) {
         at += 5;
      } else {
         return at;
      }
   }
}

// Whether the text spells the root of a drive or a share, with or without a device prefix: "C:",
// "C:\", "\", "\\server\share", "\\?\C:\", "\\.\UNC\server\share\", and the object manager's
// names for them, "\\?\GLOBALROOT\??\C:\" or "\\?\GLOBALROOT\Device\Mup\server\share".
// Whatever it is mapped to: the final path of a drive made by subst is no root.
bool IsRootSpelling(std::wstring_view path)
{
   std::wstring_view rest = WithoutFinalSeparators(path);
   if (rest.empty()) {
      return true;
   }
   if (!IsDevicePath(rest)) {
      return StartsWithTwoSeparators(rest) ? CountComponents(rest) <= 2 : IsDrive(rest);
   }
   const std::vector<std::wstring_view> all = SplitAtSeparators(rest.substr(4));
   const std::span names = std::span(all).subspan(DriveFolderNames(all));
   if (names.empty()) {
      return true; // the folder of drive letters itself
   }
   if (IsName(names[0], L"UNC")) {
      return names.size() <= 3; // UNC\server\share
   }
   if (names.size() >= 3 && IsName(names[0], L"GLOBALROOT") && IsName(names[1], L"Device") &&
       IsName(names[2], L"Mup")) {
      return names.size() <= 5; // GLOBALROOT\Device\Mup\server\share
   }
   return names.size() == 1 && IsDrive(names[0]);
}

// The names that the file system gets for a full path: "C:\x", "\\server\share\x" and
// "\\.\Volume{...}\x" are "\\?\C:\x", "\\?\UNC\server\share\x" and "\\?\Volume{...}\x".
std::vector<std::wstring> ExactNames(std::wstring_view full)
{
   if (IsDevicePath(full)) {
      full.remove_prefix(4);
      return SplitNames(full);
   }
   if (full.starts_with(L"\\\\")) {
      full.remove_prefix(2);
      std::vector<std::wstring> names = SplitNames(full);
      names.insert(names.begin(), L"UNC");
      return names;
   }
   return SplitNames(full);
}

void LogRoot(const wchar_t* path)
{
   Inst_Log(kLogError, "Util_SafeDeleteDirectoryW: Skip deleting '%S', the root of a volume", path);
}

void LogFailedCheck(const char* who, const wchar_t* path)
{
   Inst_Log(kLogError, "%s: Failed to perform security check before deleting path '%S'", who, path);
}

std::optional<std::wstring> FinalPath(HANDLE object, DWORD flags)
{
   std::wstring path(MAX_PATH, L'\0');
   for (;;) {
      const DWORD length =
         GetFinalPathNameByHandleW(object, path.data(), static_cast<DWORD>(path.size()), flags);
      if (length == 0) {
         return std::nullopt;
      }
      if (length < path.size()) {
         path.resize(length);
         return path;
      }
      path.resize(length);
   }
}

// Judges the folder itself, in whatever spelling it was reached: its path within its volume is
// "\" at a volume's root, a volume mounted on a folder included; a share's root is
// \Device\Mup\server\share. Nothing, with the last error set, when that cannot be read.
std::optional<bool> IsRootOfVolumeOrShare(HANDLE folder)
{
   const auto withinVolume = FinalPath(folder, VOLUME_NAME_NONE);
   if (!withinVolume) {
      return std::nullopt;
   }
   if (WithoutFinalSeparators(*withinVolume).empty()) {
      return true;
   }
   auto native = FinalPath(folder, VOLUME_NAME_NT);
   constexpr std::wstring_view kShares = L"\\Device\\Mup\\";
   const auto onShare = native ? StartsWithNoCase(*native, kShares) : std::nullopt;
   if (!onShare) {
      return std::nullopt;
   }
   return *onShare && CountComponents(std::wstring_view(*native).substr(kShares.size())) <= 2;
}

// What a reparse point says, in the layout that the file system gives it.
struct ReparseHeader {
   DWORD tag;
   WORD dataLength;
   WORD reserved;
   WORD substituteOffset;
   WORD substituteLength;
   WORD printOffset;
   WORD printLength;
};
constexpr ULONG kRelativeLink = 0x1; // of a symbolic link

// Reads the target from the reparse point's own handle. A reparse point of another kind, which
// names nothing else, has none: it is a folder of its own. Returns a Windows error code.
DWORD ReadLinkTarget(HANDLE link, std::optional<LinkTarget>& target)
{
   std::vector<BYTE> data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
   DWORD size = 0;
   if (!DeviceIoControl(link, FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(),
                        static_cast<DWORD>(data.size()), &size, nullptr)) {
      return GetLastError();
   }
   ReparseHeader header = {};
   if (size < offsetof(ReparseHeader, substituteOffset)) {
      return ERROR_INVALID_REPARSE_DATA;
   }
   memcpy(&header, data.data(), std::min<size_t>(size, sizeof header));
   if (!IsReparseTagNameSurrogate(header.tag)) {
      target.reset();
      return ERROR_SUCCESS;
   }
   size_t names = sizeof header;
   ULONG flags = 0;
   if (header.tag == IO_REPARSE_TAG_SYMLINK) {
      if (size < names + sizeof flags) {
         return ERROR_INVALID_REPARSE_DATA;
      }
      memcpy(&flags, data.data() + names, sizeof flags);
      names += sizeof flags;
   } else if (header.tag != IO_REPARSE_TAG_MOUNT_POINT) {
      return ERROR_REPARSE_TAG_INVALID; // a link of a kind that this code cannot read
   }
   const size_t end = names + header.substituteOffset + header.substituteLength;
   if (size < sizeof header || end > size || header.substituteLength % sizeof(wchar_t) != 0 ||
       header.substituteLength == 0) {
      return ERROR_INVALID_REPARSE_DATA;
   }
   std::wstring path(header.substituteLength / sizeof(wchar_t), L'\0');
   memcpy(path.data(), data.data() + names + header.substituteOffset, header.substituteLength);
   const bool relative = (flags & kRelativeLink) != 0;
   if (!relative && !path.starts_with(L'\\')) {
      return ERROR_INVALID_REPARSE_DATA;
   }
   target = LinkTarget{std::move(path), relative, header.tag == IO_REPARSE_TAG_MOUNT_POINT};
   return ERROR_SUCCESS;
}

// Whether what the handle stands for lies on another machine's volume. Returns a Windows error
// code.
DWORD ReadWhetherRemote(HANDLE object, bool& remote)
{
   FILE_FS_DEVICE_INFORMATION device = {};
   IO_STATUS_BLOCK io = {};
   const NTSTATUS status =
      NtQueryVolumeInformationFile(object, &io, &device, sizeof device, FileFsDeviceInformation);
   if (!NT_SUCCESS(status)) {
      return RtlNtStatusToDosError(status);
   }
   remote = (device.Characteristics & kRemoteDevice) != 0 ||
            device.DeviceType == FILE_DEVICE_NETWORK_FILE_SYSTEM;
   return ERROR_SUCCESS;
}

} // namespace

DWORD OpenBelow(HANDLE parent, const std::wstring& name, ACCESS_MASK access, OpenAs kind,
                UniqueHandle& object)
{
   return OpenObject(parent, name, access, kind, object);
}

DWORD OpenFolderToRemove(HANDLE parent, const std::wstring& name, ACCESS_MASK access,
                         UniqueHandle& folder, DWORD& unremovable)
{
   const DWORD error = OpenObject(parent, name, access, OpenAs::kFolder, folder);
   if (error != ERROR_SHARING_VIOLATION || (access & DELETE) == 0) {
      return error;
   }
   unremovable = ERROR_SHARING_VIOLATION;
   return OpenObject(parent, name, access & ~kRemoveOnlyAccess, OpenAs::kFolder, folder);
}

bool IsMissing(DWORD error)
{
   return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

void LogOpenFailure(const char* who, const wchar_t* path, DWORD error)
{
   Inst_Log(kLogError, "%s: Failed to open path '%S' (%u)", who, path, error);
}

std::optional<std::vector<std::wstring>> NamesToWalk(const wchar_t* path, const char* who,
                                                     bool folder)
{
   // "C:" and "\" are roots to the eye, whatever they resolve to.
   if (folder && IsRootSpelling(path)) {
      LogRoot(path);
      return std::nullopt;
   }
   if (!IsFullyQualified(path)) {
      Inst_Log(kLogError, "%s: Skip deleting '%S', a path that is not fully qualified", who, path);
      return std::nullopt;
   }
   if (IsExactPath(path)) {
      return ExactNames(path);
   }
   const auto full = Util_GetFullPathW(path);
   if (!full) {
      LogOpenFailure(who, path, GetLastError());
      return std::nullopt;
   }
   if (folder && IsRootSpelling(*full)) {
      LogRoot(path);
      return std::nullopt;
   }
   return ExactNames(*full);
}

std::optional<BY_HANDLE_FILE_INFORMATION> ReadInformation(HANDLE object, const wchar_t* path,
                                                          const char* who)
{
   BY_HANDLE_FILE_INFORMATION info;
   if (!GetFileInformationByHandle(object, &info)) {
      Inst_Log(kLogError, "CheckReparsePointOwnedByNonAdmin: Unable to get file attributes (%u)",
               GetLastError());
      LogFailedCheck(who, path);
      return std::nullopt;
   }
   return info;
}

std::optional<DWORD> ReadAttributes(HANDLE object, const wchar_t* path, const char* who)
{
   const auto info = ReadInformation(object, path, who);
   return info ? std::optional(info->dwFileAttributes) : std::nullopt;
}

FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& information)
{
   return {information.dwVolumeSerialNumber,
           (ULONGLONG{information.nFileIndexHigh} << 32) | information.nFileIndexLow};
}

bool IsLink(HANDLE reparsePoint)
{
   std::optional<LinkTarget> target;
   return ReadLinkTarget(reparsePoint, target) != ERROR_SUCCESS || target;
}

// Any user can make a junction, and so point a deletion with system rights at any folder. The first
// two lines of a refusal are those that people search for.
bool IsTrustedReparsePoint(HANDLE object, const wchar_t* path, const char* who)
{
   DWORD error = ERROR_SUCCESS;
   switch (JudgeLink(object, SE_FILE_OBJECT, kFileLinkChangeRights, &error)) {
   case LinkTrust::kTrusted:
      return true;
   case LinkTrust::kUntrusted:
      Inst_Log(kLogError,
               "CheckReparsePointOwnedByNonAdmin: This is a reparse point with a non-admin owner.");
      Inst_Log(kLogError, "%s: Skip deleting contents of reparse point owned by non-admin", who);
      Inst_Log(kLogError, "%s: Skip deleting through the untrusted reparse point '%S'", who, path);
      return false;
   case LinkTrust::kUnreadable:
      break;
   }
   Inst_Log(kLogError,
            "CheckReparsePointOwnedByNonAdmin: Couldn't get security descriptor info (%u)", error);
   LogFailedCheck(who, path);
   return false;
}

bool MayEmpty(HANDLE folder, const wchar_t* path)
{
   const auto root = IsRootOfVolumeOrShare(folder);
   if (!root) {
      Inst_LogLastError(kLogError, GetLastError(),
                        "Util_SafeDeleteDirectoryW: Cannot read the final path of '%S'", path);
      return false;
   }
   if (*root) {
      LogRoot(path);
   }
   return !*root;
}

Reached FolderWalk::Walk(std::vector<std::wstring> names)
{
   names_ = std::move(names);
   opened_ = 0;
   return Run();
}

Reached FolderWalk::Follow(UniqueHandle link, const std::wstring& path, size_t start)
{
   names_ = SplitNames(std::wstring_view(path).substr(4));
   start_ = start;
   lastFrom_ = held_.size();
   std::optional<LinkTarget> target;
   const DWORD error = ReadLinkTarget(link.get(), target);
   held_.push_back(std::move(link));
   return Redirect(names_.size() - 1, path, target, error);
}

Reached FolderWalk::Run()
{
   if (opened_ == 0) {
      if (const Reached reached = FindStart(); reached != Reached::kFolder) {
         return reached;
      }
   }
   while (opened_ < names_.size()) {
      if (const Reached reached = Open(opened_); reached != Reached::kFolder) {
         return reached;
      }
   }
   return Reached::kFolder;
}

ACCESS_MASK FolderWalk::AccessFor(size_t index) const
{
   return index + 1 == names_.size() ? lastAccess_ : kPassAccess;
}

// The walk begins at the first folder of the path, the root of a volume or a share, which a prefix
// opens when it ends in a separator; this is the one open by a path, and every name in it is
// followed unjudged. So that open is of the root alone: where the path's form tells how many
// names that is, exactly those. Elsewhere the prefixes are tried from the shortest, and one is
// passed only when it names no folder of a file system, such as "GLOBALROOT\Device"; one that
// cannot be opened for another reason, as when it is denied or held by another, may be a folder
// on the way, and refuses.
Reached FolderWalk::FindStart()
{
   const std::optional<size_t> told = RootLength(names_);
   const size_t first = told ? std::min(*told, names_.size()) : 1;
   const size_t last = told ? first : names_.size();
   DWORD error = ERROR_PATH_NOT_FOUND;
   for (size_t count = first; count <= last; count++) {
      UniqueHandle start;
      error = OpenStart(count, start);
      if (error == ERROR_SUCCESS) {
         start_ = count;
         if (count == names_.size() && !lastFrom_) {
            lastFrom_ = held_.size();
         }
         return Examine(count - 1, Join(names_, count), std::move(start));
      }
      if (told || !IsNoFileSystemFolder(error)) {
         break;
      }
   }
   if (IsMissing(error)) {
      return Reached::kAbsent;
   }
   LogOpenFailure(who_, Join(names_, names_.size()).c_str(), error);
   return Reached::kRefused;
}

// Opens the first `count` names as a folder. Returns a Windows error code, ERROR_DIRECTORY for
// what is no folder, as a device that answers no question about files.
DWORD FolderWalk::OpenStart(size_t count, UniqueHandle& start) const
{
   const std::wstring native = L"\\??" + Join(names_, count).substr(3) + L"\\";
   UniqueHandle opened;
   const DWORD error = OpenObject(nullptr, native, AccessFor(count - 1), OpenAs::kFolder, opened);
   if (error != ERROR_SUCCESS) {
      return error;
   }
   BY_HANDLE_FILE_INFORMATION info;
   if (!GetFileInformationByHandle(opened.get(), &info)) {
      const DWORD readError = GetLastError();
      return readError == ERROR_INVALID_FUNCTION || readError == ERROR_INVALID_PARAMETER
                ? ERROR_DIRECTORY
                : readError;
   }
   if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return ERROR_DIRECTORY;
   }
   start = std::move(opened);
   return ERROR_SUCCESS;
}

Reached FolderWalk::Open(size_t index)
{
   const std::wstring path = path_ + L"\\" + names_[index];
   const bool last = index + 1 == names_.size();
   if (last && !lastFrom_) {
      lastFrom_ = held_.size();
   }
   UniqueHandle next;
   DWORD error =
      last ? OpenFolderToRemove(held_.back().get(), names_[index], lastAccess_, next, unremovable_)
           : OpenBelow(held_.back().get(), names_[index], kPassAccess, OpenAs::kFolder, next);
   if (error == ERROR_SHARING_VIOLATION && heldFolders_) {
      error = PassHeld(index, next);
   }
   // A file on the way means that there is no such folder.
   if (IsMissing(error) || (!last && error == ERROR_DIRECTORY)) {
      return Reached::kAbsent;
   }
   if (error != ERROR_SUCCESS) {
      LogOpenFailure(who_, path.c_str(), error);
      return Reached::kRefused;
   }
   return Examine(index, path, std::move(next));
}

// A folder or link that the deletion holds is passed through a duplicate of the deletion's own
// handle. What the name stands for is opened again as itself for its attributes alone, which any
// sharing allows, and compared by its identity. Another's hold still refuses, with
// ERROR_SHARING_VIOLATION.
DWORD FolderWalk::PassHeld(size_t index, UniqueHandle& object) const
{
   constexpr ULONG kAnySharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
   UniqueHandle itself;
   if (OpenObject(held_.back().get(), names_[index], FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                  OpenAs::kFolder, kAnySharing, itself) != ERROR_SUCCESS) {
      return ERROR_SHARING_VIOLATION;
   }
   BY_HANDLE_FILE_INFORMATION info;
   const HANDLE held = GetFileInformationByHandle(itself.get(), &info)
                          ? heldFolders_->Find(IdentityOf(info))
                          : nullptr;
   if (!held) {
      return ERROR_SHARING_VIOLATION;
   }
   HANDLE duplicate = nullptr;
   if (!DuplicateHandle(GetCurrentProcess(), held, GetCurrentProcess(), &duplicate, 0, FALSE,
                        DUPLICATE_SAME_ACCESS)) {
      return GetLastError();
   }
   object.reset(duplicate);
   return ERROR_SUCCESS;
}

Reached FolderWalk::Examine(size_t index, const std::wstring& path, UniqueHandle object)
{
   const auto attributes = ReadAttributes(object.get(), path.c_str(), who_);
   if (!attributes) {
      return Reached::kRefused;
   }
   const HANDLE held = object.get();
   held_.push_back(std::move(object));
   // A reparse point that names nothing else is passed as a folder of its own.
   if ((*attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      std::optional<LinkTarget> target;
      const DWORD error = ReadLinkTarget(held, target);
      if (error != ERROR_SUCCESS || target) {
         if (!IsTrustedReparsePoint(held, path.c_str(), who_)) {
            return Reached::kRefused;
         }
         return Redirect(index, path, target, error);
      }
   }
   path_ = path;
   opened_ = index + 1;
   return Reached::kFolder;
}

// Goes on at the target of the trusted link at names_[index], or refuses with the reason why that
// target could not be read.
Reached FolderWalk::Redirect(size_t index, const std::wstring& path,
                             const std::optional<LinkTarget>& target, DWORD error)
{
   if (error == ERROR_SUCCESS && !target) {
      error = ERROR_NOT_A_REPARSE_POINT; // its data changed since it was found to be a link
   }
   // On a share, the server resolves a junction, so its target is no folder of this machine; and an
   // absolute symbolic link there leads wherever whoever runs the share chose, which Windows itself
   // does not follow by default. A relative link stays within the share.
   bool remote = false;
   if (error == ERROR_SUCCESS && !target->relative) {
      error = ReadWhetherRemote(held_.back().get(), remote);
   }
   if (error == ERROR_SUCCESS && remote) {
      if (target->junction) {
         Inst_Log(
            kLogError,
            "%s: Skip following the junction '%S' on a network share, which its server resolves",
            who_, path.c_str());
      } else {
         Inst_Log(kLogError,
                  "%s: Skip following the symbolic link '%S' on a network share, which leads to an "
                  "absolute path",
                  who_, path.c_str());
      }
      return Reached::kRefused;
   }
   if (error == ERROR_SUCCESS && ++links_ > kMostLinksFollowed) {
      error = ERROR_CANT_RESOLVE_FILENAME;
   }
   if (error != ERROR_SUCCESS) {
      Inst_Log(kLogError, "%s: Cannot follow the reparse point '%S' (%u)", who_, path.c_str(),
               error);
      return Reached::kRefused;
   }
   if (index + 1 == names_.size()) {
      lastAccess_ &= ~kRemoveOnlyAccess;
   }

   std::vector<std::wstring> names;
   if (target->relative) {
      // As Windows reads it: from the link's folder, or from the root of its volume or share when
      // it begins with a separator, with "." and ".." taken by their meaning. A relative link on a
      // share stays within the share, as the machine that reads it resolves it.
      const size_t from = target->path.starts_with(L'\\') ? start_ : index;
      names.assign(names_.begin(), names_.begin() + static_cast<ptrdiff_t>(from));
      for (std::wstring& name : SplitNames(target->path)) {
         if (name == L"..") {
            if (names.size() > start_) {
               names.pop_back();
            }
         } else if (name != L".") {
            names.push_back(std::move(name));
         }
      }
   } else if (target->path.starts_with(L"\\??\\")) {
      names = SplitNames(std::wstring_view(target->path).substr(4));
   } else {
      names = SplitNames(target->path); // a native path, such as \Device\HarddiskVolume2\x
      names.insert(names.begin(), L"GLOBALROOT");
   }
   const auto rest = names_.begin() + static_cast<ptrdiff_t>(index) + 1;
   names.insert(names.end(), std::make_move_iterator(rest), std::make_move_iterator(names_.end()));
   names_ = std::move(names);
   opened_ = 0;
   return Run();
}

std::vector<UniqueHandle> FolderWalk::TakeLast()
{
   const auto from = held_.begin() + static_cast<ptrdiff_t>(lastFrom_.value_or(0));
   std::vector<UniqueHandle> last(std::make_move_iterator(from),
                                  std::make_move_iterator(held_.end()));
   held_.erase(from, held_.end());
   return last;
}

std::vector<UniqueHandle> FolderWalk::TakeAll()
{
   return std::exchange(held_, {});
}
