#include "common/fileDeletion.h"

#include <aclapi.h>
#include <io.h>
#include <sddl.h>
#include <sys/stat.h>

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "common/files.h"
#include "common/log.h"
#include "common/reboot.h"
#include "common/text.h"
#include "lib/misc/handles.h"

namespace {

constexpr DWORD kRetryDelayMs = 1000;

bool DeleteWithRetries(const wchar_t* path, int retries)
{
   for (int retriesLeft = retries; retriesLeft >= 0; retriesLeft--) {
      if (_wchmod(path, _S_IREAD | _S_IWRITE) == 0 && DeleteFileW(path)) {
         Inst_Log(kLogInfo, "Util_DeleteFileW: Deleted file %S", path);
         return true;
      }
      Inst_LogLastError(kLogWarning, GetLastError(), "Util_DeleteFileW: Failed to delete %S: %d",
                        path, retriesLeft);
      if (retriesLeft > 0) {
         Sleep(kRetryDelayMs);
      }
   }
   return false;
}

bool DeleteAtRestart(const std::wstring& path)
{
   const std::wstring aside = path + L".tmp";
   const bool moved = MoveFileExW(path.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH);
   if (!MoveFileExW((moved ? aside : path).c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) {
      Inst_LogLastError(kLogWarning, GetLastError(),
                        "Util_DeleteFileW: Failed to schedule file removal on reboot");
      return moved; // which has at least freed the path
   }

   if (moved) {
      Inst_Log(
         kLogInfo,
         "Util_DeleteFileW: \"%S\" renamed to \"%S\" and scheduled for removal at next reboot",
         path.c_str(), aside.c_str());
   } else {
      Inst_Log(kLogInfo, "Util_DeleteFileW: File scheduled for removal at next reboot \"%S\"",
               path.c_str());
   }
   Util_SetRebootW(L"del@boot:" + path);
   return true;
}

bool IsExactPath(std::wstring_view path)
{
   return path.starts_with(L"\\\\?\\");
}

// Without the \\?\ prefix Windows drops the dots and blanks at the end of a path, so the path of an
// entry with such a name would open another file or folder than the one listed.
bool IsShortenedAtTheEnd(std::wstring_view name)
{
   return name.ends_with(L'.') || name.ends_with(L' ');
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

// For a full path: "C:\", "\\server\share\" and their device forms, such as "\\?\C:\",
// "\\?\UNC\server\share\", "\\?\Volume{...}\" and "\\?\GLOBALROOT\Device\HarddiskVolume1\", in any
// case and with any number of separators.
// Nothing when a comparison fails, which must not decide either way.
std::optional<bool> IsVolumeRoot(std::wstring_view full)
{
   struct Form {
      std::wstring_view prefix;
      int rootComponents;
   };
   constexpr Form kForms[] = {
      {L"\\\\?\\UNC\\", 2},
      {L"\\\\.\\UNC\\", 2},
      {L"\\\\?\\GLOBALROOT\\", 2},
      {L"\\\\.\\GLOBALROOT\\", 2},
      {L"\\\\?\\", 1},
      {L"\\\\.\\", 1},
      {L"\\\\", 2},
   };
   int rootComponents = 1; // of a drive's "C:\"
   for (const Form& form : kForms) {
      const auto matches = StartsWithNoCase(full, form.prefix);
      if (!matches) {
         return std::nullopt;
      }
      if (*matches) {
         full.remove_prefix(form.prefix.size());
         rootComponents = form.rootComponents;
         break;
      }
   }
   return CountComponents(full) <= rootComponents;
}

// The folder that a path opens and the folder that the listing of its contents reads, as Windows
// resolves them.
struct ResolvedFolder {
   std::wstring opened;
   std::wstring listed;
};

// Nothing, with the last error set, when the path cannot be resolved.
std::optional<ResolvedFolder> Resolve(const std::wstring& path)
{
   auto opened = Util_GetFullPathW(path);
   auto listed = opened ? Util_GetFullPathW(path + L"\\*") : std::nullopt;
   if (!listed) {
      return std::nullopt;
   }
   listed->pop_back();
   return ResolvedFolder{std::move(*opened), std::move(*listed)};
}

// "C:" opens the drive's current folder but lists its root, and "\" opens the root but lists
// something else, so both folders are judged. Nothing, with the last error set, when either cannot
// be judged.
std::optional<bool> NamesVolumeRoot(const ResolvedFolder& folder)
{
   const auto openedIsRoot = IsVolumeRoot(folder.opened);
   const auto listedIsRoot = openedIsRoot ? IsVolumeRoot(folder.listed) : std::nullopt;
   if (!listedIsRoot) {
      return std::nullopt;
   }
   return *openedIsRoot || *listedIsRoot;
}

// Windows drops a final blank or dot from the folder that a path opens, but not from the pattern
// that lists it: "x " opens "x" and lists "x ", while "x." opens and lists "x" alike. A \\?\ path
// reaches the file system as it stands, for both, though GetFullPathNameW would shorten it too.
bool ListsWhatItOpens(const wchar_t* path, const ResolvedFolder& folder)
{
   return IsExactPath(path) ||
          WithoutFinalSeparators(folder.opened) == WithoutFinalSeparators(folder.listed);
}

void LogOpenFailure(const wchar_t* path, DWORD error)
{
   Inst_Log(kLogError, "Util_SafeDeleteDirectoryW: Failed to open path '%S' (%u)", path, error);
}

// What no deletion may start from.
bool MayStartAt(const wchar_t* path)
{
   const auto folder = Resolve(path);
   const auto root = folder ? NamesVolumeRoot(*folder) : std::nullopt;
   if (!root) {
      LogOpenFailure(path, GetLastError());
      return false;
   }
   if (*root) {
      Inst_Log(kLogError, "Util_SafeDeleteDirectoryW: Skip deleting '%S', the root of a volume",
               path);
      return false;
   }
   if (!ListsWhatItOpens(path, *folder)) {
      Inst_Log(kLogError,
               "Util_SafeDeleteDirectoryW: Skip deleting '%S', whose name ends in a dot or a blank",
               path);
      return false;
   }
   return true;
}

enum class OwnerCheck {
   kTrusted,
   kUntrusted,
   kFailed,
};

// Any user can make a junction, and so point a deletion with system rights at any folder.
OwnerCheck CheckReparsePointOwnedByNonAdmin(HANDLE directory)
{
   BY_HANDLE_FILE_INFORMATION info;
   if (!GetFileInformationByHandle(directory, &info)) {
      Inst_Log(kLogError, "CheckReparsePointOwnedByNonAdmin: Unable to get file attributes (%u)",
               GetLastError());
      return OwnerCheck::kFailed;
   }
   if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      return OwnerCheck::kTrusted;
   }

   constexpr SECURITY_INFORMATION kParts =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
   LocalPtr<void> descriptor;
   if (const DWORD error = GetSecurityInfo(directory, SE_FILE_OBJECT, kParts, nullptr, nullptr,
                                           nullptr, nullptr, OutPtr(descriptor))) {
      Inst_Log(kLogError,
               "CheckReparsePointOwnedByNonAdmin: Couldn't get security descriptor info (%u)",
               error);
      return OwnerCheck::kFailed;
   }
   LocalPtr<wchar_t> text;
   if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor.get(), SDDL_REVISION_1,
                                                             kParts, OutPtr(text), nullptr)) {
      Inst_Log(kLogError, "CheckReparsePointOwnedByNonAdmin: Couldn't get SDDL string (%u)",
               GetLastError());
      return OwnerCheck::kFailed;
   }

