#include "common/fileDeletion.h"

#include <aclapi.h>
#include <winioctl.h>

#include <gmock/gmock.h>

#include "common/folderWalk.h"
#include "lib/misc/handles.h"
#include "tests/support/capturedLog.h"
#include "tests/support/plantedFolders.h"
#include "tests/support/replace.h"
#include "tests/support/runningProgram.h"

DECLARE_IMPORT(CompareStringOrdinal);
DECLARE_IMPORT(GetFileInformationByHandleEx);
DECLARE_IMPORT(MoveFileExW);
DECLARE_IMPORT(NtQueryDirectoryFile);
DECLARE_IMPORT(SetFileInformationByHandle);
DECLARE_IMPORT(Sleep);
DECLARE_IMPORT(_waccess);

namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::IsSupersetOf;
using testing::Not;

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
   SetFileAttributesW(Wide(dir.AddFile("tree\\b%s%n\\read-only")).c_str(), FILE_ATTRIBUTE_READONLY);
   const std::string neighbour = dir.AddFile("tree2\\a");

   EXPECT_TRUE(Delete(tree + "\\"));
   EXPECT_FALSE(Exists(tree));
   EXPECT_TRUE(Exists(neighbour));
   const std::string inner = tree + "\\\\b%s%n";
   EXPECT_THAT(log.Take(), IsSupersetOf({Line("I1", "Opened file object of path '" + inner + "'"),
                                         Line("I2", "Deleting [" + inner + "]")}));
}

// Each entry is opened by its own name relative to its folder, so no path grows too long for
// Windows and no name is shortened. Wine gives no final path for a folder whose own path is longer
// than MAX_PATH, and none is needed below the folder that is emptied.
TEST_F(FolderDeletion, NamesEndingInADotOrABlankAndTreesDeeperThanMaxPathGoWhole)
{
   const std::string exact = "\\\\?\\" + tree;
   std::string deep = exact;
   for (const char* name : {"x", "x ", "x.", "x..", "x. "}) {
      ASSERT_TRUE(CreateDirectoryW(Wide(exact + "\\" + name).c_str(), nullptr));
      ASSERT_TRUE(CreateDirectoryW(Wide(exact + "\\" + name + "\\inner.").c_str(), nullptr));
   }
   while (deep.size() < 3 * MAX_PATH) {
      deep += "\\a folder of fifty units that makes a deep tree end";
      ASSERT_TRUE(CreateDirectoryW(Wide(deep).c_str(), nullptr));
   }
   const std::string file = deep + "\\file ";
   ASSERT_TRUE(
      UniqueHandle(NullIfInvalid(CreateFileW(Wide(file).c_str(), GENERIC_WRITE, 0, nullptr,
                                             CREATE_NEW, FILE_ATTRIBUTE_READONLY, nullptr))));

   EXPECT_TRUE(Delete(tree));
   EXPECT_FALSE(Exists(exact));
}

