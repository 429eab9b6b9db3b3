#include "common/fileDeletion.h"

#include <aclapi.h>
#include <winioctl.h>

#include <gmock/gmock.h>

#include "lib/misc/handles.h"
#include "tests/support/capturedLog.h"
#include "tests/support/replace.h"
#include "tests/support/securityDescriptor.h"

DECLARE_IMPORT(CompareStringOrdinal);
DECLARE_IMPORT(CreateFileW);
DECLARE_IMPORT(DeviceIoControl);
DECLARE_IMPORT(DeleteFileW);
DECLARE_IMPORT(FindFirstFileExW);
DECLARE_IMPORT(FindNextFileW);
DECLARE_IMPORT(GetFileInformationByHandle);
DECLARE_IMPORT(GetFinalPathNameByHandleW);
DECLARE_IMPORT(GetSecurityInfo);
DECLARE_IMPORT(MoveFileExW);
DECLARE_IMPORT(RemoveDirectoryW);
DECLARE_IMPORT(Sleep);

namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::IsSupersetOf;

constexpr UINT kEverything = kDeleteSubdirectories | kDeleteFiles;

// While the handle is open, the file can be neither deleted nor moved.
UniqueHandle Lock(const std::string& path)
{
   return UniqueHandle(NullIfInvalid(CreateFileW(Wide(path).c_str(), GENERIC_READ,
                                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                 OPEN_EXISTING, 0, nullptr)));
}

class FileDeletion : public testing::Test {
protected:
   std::optional<RegistryValue> RebootList() const { return maker.Get("NeedReboot", "Components"); }

   SessionLog log;
   const ScratchDir dir;
   const std::string file = dir.AddFile("é %s%n", "old");
   const ScratchKey maker{HKEY_LOCAL_MACHINE, "SOFTWARE\\Qelvar, Inc."};

   // What is left to the restart is noted here, so that the machine's own list stays as it is.
   std::vector<std::string> scheduled;
   bool canSchedule = true;
   const Replace move{__imp_MoveFileExW,
                      [this, real = __imp_MoveFileExW](auto from, auto to, DWORD flags) -> BOOL {
                         if (to || flags != MOVEFILE_DELAY_UNTIL_REBOOT) {
                            return real(from, to, flags);
                         }
                         scheduled.push_back(Narrow(from));
                         SetLastError(ERROR_ACCESS_DENIED);
                         return canSchedule;
                      }};
};

TEST_F(FileDeletion, AReadOnlyFileIsDeletedAndAMissingOneIsAFailure)
{
   SetFileAttributesW(Wide(file).c_str(), FILE_ATTRIBUTE_READONLY);
   EXPECT_TRUE(Util_DeleteFileW(Wide(file), 0, TRUE));
   EXPECT_FALSE(Exists(file));
   EXPECT_THAT(log.Take(), ElementsAre("I2: Util_DeleteFileW: Deleting " + file,
                                       "I2: Util_FileExistsW: Found \"" + file + "\"",
                                       "I1: Util_DeleteFileW: Deleted file " + file));

   EXPECT_FALSE(Util_DeleteFileW(Wide(file), 0, TRUE));
   EXPECT_THAT(log.Take(), Contains("I2: Util_DeleteFileW: Already removed: " + file));
   EXPECT_THAT(scheduled, IsEmpty());
}

TEST_F(FileDeletion, ALockedFileIsTriedAgainEverySecond)
{
   UniqueHandle lock = Lock(file);
   std::vector<DWORD> waits;
   const Replace sleep(__imp_Sleep, [&](DWORD ms) {
      waits.push_back(ms);
      if (waits.size() == 3) {
         lock.reset();
      }
   });
   EXPECT_FALSE(Util_DeleteFileW(Wide(file), 2, FALSE));
   EXPECT_THAT(waits, ElementsAre(1000, 1000));
   const std::string failed = "W1: Util_DeleteFileW: Failed to delete " + file;
   EXPECT_THAT(log.Take(), ElementsAre(testing::_, testing::_,
                                       WithWinCode(failed + ": 2", ERROR_SHARING_VIOLATION),
                                       WithWinCode(failed + ": 1", ERROR_SHARING_VIOLATION),
                                       WithWinCode(failed + ": 0", ERROR_SHARING_VIOLATION)));
   EXPECT_THAT(scheduled, IsEmpty());

   EXPECT_TRUE(Util_DeleteFileW(Wide(file), 5, FALSE));
   EXPECT_EQ(waits.size(), 3u);
   EXPECT_FALSE(Exists(file));
}

