#include "common/fileDeletion.h"

#include <winternl.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "common/files.h"
#include "common/folderWalk.h"
#include "common/log.h"
#include "common/reboot.h"
#include "lib/misc/handles.h"

namespace {

constexpr DWORD kRetryDelayMs = 1000;
constexpr char kFileDeletion[] = "Util_DeleteFileW";
constexpr char kTreeDeletion[] = "Util_SafeDeleteDirectoryW";

// Of Windows 10 1607 and later; MinGW's headers give it under a condition that is never met.
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);

bool IsUnsupported(DWORD error)
{
   return error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED ||
          error == ERROR_INVALID_FUNCTION;
}

// Deletes what a handle that was opened with DELETE stands for, a read-only one too. Where the file
// system can, the name goes at once, so that a file that another program still holds does not keep
// its folder from being removed; elsewhere it goes when the last handle to it is closed.
class HandleDeletion {
public:
   // Opens the file of that name below the folder and deletes it. Returns a Windows error code.
   DWORD DeleteFile(HANDLE folder, const std::wstring& name)
   {
      UniqueHandle file;
      if (!posix_) {
         // Where a file goes only when its last handle is closed, it may as well be opened for
         // that, which saves a call.
         const DWORD error =
            OpenBelow(folder, name, kRemoveFileAccess, OpenAs::kFileDeletedAtClose, file);
         if (error != ERROR_ACCESS_DENIED) {
            return error;
         }
      }
      const DWORD error = OpenBelow(folder, name, kRemoveFileAccess, OpenAs::kFile, file);
      return error == ERROR_SUCCESS ? Delete(file.get()) : error;
   }

   // Returns a Windows error code.
   DWORD Delete(HANDLE object)
   {
      if (posix_) {
         FILE_DISPOSITION_INFO_EX now = {FILE_DISPOSITION_FLAG_DELETE |
                                         FILE_DISPOSITION_FLAG_POSIX_SEMANTICS |
                                         FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE};
         if (SetFileInformationByHandle(object, kFileDispositionInfoEx, &now, sizeof now)) {
            return ERROR_SUCCESS;
         }
         const DWORD error = GetLastError();
         if (!IsUnsupported(error)) {
            return error;
         }
         posix_ = false; // not asked again in this deletion
      }
      FILE_DISPOSITION_INFO atClose = {TRUE};
      if (SetFileInformationByHandle(object, FileDispositionInfo, &atClose, sizeof atClose)) {
         return ERROR_SUCCESS;
      }
      const DWORD error = GetLastError();
      return error == ERROR_ACCESS_DENIED && ClearReadOnly(object) &&
                   SetFileInformationByHandle(object, FileDispositionInfo, &atClose, sizeof atClose)
                ? ERROR_SUCCESS
                : error;
   }

private:
   static bool ClearReadOnly(HANDLE object)
   {
      FILE_BASIC_INFO basic = {};
      if (!GetFileInformationByHandleEx(object, FileBasicInfo, &basic, sizeof basic) ||
          (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) == 0) {
         return false;
      }
      const DWORD attributes = basic.FileAttributes & ~FILE_ATTRIBUTE_READONLY;
      basic = {}; // times of 0 are left as they are, and so are attributes of 0
      basic.FileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
      return SetFileInformationByHandle(object, FileBasicInfo, &basic, sizeof basic);
   }

   bool posix_ = true;
};

enum class FileEnd {
   kDeleted,
   kAbsent,
   kRefused,
   kStayed,
   kLeftToRestart,
};

// Moves the file out of the way within its folder, through a handle opened below the folder that
// the walk holds, so that nothing put in its place meanwhile is moved. An existing file of that
// name is not replaced. The native call takes the new name relative to the folder's handle, where
// SetFileInformationByHandle would read it as a path.
bool MoveAside(HANDLE folder, const std::wstring& name, const std::wstring& aside)
{
   UniqueHandle file;
   if (OpenBelow(folder, name, DELETE | SYNCHRONIZE, OpenAs::kFile, file) != ERROR_SUCCESS) {
      return false;
   }
   // The layout of FILE_RENAME_INFO, which the native call shares.
   const size_t nameBytes = aside.size() * sizeof(wchar_t);
   const size_t size = offsetof(FILE_RENAME_INFO, FileName) + nameBytes;
   std::vector<LONGLONG> buffer(size / sizeof(LONGLONG) + 1);
   auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
   rename->ReplaceIfExists = FALSE;
   rename->RootDirectory = folder;
   rename->FileNameLength = static_cast<DWORD>(nameBytes);
   memcpy(rename->FileName, aside.data(), nameBytes);
   IO_STATUS_BLOCK io = {};
   return NT_SUCCESS(NtSetInformationFile(file.get(), &io, rename, static_cast<ULONG>(size),
                                          FileRenameInformation));
}