// The same holds for a file, whose path the runtime's test by name would not take.
TEST_F(FolderDeletion, AFileDeeperThanMaxPathIsDeletedByItsPathAsGiven)
{
   std::string deep = tree;
   while (deep.size() < 2 * MAX_PATH) {
      deep += "\\a folder of fifty units that makes a deep tree end";
      ASSERT_TRUE(CreateDirectoryW(Wide("\\\\?\\" + deep).c_str(), nullptr));
   }
   const std::string file = deep + "\\file";
   ASSERT_TRUE(UniqueHandle(
      NullIfInvalid(CreateFileW(Wide("\\\\?\\" + file).c_str(), GENERIC_WRITE, 0, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_READONLY, nullptr))));
   // Windows' runtime, unlike Wine's, takes no path of MAX_PATH or more without \\?\.
   const Replace shortPathsOnly(
      __imp__waccess, [real = __imp__waccess](const wchar_t* path, int mode) {
         if (wcslen(path) >= MAX_PATH && wcsncmp(path, L"\\\\?\\", 4) != 0) {
            errno = ENOENT;
            return -1;
         }
         return real(path, mode);
      });
   log.Take();
   EXPECT_TRUE(Util_DeleteFileW(Wide(file), 0, FALSE));
   EXPECT_THAT(log.Take().back(), "I1: Util_DeleteFileW: Deleted file " + file);
   EXPECT_FALSE(Util_DeleteFileW(Wide(file), -1, FALSE));
   EXPECT_THAT(log.Take().back(), "I2: Util_DeleteFileW: Already removed: " + file);
   EXPECT_TRUE(Delete(tree));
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
      {file + "\\a", TRUE, Line("I1", "Path '" + file + "\\a' does not exist")},
      {tree + "\\*", FALSE, Line("E1", "Failed to open path '\\\\?\\" + tree + "\\*' (123)")},
      {file, FALSE, Line("E1", "Failed to open path '\\\\?\\" + file + "' (267)")},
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

// What an empty property leaves of "[INSTALLDIR]logs" would be resolved against the installer's
// current folder, which for a deferred action on Windows is the system's own.
TEST_F(FolderDeletion, APathThatIsNotFullyQualifiedIsRefusedForFilesAndFoldersAlike)
{
   const std::string file = dir.AddFile("logs\\old.log");
   wchar_t current[MAX_PATH];
   GetCurrentDirectoryW(MAX_PATH, current);
   ASSERT_TRUE(SetCurrentDirectoryW(Wide(dir.Path()).c_str()));
   SetEnvironmentVariableW(L"=C:", Wide(dir.Path()).c_str());
   for (const std::string& logs :
        {std::string("logs"), dir.Path("logs").substr(2), std::string("C:logs"),
         std::string(".\\logs"),
         std::string("..\\") + dir.Path().substr(dir.Path().rfind('\\') + 1) + "\\logs"}) {
      SCOPED_TRACE(logs);
      EXPECT_FALSE(Delete(logs));
      EXPECT_THAT(log.Take(), ElementsAre(Line("E1", "Skip deleting '" + logs +
                                                        "', a path that is not fully qualified")));
      EXPECT_FALSE(Util_DeleteFileW(Wide(logs + "\\old.log"), 0, FALSE));
      EXPECT_THAT(log.Take(), ElementsAre("I2: Util_DeleteFileW: Deleting " + logs + "\\old.log",
                                          "E1: Util_DeleteFileW: Skip deleting '" + logs +
                                             "\\old.log', a path that is not fully qualified"));
      EXPECT_TRUE(Exists(file));
   }
   SetCurrentDirectoryW(current);
   SetEnvironmentVariableW(L"=C:", nullptr);

   EXPECT_TRUE(Util_DeleteFileW(Wide(file), 0, FALSE));
   EXPECT_TRUE(Delete(dir.Path("logs")));
   EXPECT_FALSE(Exists(dir.Path("logs")));
}

TEST_F(FolderDeletion, TheFlagsLimitWhatGoes)
{
   const std::string file = dir.AddFile("tree\\file");
   const std::string folder = dir.AddFolder("tree\\a");
   EXPECT_FALSE(Delete(tree, kDeleteFiles));
   EXPECT_TRUE(Exists(folder));

   // What stays is named, so that the author finds it.
   EXPECT_FALSE(Delete(tree, kDeleteSubdirectories));
   EXPECT_FALSE(Exists(folder));
   EXPECT_TRUE(Exists(file));
   const std::vector<std::string> lines = log.Take();
   ASSERT_GE(lines.size(), 2u);
   EXPECT_THAT(lines[lines.size() - 2],
               WithWinCode(Line("E1", "Failed to remove directory"), ERROR_DIR_NOT_EMPTY));
   EXPECT_THAT(lines.back(),
               WithWinCode(Line("E1", "Left in the directory: " + file), ERROR_DIR_NOT_EMPTY));

   EXPECT_TRUE(Delete(tree, kDeleteFiles));
}

// A folder's files go before the folders in it.
TEST_F(FolderDeletion, AFileThatStaysStopsItButOneThatVanishedDoesNot)
{
   UniqueHandle lock = Lock(dir.AddFile("tree\\z\\locked"));
   const std::string later = dir.AddFile("tree\\z\\a\\later");
   EXPECT_FALSE(Delete(tree));
   EXPECT_TRUE(Exists(later));
   EXPECT_THAT(log.Take().back(),
               WithWinCode(Line("E1", "Failed to delete file " + tree + "\\z\\locked"),
                           ERROR_SHARING_VIOLATION));

   lock.reset();
   const Replace overtaken(__imp_NtCreateFile, [&, real = __imp_NtCreateFile](
                                                  HANDLE* file, ACCESS_MASK access,
                                                  OBJECT_ATTRIBUTES* attributes, auto... rest) {
      if (std::wstring_view(attributes->ObjectName->Buffer,
                            attributes->ObjectName->Length / sizeof(wchar_t)) == L"later") {
         DeleteFileW(Wide(later).c_str());
      }
      return real(file, access, attributes, rest...);
   });
   EXPECT_TRUE(Delete(tree));
}

// Windows drops a final dot or blank from the last name of a path without the \\?\ prefix, and
// the deletion takes the folder that Windows opens for the path; the prefix keeps every name.
TEST_F(FolderDeletion, EverySpellingTakesTheFolderThatWindowsOpensForIt)
{
   const std::string exact = "\\\\?\\" + tree + "\\";
   const std::vector<std::string> names = {"x", "x ", "x.", "x..", "x. "};
   const std::pair<std::string, const char*> cases[] = {
      {tree + "\\x ", "x"},   {tree + "\\x..", "x"},
      {tree + "\\x. ", "x"},  {tree + "\\x .", "x"},
      {tree + "\\x.", "x"},   {tree + "\\x.\\", "x"},
      {tree + "/x /", "x "},  {tree + "\\x. \\", "x. "},
      {exact + "x ", "x "},   {exact + "x.", "x."},
      {exact + "x..", "x.."}, {exact + "x. \\", "x. "},
      {exact + "x\\\\", "x"}, {"\\\\.\\" + tree + "\\x", "x"},
   };
   for (const auto& [path, deleted] : cases) {
      SCOPED_TRACE(path);
      for (const std::string& name : names) {
         CreateDirectoryW(Wide(exact + name).c_str(), nullptr);
         CreateDirectoryW(Wide(exact + name + "\\inner").c_str(), nullptr);
      }
      EXPECT_TRUE(Delete(path));
      std::vector<std::string> left;
      std::ranges::copy_if(names, std::back_inserter(left),
                           [&](const std::string& name) { return Exists(exact + name); });
      std::vector<std::string> kept = names;
      std::erase(kept, deleted);
      EXPECT_EQ(left, kept);
   }
}

// Each spelling of these opens the root of a real volume. Should a guard let one through, nothing
// in it may be opened all the same.
TEST_F(FolderDeletion, TheRootOfARealVolumeIsRefusedHoweverItIsSpelled)
{
   std::vector<std::string> opened;
   const Replace open(__imp_NtCreateFile, [&](HANDLE*, ACCESS_MASK, OBJECT_ATTRIBUTES* attributes,
                                              auto...) {
      opened.push_back(Narrow(std::wstring_view(attributes->ObjectName->Buffer,
                                                attributes->ObjectName->Length / sizeof(wchar_t))));
      return kAccessDenied;
   });
   // "C:" opens the drive's current folder, but its listing reads the root; "\" the other way.
   SetEnvironmentVariableW(L"=C:", Wide(tree).c_str());
   for (const std::string root : std::initializer_list<const char*>{
           "C:\\", "c:/", "C:\\\\", "C:", "\\", "/", "C:\\windows\\..", "\\\\?\\C:\\",
           "\\\\?\\c:", "\\\\.\\C:\\", "\\\\.\\C:\\windows\\..\\", "W:\\", "\\\\server\\share\\",
           "\\\\?\\UNC\\server\\share", "//./unc/server/share/"}) {
      EXPECT_FALSE(Delete(root));
      EXPECT_THAT(log.Take().back(),
                  Line("E1", "Skip deleting '" + root + "', the root of a volume"));
   }
   SetEnvironmentVariableW(L"=C:", nullptr);
   EXPECT_THAT(opened, IsEmpty());
}

// A drive made by subst from a folder has a final path that is no root: only its spelling tells.
TEST_F(FolderDeletion, TheRootOfADriveMadeOfAFolderIsRefusedByItsSpelling)
{
   const std::string file = dir.AddFile("tree\\file");
   const std::string sub = dir.AddFile("tree\\sub\\file");
   Planted planted;
   planted.Spell(L"\\\\?\\R:", tree);
   planted.SetFinalPath(tree, L"\\Device\\HarddiskVolume9\\folder");
   planted.Spell(L"\\\\?\\GLOBALROOT\\??\\R:", tree);
   // The object manager's names for the drive reach it as plain spellings do.
   for (const std::string root :
        {"R:\\", "R:", "\\\\?\\R:\\", "\\\\.\\R:", "\\\\?\\GLOBALROOT\\??\\R:\\",
         "\\\\?\\GLOBALROOT\\GLOBAL??\\R:", "\\\\?\\GLOBALROOT\\DosDevices\\R:\\",
         "\\\\.\\GLOBALROOT\\??\\R:\\", "\\\\?\\Global\\R:\\",
         "\\\\?\\globalroot\\global??\\GLOBAL\\R:",
         "\\\\?\\GLOBALROOT\\Sessions\\0\\DosDevices\\00000000-000003e7\\R:\\",
         "\\\\?\\GLOBALROOT\\??\\GLOBALROOT\\??\\R:"}) {
      EXPECT_FALSE(Delete(root));
      EXPECT_THAT(log.Take().back(),
                  Line("E1", "Skip deleting '" + root + "', the root of a volume"));
   }
   EXPECT_TRUE(Exists(file));
   EXPECT_TRUE(Delete("R:\\sub"));
   EXPECT_FALSE(Exists(sub));
   dir.AddFile("tree\\sub\\file");
   EXPECT_TRUE(Delete("\\\\?\\GLOBALROOT\\??\\R:\\sub"));
   EXPECT_FALSE(Exists(sub));
   EXPECT_TRUE(Exists(file));
}

// Wine opens no device path as a folder: each here opens the tree, which then passes for the root
// of a volume or a share, as it would on Windows.
TEST_F(FolderDeletion, TheRootOfAVolumeOrAShareIsRefusedInEveryDeviceSpelling)
{
   const std::wstring volume = L"\\Device\\HarddiskVolume9\\";
   const std::wstring share = L"\\Device\\Mup\\server\\share";
   const struct {
      std::string path;
      std::wstring opens; // the exact path that opens the tree, or the folder that holds it
      std::wstring finalPath;
      bool refused;
      bool opensParent = false;
   } cases[] = {
      {"\\\\?\\GLOBALROOT\\Device\\Harddisk0\\Partition1\\",
       L"\\\\?\\GLOBALROOT\\Device\\Harddisk0\\Partition1", volume, true},
      {"\\\\.\\GLOBALROOT\\Device\\Harddisk0\\Partition1",
       L"\\\\?\\GLOBALROOT\\Device\\Harddisk0\\Partition1", volume, true},
      {"\\\\?\\GLOBALROOT\\Device\\Mup\\server\\share\\",
       L"\\\\?\\GLOBALROOT\\Device\\Mup\\server\\share", share + L"\\", true},
      {"\\\\?\\GLOBALROOT\\??\\UNC\\server\\share\\", L"\\\\?\\GLOBALROOT\\??\\UNC\\server\\share",
       share, true},
      {"C:\\::$INDEX_ALLOCATION", L"\\\\?\\C:\\::$INDEX_ALLOCATION", volume, true},
      {"C:\\:$I30:$INDEX_ALLOCATION", L"\\\\?\\C:\\:$I30:$INDEX_ALLOCATION", volume, true},
      // Beside them, what a package may give.
      {"\\\\server\\share\\tree", L"\\\\?\\UNC\\server\\share", share + L"\\tree", false, true},
      {"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume9\\dir",
       L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume9\\dir", volume + L"dir", false},
   };
   for (const auto& [path, opens, finalPath, refused, opensParent] : cases) {
      SCOPED_TRACE(path);
      const std::string file = dir.AddFile("tree\\file");
      Planted planted;
      planted.Spell(opens, opensParent ? dir.Path() : tree);
      planted.SetFinalPath(tree, finalPath);
      EXPECT_EQ(Delete(path), !refused);
      if (refused) {
         EXPECT_EQ(log.Take().back(),
                   Line("E1", "Skip deleting '" + path + "', the root of a volume"));
      }
      EXPECT_EQ(Exists(file), refused);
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

std::wstring FinalPathOf(HANDLE file)
{
   wchar_t path[MAX_PATH] = {};
   GetFinalPathNameByHandleW(file, path, MAX_PATH, VOLUME_NAME_DOS);
   return path;
}

// Wine, as Windows, lets the sharing of a handle stop a rename of a folder only when the handle may
// reach its contents.
TEST_F(FolderDeletion, AFolderCannotBeRenamedAwayWhileItIsEmptied)
{
   dir.AddFile("tree\\a");
   dir.AddFile("tree\\sub\\b");
   dir.AddFile("tree\\z");
   std::vector<std::wstring> emptied; // whose listing has begun
   std::vector<std::string> refused;
   std::vector<std::string> renamed;
   const auto tryRenames = [&](const char* step) {
      const DWORD error = GetLastError();
      for (const std::wstring& folder : emptied) {
         const std::wstring aside = folder + L"-aside";
         const std::string attempt = step + (" " + Narrow(folder.substr(4)));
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
   const Replace open(__imp_NtCreateFile, [&, real = __imp_NtCreateFile](auto... args) {
      tryRenames("entering");
      return real(args...);
   });
   const Replace listing(__imp_NtQueryDirectoryFile,
                         [&, real = __imp_NtQueryDirectoryFile](HANDLE file, auto... rest) {
                            if (std::ranges::find(emptied, FinalPathOf(file)) == emptied.end()) {
                               emptied.push_back(FinalPathOf(file));
                            }
                            tryRenames("listing");
                            return real(file, rest...);
                         });
   const Replace deletion(__imp_SetFileInformationByHandle,
                          [&, real = __imp_SetFileInformationByHandle](
                             HANDLE file, FILE_INFO_BY_HANDLE_CLASS type, void* data, DWORD size) {
                             tryRenames("deleting");
                             std::erase(emptied, FinalPathOf(file));
                             return real(file, type, data, size);
                          });

   EXPECT_TRUE(Delete(tree));
   EXPECT_FALSE(Exists(tree));
   EXPECT_THAT(renamed, IsEmpty());
   const std::string sub = tree + "\\sub";
   EXPECT_THAT(refused, IsSupersetOf({"listing " + tree, "entering " + tree, "listing " + sub,
                                      "deleting " + sub, "deleting " + tree}));
}

// Every program holds its current folder without sharing its deletion. Such a folder is emptied
// all the same, through a handle that keeps it from being renamed away, and only its removal fails.
TEST_F(FolderDeletion, AFolderThatAnotherProgramWorksInIsEmptiedAndOnlyItsRemovalFails)
{
   for (const std::string& held : {tree, tree + "\\sub"}) {
      SCOPED_TRACE(held);
      for (const char* name : {"a", "sub\\b", "sub\\c\\d"}) {
         dir.AddFile(std::string("tree\\") + name);
      }
      {
         const IdleProgram program("qlidle.exe", std::string(), held);
         EXPECT_FALSE(Delete(tree));
         EXPECT_THAT(log.Take().back(), WithWinCode(Line("E1", "Failed to remove directory"),
                                                    ERROR_SHARING_VIOLATION));
         EXPECT_FALSE(Exists(tree + "\\a"));
         EXPECT_FALSE(Exists(tree + "\\sub\\b"));
         EXPECT_FALSE(Exists(tree + "\\sub\\c"));
         EXPECT_TRUE(Exists(held));
      }
      EXPECT_TRUE(Delete(tree));
      EXPECT_FALSE(Exists(tree));
   }
}

// Relative opens nest a tree deeper than any path can name. What lies there stays, named by its
// depth below the folder, and so do the folders above it; the rest of the tree goes on. Wine opens
// no folder whose own path is longer than Linux allows, so the deepest folder here lists one entry
// more, with a name that no path can hold below it.
TEST_F(FolderDeletion, WhatLiesDeeperThanAPathCanNameStaysAndTheRestGoes)
{
   const std::wstring name(250, L'n');
   constexpr int kLevels = 8;
   std::string deepest = tree;
   UniqueHandle folder(NullIfInvalid(
      CreateFileW(Wide(tree).c_str(), FILE_TRAVERSE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)));
   for (int level = 0; level < kLevels; level++) {
      folder.reset(MakeBelow(folder.get(), name, true));
      deepest += "\\" + Narrow(name);
   }
   for (const std::string& path : {tree + "\\a", tree + "\\z", deepest + "\\a"}) {
      ASSERT_TRUE(UniqueHandle(NullIfInvalid(CreateFileW(
         Wide("\\\\?\\" + path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr))));
   }
   const FileId deepestId(folder.get(), &GetFileInformationByHandle);
   folder.reset();
   const std::wstring tooDeep(UNICODE_STRING_MAX_CHARS - deepest.size(), L'x');
   const Replace listing(__imp_NtQueryDirectoryFile, [&, real = __imp_NtQueryDirectoryFile](
                                                        HANDLE file, HANDLE event,
                                                        PIO_APC_ROUTINE apc, void* context,
                                                        IO_STATUS_BLOCK* io, void* data, ULONG size,
                                                        FILE_INFORMATION_CLASS type, BOOLEAN single,
                                                        UNICODE_STRING* pattern, BOOLEAN restart) {
      if (!restart || FileId(file, &GetFileInformationByHandle) != deepestId) {
         return real(file, event, apc, context, io, data, size, type, single, pattern, restart);
      }
      auto* entry = static_cast<FILE_FULL_DIR_INFO*>(data);
      *entry = {};
      entry->FileAttributes = FILE_ATTRIBUTE_DIRECTORY;
      entry->FileNameLength = static_cast<ULONG>(tooDeep.size() * sizeof(wchar_t));
      memcpy(entry->FileName, tooDeep.data(), entry->FileNameLength);
      io->Information = offsetof(FILE_FULL_DIR_INFO, FileName) + entry->FileNameLength;
      return NTSTATUS{0};
   });

   EXPECT_FALSE(Delete(tree));
   const std::vector<std::string> lines = log.Take();
   EXPECT_THAT(lines,
               Contains(testing::StartsWith(
                  Line("E1", "Leave an entry " + std::to_string(kLevels + 1) + " levels below '" +
                                tree + "', whose path would be longer than Windows allows: xxx"))));
   EXPECT_THAT(
      lines, Contains(WithWinCode(Line("E1", "Failed to remove directory"), ERROR_DIR_NOT_EMPTY)));
   for (const std::string& path : {tree + "\\a", tree + "\\z", deepest + "\\a"}) {
      EXPECT_FALSE(Exists("\\\\?\\" + path)) << path.substr(0, 80);
   }
   EXPECT_TRUE(Exists("\\\\?\\" + deepest));
}

// Wine makes no junctions: here a real folder passes for one, with a planted target and security.
class LinkDeletion : public FolderDeletion {
protected:
   std::wstring Target(const std::string& folder) const { return L"\\??\\" + Wide(folder); }
   std::string Exact(const std::string& path) const { return "\\\\?\\" + path; }
   std::vector<std::string> UntrustedLines(const std::string& link, const char* who = nullptr) const
   {
      const std::string prefix = std::string(who ? who : "Util_SafeDeleteDirectoryW") + ": ";
      return {
         "E1: CheckReparsePointOwnedByNonAdmin: This is a reparse point with a non-admin owner.",
         "E1: " + prefix + "Skip deleting contents of reparse point owned by non-admin",
         "E1: " + prefix + "Skip deleting through the untrusted reparse point '" + link + "'"};
   }

   const std::string logs = dir.AddFile("tree\\cache\\logs\\old.log");
   const std::string cache = dir.Path("tree\\cache");
   const std::string elsewhere = dir.AddFile("elsewhere\\logs\\precious");
};

// Through a trusted junction the path leads to elsewhere\logs, which goes; tree\cache\logs, which
// the name of the junction's own folder reaches under Wine, stays.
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
      // Each right that lets another account repoint the junction.
      {"O:SYD:(A;;FA;;;SY)(A;;0x2;;;WD)", false},   // FILE_WRITE_DATA
      {"O:SYD:(A;;FA;;;SY)(A;;0x4;;;WD)", false},   // FILE_APPEND_DATA
      {"O:SYD:(A;;FA;;;SY)(A;;0x10;;;WD)", false},  // FILE_WRITE_EA
      {"O:SYD:(A;;FA;;;SY)(A;;0x100;;;WD)", false}, // FILE_WRITE_ATTRIBUTES
      {"O:SYD:(A;;FA;;;SY)(A;;WD;;;BU)", false},
      {"O:SYD:(A;;FA;;;SY)(A;;WO;;;BU)", false},
      {"O:SYD:(A;;FA;;;SY)(A;;GW;;;WD)", false},
      {"O:SYD:(A;;FA;;;SY)(A;;GA;;;WD)", false},
   };
   const std::string target = dir.Path("elsewhere");
   for (const auto& [security, trusted] : cases) {
      SCOPED_TRACE(security);
      Planted links;
      links.MakeLink(cache, {Target(target), false, false, Wide(security)});
      EXPECT_EQ(Delete(cache + "\\logs"), trusted);
      EXPECT_EQ(Exists(elsewhere), !trusted);
      EXPECT_TRUE(Exists(logs));
      if (!trusted) {
         EXPECT_THAT(log.Take(), testing::ElementsAreArray(UntrustedLines(Exact(cache))));
      }
      dir.AddFile("elsewhere\\logs\\precious");
   }

   // A trusted junction whose target lacks the rest of the path: there is nothing to delete.
   Planted planted;
   planted.MakeLink(cache, {Target(dir.AddFolder("empty"))});
   EXPECT_TRUE(Delete(cache + "\\logs"));
   EXPECT_TRUE(Exists(logs));
   EXPECT_THAT(log.Take(), ElementsAre(Line("I1", "Path '" + cache + "\\logs' does not exist")));
}

// As C:\Documents and Settings denies listing to everyone: a folder on the way is only passed.
TEST_F(LinkDeletion, AFolderThatMayBePassedButNotListedIsPassed)
{
   {
      Planted planted;
      planted.DenyListing(tree);
      EXPECT_TRUE(Delete(cache + "\\logs"));
      EXPECT_FALSE(Exists(logs));
      EXPECT_FALSE(Delete(tree));
      EXPECT_THAT(log.Take().back(), Line("E1", "Failed to open path '" + Exact(tree) + "' (5)"));
      EXPECT_TRUE(Exists(cache));
   }
   Planted junction;
   junction.MakeLink(cache, {Target(dir.Path("elsewhere"))});
   junction.DenyListing(cache);
   EXPECT_TRUE(Delete(cache + "\\logs"));
   EXPECT_FALSE(Exists(elsewhere));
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
      EXPECT_TRUE(Exists(elsewhere));
      EXPECT_THAT(log.Take(), testing::ElementsAreArray(lines));
   }
}

// The server resolves a junction on a share, and this machine an absolute symbolic link there:
// either reaches what the share's owner chose. A relative link stays within the share.
TEST_F(LinkDeletion, OnANetworkShareOnlyARelativeLinkIsFollowed)
{
   const struct {
      Planted::Link link;
      const char* kind; // nullptr when followed
      const char* reason;
   } cases[] = {
      {{Target(dir.Path("elsewhere"))}, "junction", "which its server resolves"},
      {{Target(dir.Path("elsewhere")), true}, "symbolic link", "which leads to an absolute path"},
      {{L"..\\elsewhere", true, true}, nullptr, nullptr},
   };
   for (const auto& [link, kind, reason] : cases) {
      SCOPED_TRACE(Narrow(link.target));
      Planted planted;
      planted.MakeLink(cache, link);
      planted.MakeRemote(cache);
      EXPECT_EQ(Delete(cache + "\\logs"), kind == nullptr);
      EXPECT_EQ(Exists(elsewhere), kind != nullptr);
      EXPECT_TRUE(Exists(logs));
      if (kind) {
         EXPECT_THAT(log.Take(),
                     ElementsAre(Line("E1", "Skip following the " + std::string(kind) + " '" +
                                               Exact(cache) + "' on a network share, " + reason)));
      }
      dir.AddFile("elsewhere\\logs\\precious");
   }
}

// As Windows reads a relative target: from the link's folder, or from the root of the link's
// volume when it begins with a separator.
TEST_F(LinkDeletion, ARelativeTargetIsReadFromTheLinksFolderOrFromTheRootOfItsVolume)
{
   const std::string target = dir.Path("elsewhere");
   ASSERT_EQ(target[1], ':');
   for (const std::wstring& relative : {std::wstring(L"..\\elsewhere"), Wide(target.substr(2))}) {
      SCOPED_TRACE(Narrow(relative));
      Planted planted;
      planted.MakeLink(cache, {relative, true, true});
      EXPECT_TRUE(Delete(cache + "\\logs"));
      EXPECT_FALSE(Exists(elsewhere));
      EXPECT_TRUE(Exists(logs));
      dir.AddFile("elsewhere\\logs\\precious");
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
   EXPECT_TRUE(Exists(second + "\\logs\\a"));
}

// The folder and what leads to it can be neither renamed nor replaced while the deletion runs.
TEST_F(LinkDeletion, EveryComponentOnThePathIsHeld)
{
   Planted planted;
   planted.MakeLink(cache, {Target(dir.Path("elsewhere"))});
   std::vector<std::string> renamed;
   const Replace deletion(
      __imp_SetFileInformationByHandle, [&, real = __imp_SetFileInformationByHandle](auto... args) {
         for (const std::string& folder :
              {tree, cache, dir.Path("elsewhere"), dir.Path("elsewhere\\logs")}) {
            if (MoveFileExW(Wide(folder).c_str(), Wide(folder + "-aside").c_str(), 0)) {
               MoveFileExW(Wide(folder + "-aside").c_str(), Wide(folder).c_str(), 0);
               renamed.push_back(folder);
            }
         }
         return real(args...);
      });
   EXPECT_TRUE(Delete(cache + "\\logs"));
   EXPECT_FALSE(Exists(elsewhere));
   EXPECT_THAT(renamed, IsEmpty());
}

// The owner of a folder may empty it and make it a junction once the deletion has opened it; here
// that happens at the moment of its listing. What is listed and deleted is the folder itself.
TEST_F(LinkDeletion, AFolderMadeAJunctionAfterItWasOpenedIsEmptiedAsItself)
{
   Planted planted;
   const FileId folder = planted.Id(cache);
   bool swapped = false;
   const Replace listing(__imp_NtQueryDirectoryFile,
                         [&, real = __imp_NtQueryDirectoryFile](HANDLE file, auto... rest) {
                            if (!swapped && FileId(file, &GetFileInformationByHandle) == folder) {
                               planted.MakeLink(cache, {Target(dir.Path("elsewhere"))});
                               swapped = true;
                            }
                            return real(file, rest...);
                         });
   EXPECT_TRUE(Delete(tree));
   EXPECT_TRUE(swapped);
   EXPECT_FALSE(Exists(tree));
   EXPECT_TRUE(Exists(elsewhere));
}

TEST_F(LinkDeletion, InsideTheTreeATrustedJunctionIsEnteredAndAnUntrustedOneStopsIt)
{
   // A junction is an empty folder of its own; what it leads to is emptied, and stays.
   const std::string link = dir.AddFolder("tree\\link");
   const std::string inner = dir.AddFile("tree\\inner\\precious");
   {
      Planted trusted;
      trusted.MakeLink(link, {Target(dir.Path("elsewhere"))});
      EXPECT_TRUE(Delete(tree));
      EXPECT_FALSE(Exists(tree));
      EXPECT_FALSE(Exists(elsewhere));
      EXPECT_TRUE(Exists(dir.Path("elsewhere")));
   }
   dir.AddFolder("tree\\link");
   dir.AddFile("tree\\inner\\precious");
   dir.AddFile("elsewhere\\logs\\precious");
   {
      Planted untrusted;
      untrusted.MakeLink(link,
                         {Target(dir.Path("elsewhere")), false, false, L"O:SYD:(A;;FA;;;WD)"});
      EXPECT_FALSE(Delete(tree));
      EXPECT_TRUE(Exists(elsewhere));
      EXPECT_THAT(log.Take(), IsSupersetOf(UntrustedLines(link)));
   }
   Planted unreadable;
   unreadable.MakeLink(link, {Target(dir.Path("elsewhere")), false, false, L""});
   EXPECT_FALSE(Delete(tree));
   EXPECT_TRUE(Exists(elsewhere));
   EXPECT_THAT(log.Take().back(),
               Line("E1", "Failed to perform security check before deleting path '" + link + "'"));
}

// Cloud files, projected folders, container layers and compressed or deduplicated files carry
// reparse points that name nothing else, and Windows opens them as themselves. Wherever they stand
// and whoever owns them, they are passed, emptied and deleted like any folder or file.
TEST_F(LinkDeletion, AReparsePointThatNamesNothingElseIsAFolderOrFileOfItsOwn)
{
   const std::wstring user = L"O:S-1-5-21-1-2-3-1001D:(A;;FA;;;WD)";
   for (const DWORD tag : {IO_REPARSE_TAG_CLOUD_7, IO_REPARSE_TAG_PROJFS, IO_REPARSE_TAG_WCI_1,
                           IO_REPARSE_TAG_WOF, IO_REPARSE_TAG_DEDUP, IO_REPARSE_TAG_APPEXECLINK}) {
      SCOPED_TRACE(tag);
      const std::string settings = dir.AddFile("tree\\cache\\settings.ini");
      const std::string old = dir.AddFile("tree\\cache\\logs\\old.log");
      const std::string inner = dir.AddFile("tree\\cache\\inner\\file");
      Planted planted;
      for (const std::string& path :
           {cache, settings, cache + "\\logs", cache + "\\inner", inner}) {
         planted.MakeReparsePoint(path, tag, user);
      }
      log.Take();
      EXPECT_TRUE(Util_DeleteFileW(Wide(settings), 0, FALSE)); // a file, and a folder on the way
      EXPECT_FALSE(Exists(settings));
      EXPECT_TRUE(Delete(cache + "\\logs")); // the folder named
      EXPECT_FALSE(Exists(old));
      EXPECT_TRUE(Delete(tree)); // inside a tree
      EXPECT_FALSE(Exists(tree));
      EXPECT_TRUE(Exists(elsewhere));
   }
}

// A link's target is read from its reparse point. One of a kind that cannot be read, such as a
// global link, is still judged by its owner, and stops the deletion wherever it stands.
TEST_F(LinkDeletion, ALinkOfAKindThatCannotBeReadStopsIt)
{
   for (const std::string& named : {tree, cache, cache + "\\logs"}) {
      for (const bool trusted : {true, false}) {
         SCOPED_TRACE(named + (trusted ? ", trusted" : ", untrusted"));
         Planted planted;
         planted.MakeReparsePoint(cache, IO_REPARSE_TAG_GLOBAL_REPARSE,
                                  trusted ? L"O:SYD:(A;;FA;;;SY)" : L"O:BUD:(A;;FA;;;WD)");
         EXPECT_FALSE(Delete(named));
         EXPECT_TRUE(Exists(logs));
         const std::vector<std::string> lines = log.Take();
         if (trusted) {
            EXPECT_EQ(lines.back(),
                      Line("E1", "Cannot follow the reparse point '" + Exact(cache) + "' (" +
                                    std::to_string(ERROR_REPARSE_TAG_INVALID) + ")"));
         } else {
            EXPECT_THAT(lines, IsSupersetOf(UntrustedLines(named == tree ? cache : Exact(cache))));
         }
      }
   }
}

// A trusted link may lead to a folder of the same tree, or pass through the folders that the
// deletion holds, which cannot be opened again while they are held: the walk passes those through
// the deletion's own handles. A link back to a folder that is being emptied is a ring.
TEST_F(LinkDeletion, ALinkBackIntoTheTreeIsFollowedUnlessItLeadsToAFolderBeingEmptied)
{
   // Each target is listed after its link, so that the link finds it.
   const struct {
      const char* link;
      std::string target;
      bool followed;
   } cases[] = {
      {"tree\\link", tree + "\\z", true},
      {"tree\\a\\link", tree + "\\a\\z", true},
      {"tree\\a\\link", tree, false},
      {"tree\\a\\link", tree + "\\a", false},
   };
   for (const auto& [name, target, followed] : cases) {
      SCOPED_TRACE(name + (" -> " + target));
      const std::string link = dir.AddFolder(name);
      dir.AddFile("tree\\z\\file");
      dir.AddFile("tree\\a\\z\\file");
      Planted planted;
      planted.MakeLink(link, {Target(target)});
      EXPECT_EQ(Delete(tree), followed);
      EXPECT_EQ(Exists(tree), !followed);
      EXPECT_TRUE(Exists(elsewhere));
      const std::vector<std::string> lines = log.Take();
      if (followed) {
         EXPECT_THAT(lines, Contains(Line("I2", "Deleting [" + link + "]")));
      } else {
         EXPECT_THAT(lines.back(),
                     Line("E1", "Cannot follow the reparse point '" + Exact(link) + "' (1921)"));
      }
   }
}

// Another program's hold on a folder on the way is none of the deletion's, and still stops it.
TEST_F(LinkDeletion, AFolderThatAnotherHoldsOnTheWayToALinksTargetStopsIt)
{
   const std::string link = dir.AddFolder("tree\\link");
   const std::string other = dir.Path("elsewhere");
   Planted planted;
   planted.MakeLink(link, {Target(other + "\\logs")});
   const UniqueHandle hold(
      NullIfInvalid(CreateFileW(Wide(other).c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)));
   ASSERT_TRUE(hold);
   EXPECT_FALSE(Delete(tree));
   EXPECT_TRUE(Exists(elsewhere));
   EXPECT_THAT(log.Take().back(), Line("E1", "Failed to open path '" + Exact(other) + "' (32)"));
}

// The one open by a path follows every link on it unjudged, so it reaches the root of the volume
// or share and no further. Here another user holds or denies the root, and holds his own junction
// just below it, as he may: the longer prefix that opened through that junction is not tried.
TEST_F(LinkDeletion, TheOpenByPathReachesNoFurtherThanTheRoot)
{
   const struct {
      std::wstring root; // which opens the scratch folder
      bool held;         // else denied
   } cases[] = {
      {L"\\\\?\\Q:", true},
      {L"\\\\?\\Volume{00000000-0000-0000-0000-0000000000aa}", false},
      {L"\\\\?\\UNC\\server\\share", true},
      {L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume9", true},
      {L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume9", false},
   };
   for (const auto& [root, held] : cases) {
      const std::string path = Narrow(root) + "\\tree\\logs";
      SCOPED_TRACE(path);
      dir.AddFile("elsewhere\\logs\\precious");
      Planted planted;
      planted.Spell(root, dir.Path());
      planted.MakeLink(tree, {Target(dir.Path("elsewhere")), false, false, L"O:BUD:(A;;FA;;;BU)"});
      const auto hold = [](const std::string& folder) {
         return UniqueHandle(NullIfInvalid(
            CreateFileW(Wide(folder).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)));
      };
      const UniqueHandle junction = hold(tree);
      const UniqueHandle top = held ? hold(dir.Path()) : nullptr;
      ASSERT_TRUE(junction && (top || !held));
      const std::wstring rootOpen = L"\\??\\" + root.substr(4) + L"\\";
      const Replace denied(__imp_NtCreateFile, [&, real = __imp_NtCreateFile](
                                                  HANDLE* file, ACCESS_MASK access,
                                                  OBJECT_ATTRIBUTES* attributes, auto... rest) {
         const std::wstring_view name(attributes->ObjectName->Buffer,
                                      attributes->ObjectName->Length / sizeof(wchar_t));
         return !held && !attributes->RootDirectory && name == rootOpen
                   ? kAccessDenied
                   : real(file, access, attributes, rest...);
      });
      EXPECT_FALSE(Delete(path));
      EXPECT_THAT(log.Take().back(),
                  Line("E1", "Failed to open path '" + path + "' (" + (held ? "32" : "5") + ")"));
      EXPECT_TRUE(Exists(elsewhere));
      EXPECT_TRUE(Exists(logs));
   }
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
   EXPECT_TRUE(Delete(cache + "\\logs"));
   EXPECT_FALSE(Exists(elsewhere));
}

// A file's folders are walked as a folder's are, and the file is deleted through its own handle.
TEST_F(LinkDeletion, AFileIsDeletedThroughAJunctionOnlyWhenItIsTrusted)
{
   // Found by name under Wine, where only the replaced calls follow the junction.
   const std::string file = dir.AddFile("tree\\cache\\logs\\precious");
   {
      Planted untrusted;
      untrusted.MakeLink(cache,
                         {Target(dir.Path("elsewhere")), false, false, L"O:BUD:(A;;FA;;;SY)"});
      log.Take();
      std::vector<std::string> moved; // as a move aside or at the restart would
      const Replace move(__imp_MoveFileExW, [&](const wchar_t* from, auto...) {
         moved.push_back(Narrow(from));
         return FALSE;
      });
      EXPECT_FALSE(Util_DeleteFileW(Wide(file), 0, TRUE));
      EXPECT_TRUE(Exists(elsewhere));
      EXPECT_THAT(log.Take(), IsSupersetOf(UntrustedLines(Exact(cache), "Util_DeleteFileW")));
      EXPECT_THAT(moved, IsEmpty());
   }
   SetFileAttributesW(Wide(elsewhere).c_str(), FILE_ATTRIBUTE_READONLY);
   Planted trusted;
   trusted.MakeLink(cache, {Target(dir.Path("elsewhere"))});
   EXPECT_TRUE(Util_DeleteFileW(Wide(file), 0, FALSE));
   EXPECT_FALSE(Exists(elsewhere));
   EXPECT_TRUE(Exists(file));
}

// Where FileDispositionInfoEx is refused (Windows before 10 1809, FAT and exFAT, some network file
// systems), a read-only file goes once its attribute is cleared through its own handle. The
// replaced calls refuse that, as Windows does and Wine does not, through a handle opened without
// FILE_WRITE_ATTRIBUTES; and they report a file whose only attribute is read-only, as
// `attrib -a +r` leaves it, where Wine reports every file as archived too. Given attributes of 0,
// Wine, like Windows, leaves them as they are.
TEST_F(FolderDeletion, WhereTheNewDispositionIsRefusedAReadOnlyFileIsClearedThroughItsHandle)
{
   constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
   const auto granted = [](HANDLE object) {
      PUBLIC_OBJECT_BASIC_INFORMATION basic = {};
      return NT_SUCCESS(
                NtQueryObject(object, ObjectBasicInformation, &basic, sizeof basic, nullptr))
                ? basic.GrantedAccess
                : 0;
   };
   const Replace readOnlyAlone(
      __imp_GetFileInformationByHandleEx,
      [real = __imp_GetFileInformationByHandleEx](HANDLE file, FILE_INFO_BY_HANDLE_CLASS type,
                                                  void* data, DWORD size) {
         const BOOL read = real(file, type, data, size);
         auto* basic = static_cast<FILE_BASIC_INFO*>(data);
         if (read && type == FileBasicInfo &&
             (basic->FileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
            basic->FileAttributes &= ~FILE_ATTRIBUTE_ARCHIVE;
         }
         return read;
      });
   for (const DWORD refusal :
        {ERROR_INVALID_PARAMETER, ERROR_NOT_SUPPORTED, ERROR_INVALID_FUNCTION}) {
      SCOPED_TRACE(refusal);
      const Replace set(__imp_SetFileInformationByHandle,
                        [&, real = __imp_SetFileInformationByHandle](
                           HANDLE file, FILE_INFO_BY_HANDLE_CLASS type, void* data, DWORD size) {
                           const bool refused = type == kFileDispositionInfoEx ||
                                                (type == FileBasicInfo &&
                                                 (granted(file) & FILE_WRITE_ATTRIBUTES) == 0);
                           if (refused) {
                              SetLastError(type == FileBasicInfo ? ERROR_ACCESS_DENIED : refusal);
                              return FALSE;
                           }
                           return real(file, type, data, size);
                        });
      const std::string file = dir.AddFile("file");
      for (const std::string& readOnly :
           {file, dir.AddFile("tree\\a"), dir.AddFile("tree\\sub\\b"), dir.AddFile("tree\\z")}) {
         ASSERT_TRUE(SetFileAttributesW(Wide(readOnly).c_str(), FILE_ATTRIBUTE_READONLY));
      }
      EXPECT_TRUE(Util_DeleteFileW(Wide(file), 0, FALSE));
      EXPECT_FALSE(Exists(file));
      EXPECT_TRUE(Delete(tree));
      EXPECT_FALSE(Exists(tree));
   }
}

// The owner of a folder on the way may empty it and make it a junction once the walk holds it;
// here that happens as the walk opens the next name. That name is opened below the folder that the
// walk holds, where it is gone now, and never by a path, which the junction would lead elsewhere.
TEST_F(LinkDeletion, AFolderOnTheWayMadeAJunctionAfterItWasOpenedLeadsNowhere)
{
   for (const bool file : {false, true}) {
      SCOPED_TRACE(file ? "file" : "folder");
      dir.AddFile("tree\\cache\\logs\\old.log");
      dir.AddFile("elsewhere\\logs\\precious");
      Planted planted;
      bool swapped = false;
      const Replace open(__imp_NtCreateFile, [&, real = __imp_NtCreateFile](
                                                HANDLE* object, ACCESS_MASK access,
                                                OBJECT_ATTRIBUTES* attributes, auto... rest) {
         const std::wstring_view name(attributes->ObjectName->Buffer,
                                      attributes->ObjectName->Length / sizeof(wchar_t));
         if (!swapped && (name == L"logs" || name.ends_with(L"\\logs"))) {
            swapped = true;
            EXPECT_TRUE(DeleteFileW(Wide(logs).c_str()));
            EXPECT_TRUE(RemoveDirectoryW(Wide(cache + "\\logs").c_str()));
            planted.MakeLink(cache, {Target(dir.Path("elsewhere"))});
         }
         return real(object, access, attributes, rest...);
      });
      if (file) {
         const std::string precious = cache + "\\logs\\precious";
         EXPECT_FALSE(Util_DeleteFileW(Wide(precious), 0, FALSE));
         EXPECT_THAT(log.Take().back(), "I2: Util_DeleteFileW: Already removed: " + precious);
      } else {
         EXPECT_TRUE(Delete(cache + "\\logs"));
         EXPECT_THAT(log.Take().back(), Line("I1", "Path '" + cache + "\\logs' does not exist"));
      }
      EXPECT_TRUE(swapped);
      EXPECT_TRUE(Exists(elsewhere));
   }
}

// A link's target is listed but not removed, so a ring may also run through a target: here tree\L1
// leads to x, in which L2 leads back to x or to L1. Beside them, a link on from x is followed.
TEST_F(LinkDeletion, ARingThroughALinksTargetIsRefused)
{
   const std::string x = dir.Path("x");
   const std::pair<std::string, bool> cases[] = {
      {x, true},
      {tree + "\\L1", true},
      {dir.Path("elsewhere"), false},
   };
   for (const auto& [target, ring] : cases) {
      SCOPED_TRACE(target);
      const std::string first = dir.AddFolder("tree\\L1");
      const std::string second = dir.AddFolder("x\\L2");
      dir.AddFile("x\\file");
      Planted planted;
      planted.MakeLink(first, {Target(x)});
      planted.MakeLink(second, {Target(target)});
      EXPECT_EQ(Delete(tree), !ring);
      EXPECT_EQ(Exists(tree), ring);
      if (ring) {
         // x is listed once, through L1.
         const std::vector<std::string> lines = log.Take();
         EXPECT_THAT(lines, Not(Contains(Line("I2", "Deleting [" + tree + "\\L1\\L2]"))));
         EXPECT_THAT(lines.back(),
                     Line("E1", "Cannot follow the reparse point '" + Exact(second) + "' (1921)"));
         EXPECT_TRUE(Exists(elsewhere));
      } else {
         EXPECT_FALSE(Exists(second));
         EXPECT_FALSE(Exists(x + "\\file"));
         EXPECT_FALSE(Exists(elsewhere));
         EXPECT_TRUE(Exists(x));
      }
   }
}

// As Windows reads a relative link, its ".." climbs no higher than the root of the link's volume
// or share: a share's root is UNC\server\share, three names, and above it lie the server's other
// shares.
TEST_F(LinkDeletion, ARelativeLinkClimbsNoHigherThanTheRootOfItsVolumeOrShare)
{
   const std::string root = dir.AddFolder("root");
   const std::string link = dir.AddFolder("root\\a\\link");
   const struct {
      std::wstring root;
      std::string path;
      bool remote;
   } cases[] = {
      {L"\\\\?\\Q:", "Q:\\a\\link\\logs", false},
      {L"\\\\?\\UNC\\server\\share", "\\\\server\\share\\a\\link\\logs", true},
   };
   for (const auto& [spelling, path, remote] : cases) {
      SCOPED_TRACE(path);
      const std::string reached = dir.AddFile("root\\x\\logs\\file");
      const std::string below = dir.AddFile("root\\a\\x\\logs\\file");
      const std::string beyond = dir.AddFile("beyond\\logs\\file");
      Planted planted;
      planted.Spell(spelling, root);
      planted.Spell(L"\\\\?\\UNC\\server\\x", dir.Path("beyond"));
      planted.MakeLink(link, {L"..\\..\\x", true, true});
      if (remote) {
         planted.MakeRemote(link);
      }
      EXPECT_TRUE(Delete(path));
      EXPECT_FALSE(Exists(reached));
      EXPECT_TRUE(Exists(below));
      EXPECT_TRUE(Exists(beyond));
   }
}

// A volume on another machine may tell so by its device type alone, or by its remote
// characteristic alone; either keeps a junction there from being followed. A local disk's is.
TEST_F(LinkDeletion, AShareIsKnownByItsDeviceTypeOrByItsRemoteCharacteristicAlone)
{
   const struct {
      DEVICE_TYPE type;
      ULONG characteristics;
      bool followed;
   } cases[] = {
      {FILE_DEVICE_NETWORK_FILE_SYSTEM, 0, false},
      {FILE_DEVICE_DISK, kRemoteDevice, false},
      {FILE_DEVICE_DISK, 0, true},
   };
   for (const auto& [type, characteristics, followed] : cases) {
      SCOPED_TRACE(testing::Message() << type << " " << characteristics);
      Planted planted;
      planted.MakeLink(cache, {Target(dir.Path("elsewhere"))});
      planted.SetDevice(cache, type, characteristics);
      EXPECT_EQ(Delete(cache + "\\logs"), followed);
      EXPECT_EQ(Exists(elsewhere), !followed);
      EXPECT_TRUE(Exists(logs));
      if (!followed) {
         EXPECT_THAT(log.Take(),
                     ElementsAre(Line("E1", "Skip following the junction '" + Exact(cache) +
                                               "' on a network share, which its "
                                               "server resolves")));
      }
      dir.AddFile("elsewhere\\logs\\precious");
   }
}

// What a link leads to is emptied and stays, so the walk does not ask to delete it, nor to change
// its attributes: here its rules let the installer empty it, and refuse those two rights.
TEST_F(LinkDeletion, ALinksTargetIsEmptiedWithoutTheRightToDeleteIt)
{
   const std::string target = dir.Path("elsewhere");
   for (const char* name : {"link", "tree\\link"}) {
      SCOPED_TRACE(name);
      const std::string link = dir.AddFolder(name);
      dir.AddFile("elsewhere\\logs\\precious");
      Planted planted;
      planted.MakeLink(link, {Target(target)});
      const FileId kept = planted.Id(target);
      const Replace open(__imp_NtCreateFile, [&, real = __imp_NtCreateFile](
                                                HANDLE* object, ACCESS_MASK access, auto... rest) {
         const NTSTATUS status = real(object, access, rest...);
         if (NT_SUCCESS(status) && (access & (DELETE | FILE_WRITE_ATTRIBUTES)) != 0 &&
             FileId(*object, &GetFileInformationByHandle) == kept) {
            CloseHandle(*object);
            *object = nullptr;
            return kAccessDenied;
         }
         return status;
      });
      EXPECT_TRUE(Delete(name == std::string("link") ? link : tree));
      EXPECT_FALSE(Exists(link));
      EXPECT_FALSE(Exists(elsewhere));
      EXPECT_TRUE(Exists(target));
   }
}

// The file that stays is moved aside through a handle opened below the folder that the walk
// reached. Under Wine the path names the junction's own folder, where a file of the same name
// lies, as one put there after the walk would: a move by the path would take that one.
TEST_F(LinkDeletion, AFileThatStaysIsMovedAsideBelowTheFolderThatTheWalkReached)
{
   const ScratchKey maker{HKEY_LOCAL_MACHINE, "SOFTWARE\\Qelvar, Inc."};
   const std::string reached = dir.AddFile("elsewhere\\logs\\old.log", "reached");
   Planted planted;
   planted.MakeLink(cache, {Target(dir.Path("elsewhere"))});
   std::vector<std::string> scheduled;
   const Replace move(__imp_MoveFileExW,
                      [&, real = __imp_MoveFileExW](auto from, auto to, DWORD flags) -> BOOL {
                         if (to || flags != MOVEFILE_DELAY_UNTIL_REBOOT) {
                            return real(from, to, flags);
                         }
                         scheduled.push_back(Narrow(from));
                         return TRUE;
                      });
   EXPECT_TRUE(Util_DeleteFileW(Wide(logs), -1, TRUE));
   EXPECT_EQ(ReadBytes(reached + ".tmp"), "reached");
   EXPECT_FALSE(Exists(reached));
   EXPECT_TRUE(Exists(logs));
   EXPECT_FALSE(Exists(logs + ".tmp"));
   EXPECT_THAT(scheduled, ElementsAre(logs + ".tmp"));
}

} // namespace