TEST_F(FileDeletion, AFileThatStaysIsMovedAsideAndLeftToTheRestart)
{
   EXPECT_TRUE(Util_DeleteFileW(Wide(file), -1, TRUE));
   EXPECT_FALSE(Exists(file));
   EXPECT_THAT(scheduled, ElementsAre(file + ".tmp"));
   EXPECT_EQ(RebootList(), RegistryValue::String("del@boot:" + file));
   EXPECT_THAT(log.Take(), Contains("I1: Util_DeleteFileW: \"" + file + "\" renamed to \"" + file +
                                    ".tmp\" and scheduled for removal at next reboot"));
}

TEST_F(FileDeletion, AFileWhoseSpareNameIsTakenIsScheduledWhereItIs)
{
   const std::string other = dir.AddFile("é %s%n.tmp", "other");
   EXPECT_TRUE(Util_DeleteFileW(Wide(file), -1, TRUE));
   EXPECT_EQ(ReadBytes(other), "other");
   EXPECT_THAT(scheduled, ElementsAre(file));
   EXPECT_EQ(RebootList(), RegistryValue::String("del@boot:" + file));
   EXPECT_THAT(
      log.Take(),
      Contains("I1: Util_DeleteFileW: File scheduled for removal at next reboot \"" + file + "\""));
}

TEST_F(FileDeletion, WhenSchedulingFailsOnlyAMoveCountsAndNoRestartIsRequested)
{
   canSchedule = false;
   for (const bool locked : {true, false}) {
      const UniqueHandle lock = locked ? Lock(file) : nullptr;
      EXPECT_EQ(Util_DeleteFileW(Wide(file), -1, TRUE), !locked);
      EXPECT_EQ(RebootList(), std::nullopt);
      EXPECT_THAT(log.Take().back(),
                  WithWinCode("W1: Util_DeleteFileW: Failed to schedule file removal on reboot",
                              ERROR_ACCESS_DENIED));
   }
}

class FolderDeletion : public testing::Test {
protected:
   BOOL Delete(const std::string& path, UINT flags = kEverything)
   {
      log.Take();
      return Util_SafeDeleteDirectoryW(Wide(path).c_str(), flags);
   }

   static std::string Line(const char* level, const std::string& text)
   {
      return level + (": Util_SafeDeleteDirectoryW: " + text);
   }

   SessionLog log;
   const ScratchDir dir;
   const std::string tree = dir.AddFolder("tree");
};

TEST_F(FolderDeletion, ATreeGoesAndItsNeighboursStay)
{
   for (const char* name : {"a", "b%s%n\\日本\\deep", "b%s%n\\z", "..c\\.d", "z"}) {
      dir.AddFile(std::string("tree\\") + name);
   }
   dir.AddFolder("tree\\empty");
   const std::string neighbour = dir.AddFile("tree2\\a");

   EXPECT_TRUE(Delete(tree + "\\"));
   EXPECT_FALSE(Exists(tree));
   EXPECT_TRUE(Exists(neighbour));
   const std::string inner = tree + "\\\\b%s%n";
   EXPECT_THAT(log.Take(), IsSupersetOf({Line("I1", "Opened file object of path '" + inner + "'"),
                                         Line("I2", "Deleting [" + inner + "]")}));
}

TEST_F(FolderDeletion, APathThatNamesNoFolderDeletesNothing)
{
   const std::string file = dir.AddFile("tree\\file");
   const struct {
      std::string path;
      BOOL result;
      testing::Matcher<const std::string&> lastLine;
   } cases[] = {
      {"", FALSE, Line("E1", "Invalid empty path specified for deletion")},
      {tree + "%s", TRUE, Line("I1", "Path '" + tree + "%s' does not exist")},
      {tree + "\\a\\b", TRUE, Line("I1", "Path '" + tree + "\\a\\b' does not exist")},
      {tree + "\\*", FALSE, Line("E1", "Failed to open path '\\\\?\\" + tree + "\\*' (123)")},
      {file, FALSE, testing::StartsWith(Line("E1", "Failed to remove directory|"))},
   };
   for (const auto& [path, result, lastLine] : cases) {
      EXPECT_EQ(Delete(path), result) << path;
      EXPECT_THAT(log.Take().back(), lastLine);
   }
   EXPECT_FALSE(Util_SafeDeleteDirectoryW(nullptr, kEverything));
   // Cut at any length, this would name the tree.
   Delete(tree + std::string(50000, '\\') + "missing");
   EXPECT_TRUE(Exists(file));
}

TEST_F(FolderDeletion, TheFlagsLimitWhatGoes)
{
   const std::string file = dir.AddFile("tree\\file");
   const std::string folder = dir.AddFolder("tree\\a");
   EXPECT_FALSE(Delete(tree, kDeleteFiles));
   EXPECT_TRUE(Exists(folder));

   EXPECT_FALSE(Delete(tree, kDeleteSubdirectories));
   EXPECT_FALSE(Exists(folder));
   EXPECT_TRUE(Exists(file));
   EXPECT_THAT(log.Take().back(),
               WithWinCode(Line("E1", "Failed to remove directory"), ERROR_DIR_NOT_EMPTY));

   EXPECT_TRUE(Delete(tree, kDeleteFiles));
}