// Windows keeps what is to go at the restart by path, so only the schedule goes by name.
bool DeleteAtRestart(const std::wstring& path, bool moved)
{
   const std::wstring aside = path + L".tmp";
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

// Walks to the file's folder, and deletes the file through a handle opened relative to it, in
// retries + 1 attempts. With the restart fallback, a file that stays is moved aside while the way
// is still held, and left to the restart.
FileEnd DeleteWithRetries(const std::wstring& path, std::vector<std::wstring> names, int retries,
                          bool restartFallback)
{
   // "C:\" and "C:\x\" name no file.
   const bool namesFile = names.size() >= 2 && !path.ends_with(L'\\') && !path.ends_with(L'/');
   const std::wstring name = namesFile ? std::move(names.back()) : std::wstring();
   names.resize(names.empty() ? 0 : names.size() - 1);
   FolderWalk walk(kFileDeletion, kPassAccess);
   switch (namesFile ? walk.Walk(std::move(names)) : Reached::kFolder) {
   case Reached::kAbsent:
      return FileEnd::kAbsent;
   case Reached::kRefused:
      return FileEnd::kRefused;
   case Reached::kFolder:
      break;
   }
   const auto stayed = [&] {
      if (!restartFallback || !namesFile || !Util_FileExistsW(path)) {
         return FileEnd::kStayed;
      }
      const bool moved = MoveAside(walk.Folder(), name, name + L".tmp");
      return DeleteAtRestart(path, moved) ? FileEnd::kLeftToRestart : FileEnd::kStayed;
   };
   if (retries < 0) {
      // No attempt: only whether the file is there.
      UniqueHandle file;
      const DWORD error = namesFile
                             ? OpenBelow(walk.Folder(), name, FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                         OpenAs::kFile, file)
                             : ERROR_INVALID_NAME;
      return IsMissing(error) ? FileEnd::kAbsent : stayed();
   }
   HandleDeletion deletion;
   for (int retriesLeft = retries;; retriesLeft--) {
      DWORD error = ERROR_INVALID_NAME;
      if (namesFile) {
         error = deletion.DeleteFile(walk.Folder(), name);
      }
      if (error == ERROR_SUCCESS) {
         Inst_Log(kLogInfo, "Util_DeleteFileW: Deleted file %S", path.c_str());
         return FileEnd::kDeleted;
      }
      if (IsMissing(error)) {
         return FileEnd::kAbsent;
      }
      Inst_LogLastError(kLogWarning, error, "Util_DeleteFileW: Failed to delete %S: %d",
                        path.c_str(), retriesLeft);
      if (retriesLeft == 0) {
         return stayed();
      }
      Sleep(kRetryDelayMs);
   }
}

// Reads the entries of folders through their handles, whose file objects keep the place: in
// batches, for a folder that is dealt with before another is read, or one at a time, for one that
// keeps nothing of its listing while the deletion works below it. One buffer, which takes the
// longest name, serves every folder.
class EntryReader {
public:
   // The first entry of the folder, or the next. False after the last, with the last error
   // ERROR_NO_MORE_FILES, or when the listing fails.
   bool Next(HANDLE folder, bool first, bool single, std::wstring& name, DWORD& attributes)
   {
      if (first || single || !next_) {
         IO_STATUS_BLOCK io = {};
         const NTSTATUS status =
            NtQueryDirectoryFile(folder, nullptr, nullptr, nullptr, &io, buffer_.data(), kBytes,
                                 FileFullDirectoryInformation, single, nullptr, first);
         next_.reset();
         if (!NT_SUCCESS(status)) {
            SetLastError(RtlNtStatusToDosError(status));
            return false;
         }
         next_ = 0;
         end_ = std::min<size_t>(io.Information, kBytes);
      }
      // The layout of FILE_FULL_DIRECTORY_INFORMATION.
      constexpr size_t kNameAt = offsetof(FILE_FULL_DIR_INFO, FileName);
      const size_t at = *next_;
      const auto* bytes = reinterpret_cast<const BYTE*>(buffer_.data());
      const auto invalid = [&] {
         next_.reset();
         SetLastError(ERROR_INVALID_DATA);
         return false;
      };
      if (at + kNameAt > end_) {
         return invalid();
      }
      FILE_FULL_DIR_INFO entry;
      memcpy(&entry, bytes + at, kNameAt);
      if (entry.FileNameLength > end_ - at - kNameAt) {
         return invalid();
      }
      name.assign(reinterpret_cast<const wchar_t*>(bytes + at + kNameAt),
                  entry.FileNameLength / sizeof(wchar_t));
      attributes = entry.FileAttributes;
      next_ = entry.NextEntryOffset != 0 ? std::optional(at + entry.NextEntryOffset) : std::nullopt;
      return true;
   }

private:
   static constexpr size_t kBytes =
      offsetof(FILE_FULL_DIR_INFO, FileName) + UNICODE_STRING_MAX_CHARS * sizeof(wchar_t);

   std::vector<LONGLONG> buffer_ = std::vector<LONGLONG>(kBytes / sizeof(LONGLONG) + 1);
   std::optional<size_t> next_; // the offset of the next entry of a batch, if one is left
   size_t end_ = 0;             // of the batch
};

// Deletes a tree depth first, each entry opened once relative to its folder's handle, listed and
// deleted through its own handle, so that no name is looked up twice. It does not recurse, because
// a tree can be nested deeper than the stack allows, and a level keeps only what it must: another
// user who may write in the folder can nest it as deep as he likes. So a folder is listed twice:
// in batches for its files, and then, when it holds folders, one entry at a time for those, which
// are entered as they come. Every step returns false when the deletion must stop.
class TreeDeletion final : private HeldFolders {
public:
   TreeDeletion(const wchar_t* path, UINT flags) : path_(path), flags_(flags) {}

   // From the folder that the walk reached.
   bool Run(FolderWalk& walk);

private:
   // A folder that is being emptied.
   struct Level {
      size_t pathLength;
      size_t start; // names of its volume or share
      // What the name stands for first: the folder, or the link and the way to what it led to,
      // that folder last.
      std::vector<UniqueHandle> held;
      // The exact path of the folder listed where it does not follow from its parent's: at the top,
      // and where a link led. Below, the names that path_ adds are the exact names.
      std::wstring exactPath = {};
      FileIdentity removed = {}; // of the first handle, which holds it with DELETE
      FileIdentity listed = {};  // of the last
      DWORD unremovable = ERROR_SUCCESS;
      bool holdsFolders = false; // to be entered once its files are gone
      bool enteringFolders = false;
      bool keepsDeeper = false; // something below it was too deep to be named, and stays
   };

   HANDLE Folder() const { return levels_.back().held.back().get(); }
   HANDLE Find(const FileIdentity& identity) const override;
   bool IsBeingEmptied(const FileIdentity& identity) const;
   std::wstring ExactPathOfEntry() const;
   bool Identify(Level& level) const;
   bool EnterDirectory();
   bool BeginListing(Level level);
   bool NextEntry();
   bool EndListing();
   bool DeleteEntry();
   bool DeleteFileEntry();
   bool LeaveDirectory();
   bool Remove(Level level);
   void NameWhatStayed(HANDLE folder);

   std::wstring path_; // of what is being worked on, as the caller spelled it
   UINT flags_;
   std::vector<Level> levels_;
   std::wstring name_; // of the entry listed last
   DWORD attributes_ = 0;
   bool entryIsNew_ = false; // Opening a listing reads its first entry.
   EntryReader reader_;
   HandleDeletion deletion_;
};

bool TreeDeletion::Run(FolderWalk& walk)
{
   Level top{path_.size(), walk.Start(), walk.TakeLast(), walk.Path()};
   top.unremovable = walk.Unremovable();
   bool going = Identify(top) && BeginListing(std::move(top));
   while (going && !levels_.empty()) {
      path_.resize(levels_.back().pathLength);
      going = NextEntry() ? DeleteEntry() : EndListing();
   }
   return going;
}

HANDLE TreeDeletion::Find(const FileIdentity& identity) const
{
   const auto found = std::ranges::find(levels_, identity, &Level::removed);
   return found != levels_.end() ? found->held.front().get() : nullptr;
}

bool TreeDeletion::IsBeingEmptied(const FileIdentity& identity) const
{
   return std::ranges::find(levels_, identity, &Level::listed) != levels_.end();
}

// Of the entry that path_ names now: the exact path of the nearest folder that keeps one, and the
// names that path_ adds below it.
std::wstring TreeDeletion::ExactPathOfEntry() const
{
   const auto keeper =
      std::ranges::find_if(levels_.rbegin(), levels_.rend(),
                           [](const Level& level) { return !level.exactPath.empty(); });
   return keeper->exactPath + path_.substr(keeper->pathLength);
}

bool TreeDeletion::Identify(Level& level) const
{
   const auto removed = ReadInformation(level.held.front().get(), path_.c_str(), kTreeDeletion);
   const auto listed = removed && level.held.size() > 1
                          ? ReadInformation(level.held.back().get(), path_.c_str(), kTreeDeletion)
                          : removed;
   if (!listed) {
      return false;
   }
   level.removed = IdentityOf(*removed);
   level.listed = IdentityOf(*listed);
   return true;
}

bool TreeDeletion::EnterDirectory()
{
   const wchar_t* path = path_.c_str();
   Level level{path_.size(), levels_.back().start, {}};
   UniqueHandle directory;
   if (const DWORD error =
          OpenFolderToRemove(Folder(), name_, kRemoveAccess, directory, level.unremovable)) {
      if (IsMissing(error)) {
         Inst_Log(kLogInfo, "Util_SafeDeleteDirectoryW: Path '%S' does not exist", path);
         return true;
      }
      LogOpenFailure(kTreeDeletion, path, error);
      return false;
   }
   Inst_Log(kLogInfo, "Util_SafeDeleteDirectoryW: Opened file object of path '%S'", path);
   const auto information = ReadInformation(directory.get(), path, kTreeDeletion);
   if (!information) {
      return false;
   }
   level.removed = level.listed = IdentityOf(*information);
   if ((information->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 ||
       !IsLink(directory.get())) {
      level.held.push_back(std::move(directory));
      return BeginListing(std::move(level));
   }

   // A trusted link is treated like a folder: its target is emptied, and it is removed itself. It
   // may lead within the tree, through the folders that this deletion holds.
   if (!IsTrustedReparsePoint(directory.get(), path, kTreeDeletion)) {
      return false;
   }
   const std::wstring linkPath = ExactPathOfEntry();
   FolderWalk target(kTreeDeletion, kEmptyAccess, this);
   const Reached reached = target.Follow(std::move(directory), linkPath, level.start);
   level.held = target.TakeAll();
   switch (reached) {
   case Reached::kRefused:
      return false;
   case Reached::kAbsent:
      return Remove(std::move(level));
   case Reached::kFolder:
      break;
   }
   const auto reachedInformation = ReadInformation(level.held.back().get(), path, kTreeDeletion);
   if (!reachedInformation) {
      return false;
   }
   level.listed = IdentityOf(*reachedInformation);
   // One that leads back to a folder that is being emptied would empty it again without end.
   if (IsBeingEmptied(level.listed)) {
      Inst_Log(kLogError, "Util_SafeDeleteDirectoryW: Cannot follow the reparse point '%S' (%u)",
               linkPath.c_str(), ERROR_CANT_RESOLVE_FILENAME);
      return false;
   }
   if (!MayEmpty(level.held.back().get(), path)) {
      return false;
   }
   level.exactPath = target.Path();
   level.start = target.Start();
   return BeginListing(std::move(level));
}

bool TreeDeletion::BeginListing(Level level)
{
   const wchar_t* path = path_.c_str();
   entryIsNew_ = reader_.Next(level.held.back().get(), true, false, name_, attributes_);
   if (!entryIsNew_ && GetLastError() != ERROR_NO_MORE_FILES) {
      Inst_LogLastError(
         kLogDetail, GetLastError(),
         "Util_SafeDeleteDirectoryW: Failed to find any child files or directories for %S", path);
      return Remove(std::move(level));
   }
   Inst_Log(kLogDetail, "Util_SafeDeleteDirectoryW: Deleting [%S]", path);
   levels_.push_back(std::move(level));
   return true;
}

bool TreeDeletion::NextEntry()
{
   return std::exchange(entryIsNew_, false) ||
          reader_.Next(Folder(), false, levels_.back().enteringFolders, name_, attributes_);
}

// After the files, the folders; then the folder itself.
bool TreeDeletion::EndListing()
{
   Level& level = levels_.back();
   if (!level.holdsFolders || level.enteringFolders) {
      return LeaveDirectory();
   }
   level.enteringFolders = true;
   entryIsNew_ = reader_.Next(Folder(), true, true, name_, attributes_);
   return true;
}

bool TreeDeletion::DeleteEntry()
{
   if (name_ == L"." || name_ == L"..") {
      return true;
   }
   Level& level = levels_.back();
   const bool folder =
      (attributes_ & FILE_ATTRIBUTE_DIRECTORY) != 0 && (flags_ & kDeleteSubdirectories) != 0;
   if (folder != level.enteringFolders) {
      level.holdsFolders |= folder;
      return true; // for the other listing
   }
   // No path names what lies deeper, so neither a program nor a person could find it; what is
   // above it stays too, and the rest goes on.
   if (path_.size() + 1 + name_.size() > UNICODE_STRING_MAX_CHARS) {
      Inst_Log(kLogError,
               "Util_SafeDeleteDirectoryW: Leave an entry %u levels below '%S', whose path would "
               "be longer than Windows allows: %S",
               static_cast<unsigned>(levels_.size()),
               path_.substr(0, levels_.front().pathLength).c_str(), name_.c_str());
      level.keepsDeeper = true;
      return true;
   }
   path_.append(L"\\").append(name_);
   if (folder) {
      return EnterDirectory();
   }
   return (flags_ & kDeleteFiles) == 0 || DeleteFileEntry();
}

// A file, or a folder that is not to be entered, which then stays.
bool TreeDeletion::DeleteFileEntry()
{
   const DWORD error = deletion_.DeleteFile(Folder(), name_);
   if (error == ERROR_SUCCESS || error == ERROR_FILE_NOT_FOUND) {
      return true;
   }
   Inst_LogLastError(kLogError, error, "Util_SafeDeleteDirectoryW: Failed to delete file %S",
                     path_.c_str());
   return false;
}

bool TreeDeletion::LeaveDirectory()
{
   Level level = std::move(levels_.back());
   levels_.pop_back();
   // What was left deeper keeps every folder above it, and the rest goes on.
   if (level.keepsDeeper && !levels_.empty()) {
      levels_.back().keepsDeeper = true;
      return true;
   }
   if (level.keepsDeeper) {
      level.unremovable = ERROR_DIR_NOT_EMPTY;
   }
   return Remove(std::move(level));
}

// Removes what the first handle stands for, after the others, of what a link led to, are closed.
bool TreeDeletion::Remove(Level level)
{
   UniqueHandle removed = std::move(level.held.front());
   level.held.clear();
   const DWORD error =
      level.unremovable != ERROR_SUCCESS ? level.unremovable : deletion_.Delete(removed.get());
   if (error == ERROR_SUCCESS) {
      return true;
   }
   Inst_LogLastError(kLogError, error, "Util_SafeDeleteDirectoryW: Failed to remove directory");
   if (error == ERROR_DIR_NOT_EMPTY) {
      NameWhatStayed(removed.get());
   }
   return false;
}

void TreeDeletion::NameWhatStayed(HANDLE folder)
{
   std::wstring name;
   DWORD attributes = 0;
   for (bool first = true; reader_.Next(folder, first, true, name, attributes); first = false) {
      if (name != L"." && name != L"..") {
         Inst_LogWinCode(kLogError, ERROR_DIR_NOT_EMPTY,
                         "Util_SafeDeleteDirectoryW: Left in the directory: %S\\%S", path_.c_str(),
                         name.c_str());
         return;
      }
   }
}

} // namespace

BOOL Util_DeleteFileW(const std::wstring& path, int retries, BOOL restartFallback)
{
   Inst_Log(kLogDetail, "Util_DeleteFileW: Deleting %S", path.c_str());
   auto names = NamesToWalk(path.c_str(), kFileDeletion, false);
   if (!names) {
      return FALSE;
   }
   // The runtime's test by name writes the line that people look for, but it knows no path longer
   // than MAX_PATH, nor one that Windows would shorten: only the walk tells that there is no file.
   Util_FileExistsW(path);
   switch (DeleteWithRetries(path, std::move(*names), retries, restartFallback)) {
   case FileEnd::kDeleted:
   case FileEnd::kLeftToRestart:
      return TRUE;
   case FileEnd::kRefused: // The way is not to be trusted for a move either.
   case FileEnd::kStayed:
      return FALSE;
   case FileEnd::kAbsent:
      break;
   }
   Inst_Log(kLogDetail, "Util_DeleteFileW: Already removed: %S", path.c_str());
   return FALSE;
}

BOOL Util_SafeDeleteDirectoryW(const wchar_t* path, UINT flags)
{
   if (!path || *path == L'\0') {
      Inst_Log(kLogError, "Util_SafeDeleteDirectoryW: Invalid empty path specified for deletion");
      return FALSE;
   }
   const auto names = NamesToWalk(path, kTreeDeletion, true);
   if (!names) {
      return FALSE;
   }
   FolderWalk walk(kTreeDeletion, kRemoveAccess);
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
