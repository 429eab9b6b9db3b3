#include "common/fileDeletion.h"

#include <io.h>
#include <sys/stat.h>
#include <winioctl.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "common/files.h"
#include "common/log.h"
#include "common/owners.h"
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

// Windows drops a final blank or dot from the folder that a path opens, but not from the pattern
// that lists it: "x " opens "x" and lists "x ", while "x." opens and lists "x" alike. "C:" opens
// the drive's current folder but lists its root, and "\" opens the root but lists something else.
bool ListsWhatItOpens(const ResolvedFolder& folder)
{
   return WithoutFinalSeparators(folder.opened) == WithoutFinalSeparators(folder.listed);
}

// The names that the file system gets for a full path: "C:\x", "\\server\share\x" and
// "\\.\Volume{...}\x" are "\\?\C:\x", "\\?\UNC\server\share\x" and "\\?\Volume{...}\x".
std::vector<std::wstring> ExactNames(std::wstring_view full)
{
   if (full.starts_with(L"\\\\.\\") || full.starts_with(L"\\\\?\\")) {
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

void LogOpenFailure(const wchar_t* path, DWORD error)
{
   Inst_Log(kLogError, "Util_SafeDeleteDirectoryW: Failed to open path '%S' (%u)", path, error);
}

void LogRoot(const wchar_t* path)
{
   Inst_Log(kLogError, "Util_SafeDeleteDirectoryW: Skip deleting '%S', the root of a volume", path);
}

void LogFailedCheck(const wchar_t* path)
{
   Inst_Log(kLogError,
            "Util_SafeDeleteDirectoryW: Failed to perform security check before deleting path '%S'",
            path);
}

bool IsMissing(DWORD error)
{
   return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// The attributes of what the handle stands for; nothing, and the check logged as failed, when they
// cannot be read.
std::optional<DWORD> ReadAttributes(HANDLE object, const wchar_t* path)
{
   BY_HANDLE_FILE_INFORMATION info;
   if (!GetFileInformationByHandle(object, &info)) {
      Inst_Log(kLogError, "CheckReparsePointOwnedByNonAdmin: Unable to get file attributes (%u)",
               GetLastError());
      LogFailedCheck(path);
      return std::nullopt;
   }
   return info.dwFileAttributes;
}

// Only a handle with access to the folder's contents holds the folder to its sharing. Without
// FILE_SHARE_DELETE it cannot then be renamed away, and something else put in its place, while the
// deletion runs.
HANDLE OpenAsItself(const std::wstring& path)
{
   return NullIfInvalid(
      CreateFileW(path.c_str(), READ_CONTROL | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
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

// Whether the deletion may empty the folder that the handle stands for.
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

// The path that a junction, a mount point or a symbolic link leads to, as the file system reads it.
struct LinkTarget {
   std::wstring path;
   bool relative = false;
};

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
   target = LinkTarget{std::move(path), relative};
   return ERROR_SUCCESS;
}

// Any user can make a junction, and so point a deletion with system rights at any folder. The first
// two lines of a refusal are those that people search for.
bool IsTrustedReparsePoint(HANDLE object, const wchar_t* path)
{
   DWORD error = ERROR_SUCCESS;
   switch (JudgeLink(object, SE_FILE_OBJECT, kFileLinkChangeRights, &error)) {
   case LinkTrust::kTrusted:
      return true;
   case LinkTrust::kUntrusted:
      Inst_Log(kLogError,
               "CheckReparsePointOwnedByNonAdmin: This is a reparse point with a non-admin owner.");
      Inst_Log(
         kLogError,
         "Util_SafeDeleteDirectoryW: Skip deleting contents of reparse point owned by non-admin");
      Inst_Log(kLogError,
               "Util_SafeDeleteDirectoryW: Skip deleting through the untrusted reparse point '%S'",
               path);
      return false;
   case LinkTrust::kUnreadable:
      break;
   }
   Inst_Log(kLogError,
            "CheckReparsePointOwnedByNonAdmin: Couldn't get security descriptor info (%u)", error);
   LogFailedCheck(path);
   return false;
}

enum class Reached {
   kFolder,
   kAbsent,
   kRefused,
};

// Reaches a folder one component at a time, each opened as itself by an exact path, through
// components that are already held. A reparse point on the way is followed only when it is trusted.
// Its target is read from its handle and walked from its root in the same way, so that a chain is
// judged link by link. Every handle stays open, without FILE_SHARE_DELETE, until the walk ends or
// its last handles are handed over, so that nothing on the way can be renamed and replaced.
class FolderWalk {
public:
   // Walks a path given by its names after \\?\.
   Reached Walk(std::vector<std::wstring> names);
   // Walks on from a trusted reparse point that the caller has opened as itself and holds, at an
   // exact path whose first `start` names are those of its volume or share.
   Reached Follow(HANDLE link, const std::wstring& path, size_t start);

   // Of the folder reached.
   HANDLE Folder() const { return held_.back().get(); }
   const std::wstring& Path() const { return path_; }
   size_t Start() const { return start_; }

   // The handles of what the path's last name stands for: the folder, or the link and what it led
   // to. They must be closed before that is removed.
   std::vector<UniqueHandle> TakeLast();

private:
   Reached Run();
   Reached FindStart();
   Reached Open(size_t index);
   Reached Examine(size_t index, const std::wstring& path, UniqueHandle object);
   Reached Redirect(HANDLE link, size_t index, const std::wstring& path);

   std::vector<std::wstring> names_; // after \\?\, of what is walked to
   size_t start_ = 0;                // names of the volume or the share
   size_t opened_ = 0;               // names held so far
   std::wstring path_;               // of what is held last
   std::vector<UniqueHandle> held_;
   std::optional<size_t> lastFrom_; // where the handles of the last name begin
   int links_ = 0;
};

Reached FolderWalk::Walk(std::vector<std::wstring> names)
{
   names_ = std::move(names);
   opened_ = 0;
   return Run();
}

Reached FolderWalk::Follow(HANDLE link, const std::wstring& path, size_t start)
{
   names_ = SplitNames(std::wstring_view(path).substr(4));
   start_ = start;
   lastFrom_ = held_.size();
   return Redirect(link, names_.size() - 1, path);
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

// The walk begins at the first folder of the path, the root of a volume or a share, which a prefix
// opens when it ends in a separator. What comes before it, such as "GLOBALROOT\Device", is no
// folder, and is passed.
Reached FolderWalk::FindStart()
{
   DWORD error = ERROR_PATH_NOT_FOUND;
   for (size_t count = 1; count <= names_.size(); count++) {
      const std::wstring path = Join(names_, count);
      UniqueHandle start(OpenAsItself(path + L"\\"));
      BY_HANDLE_FILE_INFORMATION info;
      if (!start) {
         error = GetLastError();
      } else if (GetFileInformationByHandle(start.get(), &info) &&
                 (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
         start_ = count;
         if (count == names_.size() && !lastFrom_) {
            lastFrom_ = held_.size();
         }
         return Examine(count - 1, path, std::move(start));
      }
   }
   if (IsMissing(error)) {
      return Reached::kAbsent;
   }
   LogOpenFailure(Join(names_, names_.size()).c_str(), error);
   return Reached::kRefused;
}

Reached FolderWalk::Open(size_t index)
{
   const std::wstring path = path_ + L"\\" + names_[index];
   if (index + 1 == names_.size() && !lastFrom_) {
      lastFrom_ = held_.size();
   }
   UniqueHandle next(OpenAsItself(path));
   if (!next) {
      const DWORD error = GetLastError();
      if (IsMissing(error)) {
         return Reached::kAbsent;
      }
      LogOpenFailure(path.c_str(), error);
      return Reached::kRefused;
   }
   return Examine(index, path, std::move(next));
}

Reached FolderWalk::Examine(size_t index, const std::wstring& path, UniqueHandle object)
{
   const auto attributes = ReadAttributes(object.get(), path.c_str());
   if (!attributes) {
      return Reached::kRefused;
   }
   const HANDLE held = object.get();
   held_.push_back(std::move(object));
   if ((*attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      if (!IsTrustedReparsePoint(held, path.c_str())) {
         return Reached::kRefused;
      }
      return Redirect(held, index, path);
   }
   path_ = path;
   opened_ = index + 1;
   return Reached::kFolder;
}

// Goes on at the target of the trusted reparse point at names_[index].
Reached FolderWalk::Redirect(HANDLE link, size_t index, const std::wstring& path)
{
   std::optional<LinkTarget> target;
   DWORD error = ReadLinkTarget(link, target);
   if (error == ERROR_SUCCESS && !target) {
      path_ = path; // which names nothing else, and is a folder of its own
      opened_ = index + 1;
      return Reached::kFolder;
   }
   if (error == ERROR_SUCCESS && ++links_ > kMostLinksFollowed) {
      error = ERROR_CANT_RESOLVE_FILENAME;
   }
   if (error != ERROR_SUCCESS) {
      Inst_Log(kLogError, "Util_SafeDeleteDirectoryW: Cannot follow the reparse point '%S' (%u)",
               path.c_str(), error);
      return Reached::kRefused;
   }

   std::vector<std::wstring> names;
   if (target->relative) {
      // As Windows reads it: from the link's folder, with "." and ".." taken by their meaning.
      names.assign(names_.begin(), names_.begin() + static_cast<ptrdiff_t>(index));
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

// The names to walk to the folder that the path opens, or nothing when it must not be deleted.
std::optional<std::vector<std::wstring>> NamesToWalk(const wchar_t* path)
{
   // The file system gets a \\?\ path as it stands, though GetFullPathNameW would shorten it.
   if (IsExactPath(path)) {
      return ExactNames(path);
   }
   const auto folder = Resolve(path);
   if (!folder) {
      LogOpenFailure(path, GetLastError());
      return std::nullopt;
   }
   if (!ListsWhatItOpens(*folder)) {
      if (IsShortenedAtTheEnd(WithoutFinalSeparators(path))) {
         Inst_Log(
            kLogError,
            "Util_SafeDeleteDirectoryW: Skip deleting '%S', whose name ends in a dot or a blank",
            path);
      } else {
         LogRoot(path); // "C:" lists the root of its drive, and "\" opens it
      }
      return std::nullopt;
   }
   return ExactNames(folder->opened);
}

// Deletes a tree depth first. It does not recurse, because a \\?\ path can be nested deeper than
// the stack allows. Every step returns false when the deletion must stop.
class TreeDeletion {
public:
   TreeDeletion(const wchar_t* path, UINT flags) : path_(path), flags_(flags) {}

   // From the folder that the walk reached.
   bool Run(FolderWalk& walk);

private:
   // A folder that is being emptied.
   struct Level {
      size_t pathLength;
      std::wstring exactPath;         // of the folder listed, which a link's target may be
      size_t start;                   // names of its volume or share
      std::vector<UniqueHandle> held; // the folder, or the link and what it led to
      UniqueFind listing;
   };

   bool EnterDirectory();
   bool BeginListing(Level level);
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

bool TreeDeletion::Run(FolderWalk& walk)
{
   bool going = BeginListing({path_.size(), walk.Path(), walk.Start(), walk.TakeLast(), nullptr});
   while (going && !levels_.empty()) {
      path_.resize(levels_.back().pathLength);
      going = NextEntry() ? DeleteEntry() : LeaveDirectory();
   }
   return going;
}

bool TreeDeletion::EnterDirectory()
{
   const wchar_t* path = path_.c_str();
   UniqueHandle directory(OpenAsItself(path_));
   if (!directory) {
      const DWORD error = GetLastError();
      if (IsMissing(error)) {
         Inst_Log(kLogInfo, "Util_SafeDeleteDirectoryW: Path '%S' does not exist", path);
         return true;
      }
      LogOpenFailure(path, error);
      return false;
   }
   Inst_Log(kLogInfo, "Util_SafeDeleteDirectoryW: Opened file object of path '%S'", path);
   const auto attributes = ReadAttributes(directory.get(), path);
   if (!attributes) {
      return false;
   }

   const Level& parent = levels_.back();
   Level level{path_.size(), parent.exactPath + L"\\" + entry_.cFileName, parent.start, {}, {}};
   if ((*attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      level.held.push_back(std::move(directory));
      return BeginListing(std::move(level));
   }

   // A trusted one is treated like a folder: its target is emptied, and it is removed itself.
   if (!IsTrustedReparsePoint(directory.get(), path)) {
      return false;
   }
   FolderWalk target;
   switch (target.Follow(directory.get(), level.exactPath, level.start)) {
   case Reached::kRefused:
      return false;
   case Reached::kAbsent:
      directory.reset();
      return RemoveEmptiedDirectory();
   case Reached::kFolder:
      break;
   }
   if (!MayEmpty(target.Folder(), path)) {
      return false;
   }
   level.exactPath = target.Path();
   level.start = target.Start();
   level.held.push_back(std::move(directory));
   std::ranges::move(target.TakeLast(), std::back_inserter(level.held));
   return BeginListing(std::move(level));
}

bool TreeDeletion::BeginListing(Level level)
{
   const wchar_t* path = path_.c_str();
   const std::wstring pattern = path_ + L"\\*";
   level.listing.reset(NullIfInvalid(FindFirstFileExW(pattern.c_str(), FindExInfoStandard, &entry_,
                                                      FindExSearchNameMatch, nullptr, 0)));
   if (!level.listing) {
      Inst_LogLastError(
         kLogDetail, GetLastError(),
         "Util_SafeDeleteDirectoryW: Failed to find any child files or directories for %S", path);
      level.held.clear();
      return RemoveEmptiedDirectory();
   }
   Inst_Log(kLogDetail, "Util_SafeDeleteDirectoryW: Deleting [%S]", path);
   levels_.push_back(std::move(level));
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
   const auto names = NamesToWalk(path);
   if (!names) {
      return FALSE;
   }
   FolderWalk walk;
   switch (walk.Walk(*names)) {
   case Reached::kAbsent:
      Inst_Log(kLogInfo, "Util_SafeDeleteDirectoryW: Path '%S' does not exist", path);
      return TRUE;
   case Reached::kRefused:
      return FALSE;
   case Reached::kFolder:
      break;
   }
   Inst_Log(kLogInfo, "Util_SafeDeleteDirectoryW: Opened file object of path '%S'", path);
   return MayEmpty(walk.Folder(), path) && TreeDeletion(path, flags).Run(walk);
}