TEST_F(FolderDeletion, AFileThatStaysStopsItButOneThatVanishedDoesNot)
{
   UniqueHandle lock = Lock(dir.AddFile("tree\\a\\locked"));
   const std::string later = dir.AddFile("tree\\b");
   EXPECT_FALSE(Delete(tree));
   EXPECT_TRUE(Exists(later));
   EXPECT_THAT(log.Take().back(),
               WithWinCode(Line("E1", "Failed to delete file " + tree + "\\a\\locked"),
                           ERROR_SHARING_VIOLATION));

   lock.reset();
   const Replace overtaken(__imp_DeleteFileW, [real = __imp_DeleteFileW](const wchar_t* path) {
      real(path);
      return real(path);
   });
   EXPECT_TRUE(Delete(tree));
}

TEST_F(FolderDeletion, AFolderWhoseNameWindowsWouldShortenIsEnteredOnlyByAnExactPath)
{
   const std::string exact = "\\\\?\\" + tree;
   const std::string inner = exact + "\\ \\inner";
   ASSERT_TRUE(CreateDirectoryW(Wide(exact + "\\ ").c_str(), nullptr));
   ASSERT_TRUE(CreateDirectoryW(Wide(inner).c_str(), nullptr));

   EXPECT_FALSE(Delete(tree));
   EXPECT_TRUE(Exists(inner));
   EXPECT_TRUE(Delete(exact));
   EXPECT_FALSE(Exists(tree));
}

TEST_F(FolderDeletion, AFolderIsTakenOnlyByAPathThatListsTheFolderThatItOpens)
{
   // Without the \\?\ prefix, Windows drops a final dot or blank from the folder that a path opens,
   // so not all of these can be named.
   const std::string exact = "\\\\?\\" + tree + "\\";
   const std::vector<std::string> names = {"x", "x ", "x.", "x..", "x. "};
   const struct {
      std::string path;
      const char* deleted; // nullptr when refused
   } cases[] = {
      {tree + "\\x ", nullptr},  {tree + "\\x..", nullptr}, {tree + "\\x. ", nullptr},
      {tree + "\\x .", nullptr}, {tree + "\\x.", "x"},      {tree + "\\x.\\", "x"},
      {tree + "/x /", "x "},     {tree + "\\x. \\", "x. "}, {exact + "x ", "x "},
      {exact + "x.", "x."},      {exact + "x..", "x.."},
   };
   for (const auto& [path, deleted] : cases) {
      SCOPED_TRACE(path);
      for (const std::string& name : names) {
         CreateDirectoryW(Wide(exact + name).c_str(), nullptr);
         CreateDirectoryW(Wide(exact + name + "\\inner").c_str(), nullptr);
      }
      EXPECT_EQ(Delete(path), deleted != nullptr);
      std::vector<std::string> left;
      std::ranges::copy_if(names, std::back_inserter(left), [&](const std::string& name) {
         return Exists(exact + name + "\\inner");
      });
      std::vector<std::string> kept = names;
      std::erase(kept, deleted ? deleted : "");
      EXPECT_EQ(left, kept);
      if (!deleted) {
         EXPECT_THAT(log.Take(),
                     ElementsAre(Line("E1", "Skip deleting '" + path +
                                               "', whose name ends in a dot or a blank")));
      }
   }
}

// Each spelling of these opens the root of a real volume. Should a guard let one through, nothing
// in it may be listed or removed all the same.
TEST_F(FolderDeletion, TheRootOfARealVolumeIsRefusedHoweverItIsSpelled)
{
   std::vector<std::string> touched;
   const Replace listing(__imp_FindFirstFileExW, [&](const wchar_t* pattern, auto...) {
      touched.push_back(Narrow(pattern));
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
   });
   const Replace removal(__imp_RemoveDirectoryW, [&](const wchar_t* folder) {
      touched.push_back(Narrow(folder));
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
   });
   // "C:" opens the drive's current folder, but its listing reads the root; "\" the other way.
   SetEnvironmentVariableW(L"=C:", Wide(tree).c_str());
   for (const std::string root : std::initializer_list<const char*>{
           "C:\\", "c:/", "C:\\\\", "C:", "\\", "/", "C:\\windows\\..", "\\\\?\\C:\\",
           "\\\\?\\c:", "\\\\.\\C:\\", "\\\\.\\C:\\windows\\..\\", "W:\\"}) {
      EXPECT_FALSE(Delete(root));
      EXPECT_THAT(log.Take().back(),
                  Line("E1", "Skip deleting '" + root + "', the root of a volume"));
   }
   SetEnvironmentVariableW(L"=C:", nullptr);
   EXPECT_THAT(touched, IsEmpty());
}