   const std::wstring_view sddl = text.get();
   if (!sddl.starts_with(L"O:SY") && !sddl.starts_with(L"O:BA")) {
      Inst_Log(kLogError,
               "CheckReparsePointOwnedByNonAdmin: This is a reparse point with a non-admin owner.");
      return OwnerCheck::kUntrusted;
   }
   return OwnerCheck::kTrusted;
}

bool MayEnter(HANDLE directory, const wchar_t* path)
{
   const OwnerCheck check = CheckReparsePointOwnedByNonAdmin(directory);
   if (check == OwnerCheck::kFailed) {
      Inst_Log(
         kLogError,
         "Util_SafeDeleteDirectoryW: Failed to perform security check before deleting path '%S'",
         path);
   } else if (check == OwnerCheck::kUntrusted) {
      Inst_Log(
         kLogError,
         "Util_SafeDeleteDirectoryW: Skip deleting contents of reparse point owned by non-admin");
   }
   return check == OwnerCheck::kTrusted;
}

// Deletes a tree depth first. It does not recurse, because a \\?\ path can be nested deeper than
// the stack allows. Every step returns false when the deletion must stop.
class TreeDeletion {
public:
   TreeDeletion(const wchar_t* path, UINT flags) : path_(path), flags_(flags) {}

   bool Run();

private:
   // A folder that is being emptied.
   struct Level {
      size_t pathLength;
      UniqueHandle directory;
      UniqueFind listing;
   };

   bool EnterDirectory();
   bool NextEntry();
   bool EntryNamesAnotherObject() const;
   bool DeleteEntry();
   bool LeaveDirectory();
   bool RemoveEmptiedDirectory() const;

