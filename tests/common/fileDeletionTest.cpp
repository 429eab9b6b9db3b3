#include "common/fileDeletion.h"

#include <aclapi.h>

#include <gmock/gmock.h>

#include "lib/misc/handles.h"
#include "tests/support/capturedLog.h"
#include "tests/support/replace.h"
#include "tests/support/securityDescriptor.h"

DECLARE_IMPORT(CompareStringOrdinal);
DECLARE_IMPORT(ConvertSecurityDescriptorToStringSecurityDescriptorW);
DECLARE_IMPORT(CreateFileW);
DECLARE_IMPORT(DeleteFileW);
DECLARE_IMPORT(FindFirstFileExW);
DECLARE_IMPORT(FindNextFileW);
DECLARE_IMPORT(GetFileInformationByHandle);
DECLARE_IMPORT(GetSecurityInfo);
DECLARE_IMPORT(MoveFileExW);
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
      {tree + "\\*", FALSE, Line("E1", "Failed to open path '" + tree + "\\*' (123)")},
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

TEST_F(FolderDeletion, NoRootOfAVolumeIsOpened)
{
   std::vector<std::string> opened;
   const Replace open(__imp_CreateFileW,
                      [&, real = __imp_CreateFileW](const wchar_t* path, DWORD access, DWORD share,
                                                    SECURITY_ATTRIBUTES* security,
                                                    DWORD disposition, DWORD flags,
                                                    HANDLE model) -> HANDLE {
                         if ((flags & FILE_FLAG_BACKUP_SEMANTICS) == 0) {
                            return real(path, access, share, security, disposition, flags, model);
                         }
                         opened.push_back(Narrow(path));
                         SetLastError(ERROR_ACCESS_DENIED);
                         return INVALID_HANDLE_VALUE;
                      });
   // "C:" opens the drive's current folder, but its listing reads the root.
   SetEnvironmentVariableW(L"=C:", Wide(tree).c_str());
   for (const std::string root : std::initializer_list<const char*>{
           "C:\\", "c:/", "C:\\\\", "C:", "\\", "/", "C:\\windows\\..", "\\\\server\\share",
           "//server/share/", "\\\\server\\share\\dir\\..", "\\\\?\\C:\\",
           "\\\\?\\unc\\server\\share\\", "\\\\.\\C:\\",
           "\\\\?\\Volume{00000000-0000-0000-0000-000000000000}\\",
           "\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1\\", "\\\\.\\globalroot\\device\\cdrom0"}) {
      EXPECT_FALSE(Delete(root));
      EXPECT_THAT(log.Take(),
                  ElementsAre(Line("E1", "Skip deleting '" + root + "', the root of a volume")));
   }
   EXPECT_THAT(opened, IsEmpty());
   SetEnvironmentVariableW(L"=C:", nullptr);

   for (const std::string& folder :
        {tree, std::string("\\\\server\\share\\dir"), std::string("\\\\?\\C:\\dir"),
         std::string("\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1\\dir")}) {
      EXPECT_FALSE(Delete(folder));
      EXPECT_THAT(log.Take(), ElementsAre(Line("E1", "Failed to open path '" + folder + "' (5)")));
   }
   EXPECT_EQ(opened.size(), 4u);
}

// A comparison that fails decides nothing: neither that a folder is a root, nor that a share is
// not.
TEST_F(FolderDeletion, ACheckOfTheRootThatFailsStopsIt)
{
   const std::string file = dir.AddFile("tree\\file");
   int compares = 0;
   int failing = 0;
   const Replace compare(__imp_CompareStringOrdinal,
                         [&, real = __imp_CompareStringOrdinal](auto... args) {
                            if (++compares == failing) {
                               SetLastError(ERROR_INVALID_PARAMETER);
                               return 0;
                            }
                            return real(args...);
                         });
   const auto expectFailed = [&](const std::string& path) {
      compares = 0;
      EXPECT_FALSE(Delete(path));
      EXPECT_THAT(log.Take(), ElementsAre(Line("E1", "Failed to open path '" + path + "' (87)")));
   };

   failing = 1;
   expectFailed(tree);
   EXPECT_TRUE(Exists(file));

   const std::string share = "\\\\server\\share\\";
   failing = 0;
   compares = 0;
   EXPECT_FALSE(Delete(share));
   const int all = compares;
   EXPECT_GT(all, 1);
   for (failing = 1; failing <= all; failing++) {
      SCOPED_TRACE(failing);
      expectFailed(share);
   }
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

// Wine makes no junctions, so here every folder but the first that is examined passes for one.
class JunctionDeletion : public FolderDeletion {
protected:
   BOOL DeleteTree()
   {
      examined = 0;
      return Delete(tree);
   }

   const std::string target = dir.AddFile("tree\\junction\\precious");
   int examined = 0;
   const Replace attributes{
      __imp_GetFileInformationByHandle, [this](HANDLE, BY_HANDLE_FILE_INFORMATION* info) {
         info->dwFileAttributes =
            FILE_ATTRIBUTE_DIRECTORY | (examined++ > 0 ? FILE_ATTRIBUTE_REPARSE_POINT : 0);
         return TRUE;
      }};
};

TEST_F(JunctionDeletion, OnlyAJunctionOfTheSystemOrTheAdministratorsIsEntered)
{
   const std::pair<const wchar_t*, bool> cases[] = {
      {L"O:SYG:BU", true},  {L"O:BAG:BU", true},
      {L"O:BUG:BA", false}, {L"O:S-1-5-21-1-2-3-1001G:SY", false},
      {L"G:SY", false},
   };
   for (const auto& [sddl, trusted] : cases) {
      SCOPED_TRACE(Narrow(sddl));
      dir.AddFile("tree\\junction\\precious");
      const Replace owner(__imp_GetSecurityInfo,
                          [&](auto, auto, auto, auto, auto, auto, auto, void** descriptor) {
                             *descriptor = DescriptorFromSddl(sddl).release();
                             return ERROR_SUCCESS;
                          });
      EXPECT_EQ(DeleteTree(), trusted);
      EXPECT_EQ(Exists(target), !trusted);
      if (!trusted) {
         EXPECT_THAT(
            log.Take(),
            IsSupersetOf<std::string>(
               {"E1: CheckReparsePointOwnedByNonAdmin: This is a reparse point with a non-admin owner.",
                Line("E1", "Skip deleting contents of reparse point owned by non-admin")}));
      }
   }
}

TEST_F(JunctionDeletion, AFolderThatCannotBeCheckedIsNotEntered)
{
   const auto expectRefused = [&](const Replace&, const std::string& reason,
                                  const std::string& path) {
      EXPECT_FALSE(DeleteTree());
      EXPECT_TRUE(Exists(target));
      EXPECT_THAT(
         log.Take(),
         IsSupersetOf(
            {"E1: CheckReparsePointOwnedByNonAdmin: " + reason,
             Line("E1", "Failed to perform security check before deleting path '" + path + "'")}));
   };
   expectRefused({__imp_GetFileInformationByHandle, FAIL_WITH(5)},
                 "Unable to get file attributes (5)", tree);
   expectRefused({__imp_GetSecurityInfo, [](auto...) { return 6; }},
                 "Couldn't get security descriptor info (6)", tree + "\\junction");
   expectRefused({__imp_ConvertSecurityDescriptorToStringSecurityDescriptorW, FAIL_WITH(8)},
                 "Couldn't get SDDL string (8)", tree + "\\junction");
}

} // namespace