// The folder that a handle stands for, whatever path opened it.
struct FileId {
   explicit FileId(HANDLE file, decltype(&GetFileInformationByHandle) info)
   {
      BY_HANDLE_FILE_INFORMATION data = {};
      known = info(file, &data);
      volume = data.dwVolumeSerialNumber;
      index = (ULONGLONG{data.nFileIndexHigh} << 32) | data.nFileIndexLow;
   }
   bool operator==(const FileId&) const = default;

   bool known;
   DWORD volume;
   ULONGLONG index;
};

// Real folders that a test makes pass for what Wine cannot make: a junction or a symbolic link, the
// root of a volume or a share, or a device path that opens one. Every other folder is as it is.
// One at a time: the replaced calls of a second would call themselves.
class Planted {
public:
   struct Link {
      std::wstring target; // as the file system keeps it
      bool symbolic = false;
      bool relative = false;
      std::wstring security = L"O:SYD:(A;;FA;;;SY)(A;;FR;;;WD)";
   };

   void MakeLink(const std::string& folder, Link link) { links_.emplace_back(Id(folder), link); }
   // finalPath: what GetFinalPathNameByHandleW gives with VOLUME_NAME_NT,
   // "\Device\HarddiskVolume9\" for the root of a volume, within which the folder's path is "\".
   // Empty: it cannot be read.
   void SetFinalPath(const std::string& folder, std::wstring finalPath)
   {
      finals_.emplace_back(Id(folder), std::move(finalPath));
   }
   // An exact path, as the deletion opens it, that opens the folder.
   void Spell(std::wstring path, const std::string& folder)
   {
      spellings_.emplace_back(path, folder);
   }
   void FailAttributes(const std::string& folder) { unreadable_.push_back(Id(folder)); }

private:
   FileId Id(const std::string& folder) const
   {
      const UniqueHandle file(NullIfInvalid(
         realOpen_(Wide(folder).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                   nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)));
      return FileId(file.get(), realInfo_);
   }
   const Link* LinkOf(HANDLE file) const
   {
      const FileId id(file, realInfo_);
      for (const auto& [linkId, link] : links_) {
         if (linkId == id) {
            return &link;
         }
      }
      return nullptr;
   }

   std::vector<std::pair<FileId, Link>> links_;
   std::vector<std::pair<FileId, std::wstring>> finals_;
   std::vector<std::pair<std::wstring, std::string>> spellings_;
   std::vector<FileId> unreadable_;
   decltype(&CreateFileW) realOpen_ = __imp_CreateFileW;
   decltype(&GetFileInformationByHandle) realInfo_ = __imp_GetFileInformationByHandle;