   std::wstring path_; // of what is being worked on
   UINT flags_;
   std::vector<Level> levels_;
   WIN32_FIND_DATAW entry_ = {};
   bool entryIsNew_ = false; // Opening a listing gives its first entry.
};

bool TreeDeletion::Run()
{
   bool going = EnterDirectory();
   while (going && !levels_.empty()) {
      path_.resize(levels_.back().pathLength);
      going = NextEntry() ? DeleteEntry() : LeaveDirectory();
   }
   return going;
}

bool TreeDeletion::EnterDirectory()
{
   const wchar_t* path = path_.c_str();
   // Only a handle with access to the folder's contents holds the folder to its sharing. Without
   // FILE_SHARE_DELETE it cannot then be renamed away, and a junction put in its place, between
   // the owner test and the deletion of its entries.
   UniqueHandle directory(NullIfInvalid(CreateFileW(
      path, READ_CONTROL | FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)));
   if (!directory) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
         Inst_Log(kLogInfo, "Util_SafeDeleteDirectoryW: Path '%S' does not exist", path);
         return true;
      }
      LogOpenFailure(path, error);
      return false;
   }
   Inst_Log(kLogInfo, "Util_SafeDeleteDirectoryW: Opened file object of path '%S'", path);
   if (!MayEnter(directory.get(), path)) {
      return false;
   }

   const std::wstring pattern = path_ + L"\\*";
   UniqueFind listing(NullIfInvalid(FindFirstFileExW(pattern.c_str(), FindExInfoStandard, &entry_,
                                                     FindExSearchNameMatch, nullptr, 0)));
   if (!listing) {
      Inst_LogLastError(
         kLogDetail, GetLastError(),
         "Util_SafeDeleteDirectoryW: Failed to find any child files or directories for %S", path);
      directory.reset();
      return RemoveEmptiedDirectory();
   }
   Inst_Log(kLogDetail, "Util_SafeDeleteDirectoryW: Deleting [%S]", path);
   levels_.push_back({path_.size(), std::move(directory), std::move(listing)});
   entryIsNew_ = true;
   return true;
}

bool TreeDeletion::NextEntry()
{
   return std::exchange(entryIsNew_, false) || FindNextFileW(levels_.back().listing.get(), &entry_);
}

// True for "." and "..", and for the names that a path without the \\?\ prefix does not reach.
bool TreeDeletion::EntryNamesAnotherObject() const
{
   const std::wstring_view name = entry_.cFileName;
   if (IsExactPath(path_)) {
      return name == L"." || name == L"..";
   }
   return IsShortenedAtTheEnd(name);
}

bool TreeDeletion::DeleteEntry()
{
   if (EntryNamesAnotherObject()) {
      return true;
   }
   path_.append(L"\\").append(entry_.cFileName);
   if ((entry_.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
       (flags_ & kDeleteSubdirectories) != 0) {
      return EnterDirectory();
   }
   if ((flags_ & kDeleteFiles) == 0 || DeleteFileW(path_.c_str()) ||
       GetLastError() == ERROR_FILE_NOT_FOUND) {
      return true;
   }
   Inst_LogLastError(kLogError, GetLastError(),
                     "Util_SafeDeleteDirectoryW: Failed to delete file %S", path_.c_str());
   return false;
}

bool TreeDeletion::LeaveDirectory()
{
   levels_.pop_back();
   return RemoveEmptiedDirectory();
}

bool TreeDeletion::RemoveEmptiedDirectory() const
{
   if (!RemoveDirectoryW(path_.c_str())) {
      Inst_LogLastError(kLogError, GetLastError(),
                        "Util_SafeDeleteDirectoryW: Failed to remove directory");
      return false;
   }
   return true;
}

} // namespace

BOOL Util_DeleteFileW(const std::wstring& path, int retries, BOOL restartFallback)
{
   Inst_Log(kLogDetail, "Util_DeleteFileW: Deleting %S", path.c_str());
   if (!Util_FileExistsW(path)) {
      Inst_Log(kLogDetail, "Util_DeleteFileW: Already removed: %S", path.c_str());
      return FALSE;
   }
   return DeleteWithRetries(path.c_str(), retries) ||
          (restartFallback && Util_FileExistsW(path) && DeleteAtRestart(path));
}

BOOL Util_SafeDeleteDirectoryW(const wchar_t* path, UINT flags)
{
   if (!path || *path == L'\0') {
      Inst_Log(kLogError, "Util_SafeDeleteDirectoryW: Invalid empty path specified for deletion");
      return FALSE;
   }
   return MayStartAt(path) && TreeDeletion(path, flags).Run();
}