   const Replace open_{
      __imp_CreateFileW, [this](const wchar_t* path, auto... rest) {
         const std::wstring_view opened = WithoutSeparator(path);
         for (const auto& [spelling, folder] : spellings_) {
            if (opened.starts_with(spelling) &&
                (opened.size() == spelling.size() || opened[spelling.size()] == L'\\')) {
               const std::wstring instead =
                  Wide(folder) + std::wstring(opened.substr(spelling.size()));
               return realOpen_(instead.c_str(), rest...);
            }
         }
         return realOpen_(path, rest...);
      }};
   const Replace info_{__imp_GetFileInformationByHandle,
                       [this](HANDLE file, BY_HANDLE_FILE_INFORMATION* info) {
                          const FileId id(file, realInfo_);
                          if (std::ranges::find(unreadable_, id) != unreadable_.end()) {
                             SetLastError(ERROR_ACCESS_DENIED);
                             return FALSE;
                          }
                          const BOOL read = realInfo_(file, info);
                          if (LinkOf(file)) {
                             info->dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
                          }
                          return read;
                       }};
   const Replace reparse_{
      __imp_DeviceIoControl,
      [this, real = __imp_DeviceIoControl](HANDLE file, DWORD code, void* in, DWORD inSize,
                                           void* out, DWORD outSize, DWORD* size,
                                           OVERLAPPED* overlapped) -> BOOL {
         const Link* link = LinkOf(file);
         if (!link || code != FSCTL_GET_REPARSE_POINT) {
            return real(file, code, in, inSize, out, outSize, size, overlapped);
         }
         // The layout of a reparse point's data: tag, length, reserved, the offsets and lengths
         // of the two names, a symbolic link's flags, then the names.
         std::vector<BYTE> data(8);
         const DWORD tag = link->symbolic ? IO_REPARSE_TAG_SYMLINK : IO_REPARSE_TAG_MOUNT_POINT;
         memcpy(data.data(), &tag, sizeof tag);
         const WORD bytes = static_cast<WORD>(link->target.size() * sizeof(wchar_t));
         for (const WORD field : {WORD{0}, bytes, WORD(bytes + 2), WORD{0}}) {
            data.insert(data.end(), {static_cast<BYTE>(field), static_cast<BYTE>(field >> 8)});
         }
         if (link->symbolic) {
            data.insert(data.end(), {BYTE{link->relative}, 0, 0, 0});
         }
         const auto* name = reinterpret_cast<const BYTE*>(link->target.c_str());
         data.insert(data.end(), name, name + bytes + 2);
         const WORD length = static_cast<WORD>(data.size() - 8);
         memcpy(&data[4], &length, sizeof length);
         memcpy(out, data.data(), std::min<size_t>(outSize, data.size()));
         *size = static_cast<DWORD>(data.size());
         return TRUE;
      }};
   const Replace security_{
      __imp_GetSecurityInfo,
      [this, real = __imp_GetSecurityInfo](HANDLE file, SE_OBJECT_TYPE type,
                                           SECURITY_INFORMATION parts, PSID* owner, PSID* group,
                                           PACL* dacl, PACL* sacl, void** descriptor) {
         const Link* link = LinkOf(file);
         if (!link) {
            return real(file, type, parts, owner, group, dacl, sacl, descriptor);
         }
         if (link->security.empty()) {
            return DWORD{ERROR_ACCESS_DENIED};
         }
         *descriptor = DescriptorFromSddl(link->security.c_str()).release();
         BOOL present = FALSE;
         BOOL defaulted = FALSE;
         GetSecurityDescriptorOwner(*descriptor, owner, &defaulted);
         GetSecurityDescriptorDacl(*descriptor, &present, dacl, &defaulted);
         return DWORD{ERROR_SUCCESS};
      }};
   const Replace final_{__imp_GetFinalPathNameByHandleW,
                        [this, real = __imp_GetFinalPathNameByHandleW](
                           HANDLE file, wchar_t* path, DWORD size, DWORD flags) -> DWORD {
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
                                 given = share ? finalPath.substr(11)
                                               : finalPath.substr(finalPath.find(L'\\', 8));
                              }
                              if (given.size() >= size) {
                                 return static_cast<DWORD>(given.size() + 1);
                              }
                              wcscpy(path, given.c_str());
                              return static_cast<DWORD>(given.size());
                           }
                           return real(file, path, size, flags);
                        }};

   static std::wstring_view WithoutSeparator(std::wstring_view path)
   {
      return path.ends_with(L'\\') ? path.substr(0, path.size() - 1) : path;
   }
};

// Wine opens no device path as a folder: each here opens the tree, which then passes for the root
// of a volume or a share, as it would on Windows.
TEST_F(FolderDeletion, TheRootOfAVolumeOrAShareIsRefusedInEveryDeviceSpelling)
{
   const std::string file = dir.AddFile("tree\\file");
   const std::wstring volume = L"\\Device\\HarddiskVolume9\\";
   const std::wstring share = L"\\Device\\Mup\\server\\share";
   const struct {
      std::string path;
      std::wstring opens; // the exact path that the deletion opens the tree by
      std::wstring finalPath;
      bool refused;
   } cases[] = {
      {"\\\\?\\GLOBALROOT\\Device\\Harddisk0\\Partition1\\",
       L"\\\\?\\GLOBALROOT\\Device\\Harddisk0\\Partition1", volume, true},
      {"\\\\.\\GLOBALROOT\\Device\\Harddisk0\\Partition1",
       L"\\\\?\\GLOBALROOT\\Device\\Harddisk0\\Partition1", volume, true},
      {"\\\\?\\GLOBALROOT\\Device\\Mup\\server\\share\\",
       L"\\\\?\\GLOBALROOT\\Device\\Mup\\server\\share", share + L"\\", true},
      {"\\\\?\\GLOBALROOT\\??\\UNC\\server\\share\\", L"\\\\?\\GLOBALROOT\\??\\UNC\\server\\share",
       share, true},
      {"\\\\server\\share", L"\\\\?\\UNC\\server\\share", share, true},
      {"C:\\::$INDEX_ALLOCATION", L"\\\\?\\C:\\::$INDEX_ALLOCATION", volume, true},
      {"C:\\:$I30:$INDEX_ALLOCATION", L"\\\\?\\C:\\:$I30:$INDEX_ALLOCATION", volume, true},
      // Beside them, what a package may give.
      {"\\\\server\\share\\dir", L"\\\\?\\UNC\\server\\share\\dir", share + L"\\dir", false},
      {"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume9\\dir",
       L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume9\\dir", volume + L"dir", false},
   };
   for (const auto& [path, opens, finalPath, refused] : cases) {
      SCOPED_TRACE(path);
      Planted planted;
      planted.Spell(opens, tree);
      planted.SetFinalPath(tree, finalPath);
      EXPECT_FALSE(Delete(path)); // Wine lists nothing by these paths.
      const std::string root = Line("E1", "Skip deleting '" + path + "', the root of a volume");
      const std::string listed = Line("I2", "Failed to find any child files or directories for ");
      if (refused) {
         EXPECT_EQ(log.Take().back(), root);
      } else {
         EXPECT_THAT(log.Take(), Contains(testing::StartsWith(listed + path)));
      }
      EXPECT_TRUE(Exists(file));
   }
}

// A comparison that fails, or a final path that cannot be read, decides nothing.
TEST_F(FolderDeletion, ARootTestThatCannotDecideStopsIt)
{
   const std::string file = dir.AddFile("tree\\file");
   {
      Planted planted;
      planted.SetFinalPath(tree, L"");
      EXPECT_FALSE(Delete(tree));
      EXPECT_THAT(log.Take().back(),
                  WithWinCode(Line("E1", "Cannot read the final path of '" + tree + "'"),
                              ERROR_ACCESS_DENIED));
   }
   const Replace compare(__imp_CompareStringOrdinal, FAIL_WITH(ERROR_INVALID_PARAMETER));
   EXPECT_FALSE(Delete(tree));
   EXPECT_THAT(log.Take().back(),
               WithWinCode(Line("E1", "Cannot read the final path of '" + tree + "'"),
                           ERROR_INVALID_PARAMETER));
   EXPECT_TRUE(Exists(file));
}
// Wine, as Windows, lets the sharing of a handle stop a rename of a folder only when the handle may
// read its contents. Wine's own listing holds the folder too, until it has given its last entry, so
// only a rename tried after that shows whether the deletion still holds the folder.
TEST_F(FolderDeletion, AFolderCannotBeRenamedAwayWhileItIsEmptied)
{
   dir.AddFile("tree\\a");
   dir.AddFile("tree\\sub\\b");
   dir.AddFile("tree\\z");
   std::vector<std::wstring> emptied; // whose listing is open, the innermost last
   std::vector<std::string> refused;
   std::vector<std::string> renamed;
   const auto tryRenames = [&](const char* step) {
      const DWORD error = GetLastError();
      for (const std::wstring& folder : emptied) {
         const std::wstring aside = folder + L"-aside";
         const std::string attempt = step + (" " + Narrow(folder));
         if (MoveFileExW(folder.c_str(), aside.c_str(), 0)) {
            MoveFileExW(aside.c_str(), folder.c_str(), 0);
            renamed.push_back(attempt);
         } else {
            EXPECT_EQ(GetLastError(), DWORD{ERROR_SHARING_VIOLATION}) << attempt;
            refused.push_back(attempt);
         }
      }
      SetLastError(error);
   };
   const Replace open(__imp_CreateFileW, [&, real = __imp_CreateFileW](auto... args) {
      tryRenames("entering");
      return real(args...);
   });
   const Replace first(__imp_FindFirstFileExW,
                       [&, real = __imp_FindFirstFileExW](const wchar_t* pattern, auto... rest) {
                          const HANDLE listing = real(pattern, rest...);
                          if (listing != INVALID_HANDLE_VALUE) {
                             const std::wstring_view folder = pattern;
                             emptied.emplace_back(folder.substr(0, folder.size() - 2));
                          }
                          tryRenames("listing");
                          return listing;
                       });
   const Replace next(__imp_FindNextFileW,
                      [&, real = __imp_FindNextFileW](HANDLE listing, WIN32_FIND_DATAW* entry) {
                         const BOOL found = real(listing, entry);
                         tryRenames(found ? "next" : "last");
                         if (!found) {
                            emptied.pop_back();
                         }
                         return found;
                      });
   const Replace deletion(__imp_DeleteFileW, [&, real = __imp_DeleteFileW](const wchar_t* file) {
      tryRenames("deleting");
      return real(file);
   });

   EXPECT_TRUE(Delete(tree));
   EXPECT_FALSE(Exists(tree));
   EXPECT_THAT(renamed, IsEmpty());
   const std::string sub = tree + "\\sub";
   EXPECT_THAT(refused, IsSupersetOf({"listing " + tree, "next " + tree, "entering " + tree,
                                      "listing " + sub, "deleting " + sub, "last " + sub,
                                      "deleting " + tree, "last " + tree}));
}

// Wine makes no junctions: here a real folder passes for one, with a planted target and security.
class LinkDeletion : public FolderDeletion {
protected:
   std::wstring Target(const std::string& folder) const { return L"\\??\\" + Wide(folder); }
   std::string Exact(const std::string& path) const { return "\\\\?\\" + path; }

   const std::string logs = dir.AddFile("tree\\cache\\logs\\old.log");
   const std::string cache = dir.Path("tree\\cache");
   const std::string elsewhere = dir.AddFile("elsewhere\\logs\\precious");
};

TEST_F(LinkDeletion, AJunctionOnThePathIsFollowedOnlyWhenASystemAccountOwnsItAndNoOtherMayChangeIt)
{
   const std::string trustedInstaller =
      "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
   const std::pair<std::string, bool> cases[] = {
      {"O:SYD:(A;;FA;;;SY)(A;;FR;;;WD)", true},
      {"O:BAD:(A;;FA;;;BA)(A;OICIIO;FA;;;BU)", true},
      {"O:" + trustedInstaller + "D:(A;;FA;;;SY)", true},
      {"O:BUD:(A;;FA;;;SY)", false},
      {"O:S-1-5-21-1-2-3-1001D:(A;;FA;;;SY)", false},
      {"O:SYD:(A;;FA;;;SY)(A;;0x100;;;WD)", false}, // FILE_WRITE_ATTRIBUTES
      {"O:SYD:(A;;FA;;;SY)(A;;WD;;;BU)", false},
      {"O:SYD:(A;;FA;;;SY)(A;;GW;;;WD)", false},
   };
   const std::string target = dir.Path("elsewhere");
   for (const auto& [security, trusted] : cases) {
      SCOPED_TRACE(security);
      Planted links;
      links.MakeLink(cache, {Target(target), false, false, Wide(security)});
      // Through the junction the path leads to elsewhere\logs. Under Wine the names that the
      // deletion then lists and deletes by still lead to the folder itself.
      EXPECT_EQ(Delete(cache + "\\logs"), trusted);
      EXPECT_EQ(Exists(logs), !trusted);
      EXPECT_TRUE(Exists(elsewhere));
      if (!trusted) {
         EXPECT_THAT(log.Take(),
                     ElementsAre("E1: CheckReparsePointOwnedByNonAdmin: This is a reparse point "
                                 "with a non-admin owner.",
                                 Line("E1", "Skip deleting contents of reparse point owned by "
                                            "non-admin"),
                                 Line("E1", "Skip deleting through the untrusted reparse point '" +
                                               Exact(cache) + "'")));
      }
      dir.AddFile("tree\\cache\\logs\\old.log");
   }

   // A trusted junction whose target lacks the rest of the path: there is nothing to delete.
   Planted planted;
   planted.MakeLink(cache, {Target(dir.AddFolder("empty"))});
   EXPECT_TRUE(Delete(cache + "\\logs"));
   EXPECT_TRUE(Exists(logs));
   EXPECT_THAT(log.Take(), ElementsAre(Line("I1", "Path '" + cache + "\\logs' does not exist")));
}

TEST_F(LinkDeletion, AJunctionThatCannotBeExaminedIsNotPassed)
{
   const std::string deeper = cache + "\\logs";
   const struct {
      Planted::Link link;
      bool unreadableAttributes;
      std::vector<std::string> lines;
   } cases[] = {
      {{Target(dir.Path("elsewhere")), false, false, L""},
       false,
       {"E1: CheckReparsePointOwnedByNonAdmin: Couldn't get security descriptor info (5)",
        Line("E1",
             "Failed to perform security check before deleting path '" + Exact(cache) + "'")}},
      {{Target(dir.Path("elsewhere"))},
       true,
       {"E1: CheckReparsePointOwnedByNonAdmin: Unable to get file attributes (5)",
        Line("E1",
             "Failed to perform security check before deleting path '" + Exact(cache) + "'")}},
      // A target that is no path, and one of a link that this code cannot read.
      {{L"volume"},
       false,
       {Line("E1", "Cannot follow the reparse point '" + Exact(cache) + "' (4392)")}},
   };
   for (const auto& [link, unreadableAttributes, lines] : cases) {
      Planted links;
      links.MakeLink(cache, link);
      if (unreadableAttributes) {
         links.FailAttributes(cache);
      }
      EXPECT_FALSE(Delete(deeper));
      EXPECT_TRUE(Exists(logs));
      EXPECT_THAT(log.Take(), testing::ElementsAreArray(lines));
   }
}

TEST_F(LinkDeletion, AChainIsJudgedLinkByLink)
{
   const std::string first = dir.AddFolder("first");
   const std::string second = dir.AddFolder("second");
   dir.AddFile("second\\logs\\a");
   {
      Planted planted;
      planted.MakeLink(cache, {Target(first)});
      planted.MakeLink(first, {L"..\\second", true, true, L"O:BUD:(A;;FA;;;SY)"});
      EXPECT_FALSE(Delete(cache + "\\logs"));
      EXPECT_THAT(
         log.Take().back(),
         Line("E1", "Skip deleting through the untrusted reparse point '" + Exact(first) + "'"));
   }
   {
      // Trusted all the way, the relative link leads from the folder that holds first to second.
      Planted trusted;
      trusted.MakeLink(cache, {Target(first)});
      trusted.MakeLink(first, {L".\\none\\..\\second", true, true});
      trusted.FailAttributes(second + "\\logs");
      EXPECT_FALSE(Delete(cache + "\\logs"));
      EXPECT_THAT(log.Take().back(),
                  Line("E1", "Failed to perform security check before deleting path '" +
                                Exact(second + "\\logs") + "'"));
   }
   {
      // One that leads to itself ends.
      Planted loop;
      loop.MakeLink(cache, {Target(cache)});
      EXPECT_FALSE(Delete(cache + "\\logs"));
      EXPECT_THAT(log.Take().back(),
                  Line("E1", "Cannot follow the reparse point '" + Exact(cache) + "' (1921)"));
   }
   EXPECT_TRUE(Exists(logs));
}

// The folder and what leads to it can be neither renamed nor replaced while the deletion runs.
TEST_F(LinkDeletion, EveryComponentOnThePathIsHeld)
{
   Planted planted;
   planted.MakeLink(cache, {Target(dir.Path("elsewhere"))});
   std::vector<std::string> renamed;
   const Replace removal(__imp_DeleteFileW, [&, real = __imp_DeleteFileW](const wchar_t* file) {
      for (const std::string& folder :
           {dir.Path("tree"), cache, dir.Path("elsewhere"), dir.Path("elsewhere\\logs")}) {
         if (MoveFileExW(Wide(folder).c_str(), Wide(folder + "-aside").c_str(), 0)) {
            MoveFileExW(Wide(folder + "-aside").c_str(), Wide(folder).c_str(), 0);
            renamed.push_back(folder);
         }
      }
      return real(file);
   });
   EXPECT_TRUE(Delete(cache + "\\logs"));
   EXPECT_FALSE(Exists(logs));
   EXPECT_THAT(renamed, IsEmpty());
}

TEST_F(LinkDeletion, InsideTheTreeATrustedJunctionIsEnteredAndAnUntrustedOneStopsIt)
{
   const std::string inner = dir.AddFile("tree\\cache\\inner\\precious");
   {
      Planted trusted;
      trusted.MakeLink(cache, {Target(dir.Path("elsewhere"))});
      EXPECT_TRUE(Delete(tree));
      EXPECT_FALSE(Exists(tree));
      EXPECT_TRUE(Exists(elsewhere));
   }
   dir.AddFile("tree\\cache\\inner\\precious");
   {
      Planted untrusted;
      untrusted.MakeLink(cache,
                         {Target(dir.Path("elsewhere")), false, false, L"O:SYD:(A;;FA;;;WD)"});
      EXPECT_FALSE(Delete(tree));
      EXPECT_TRUE(Exists(inner));
      EXPECT_THAT(log.Take(), IsSupersetOf<std::string>(
                                 {"E1: CheckReparsePointOwnedByNonAdmin: This is a reparse point "
                                  "with a non-admin owner.",
                                  Line("E1", "Skip deleting through the untrusted reparse point '" +
                                                cache + "'")}));
   }
   Planted unreadable;
   unreadable.MakeLink(cache, {Target(dir.Path("elsewhere")), false, false, L""});
   EXPECT_FALSE(Delete(tree));
   EXPECT_TRUE(Exists(inner));
   EXPECT_THAT(log.Take().back(),
               Line("E1", "Failed to perform security check before deleting path '" + cache + "'"));
}

// A volume mounted on a folder is a trusted reparse point whose target is the volume's root.
TEST_F(LinkDeletion, NoFolderThatAVolumeIsMountedOnIsEmptied)
{
   const std::string volume = dir.Path("elsewhere");
   const std::wstring name = L"Volume{00000000-0000-0000-0000-0000000000aa}";
   Planted planted;
   planted.MakeLink(cache, {L"\\??\\" + name + L"\\"});
   planted.Spell(L"\\\\?\\" + name, volume);
   planted.SetFinalPath(volume, L"\\Device\\HarddiskVolume9\\");
   for (const std::string& path : {cache, tree}) {
      EXPECT_FALSE(Delete(path));
      EXPECT_THAT(log.Take().back(), Line("E1", "Skip deleting '" + (path == tree ? cache : path) +
                                                   "', the root of a volume"));
      EXPECT_TRUE(Exists(logs));
      EXPECT_TRUE(Exists(elsewhere));
   }

   // A mounted volume on the way, with the folder in it.
   dir.AddFolder("elsewhere\\logs");
   EXPECT_TRUE(Delete(cache + "\\logs"));
}
} // namespace
