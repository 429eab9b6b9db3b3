#include <gmock/gmock.h>

#include "actions/actions.h"
#include "common/text.h"
#include "tests/support/installation.h"
#include "tests/support/plantedFolders.h"
#include "tests/support/replace.h"
#include "tests/support/runningProgram.h"

namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::IsSupersetOf;

using Cleanup = ActionTest;

TEST_F(Cleanup, ThePropertyNamesTheProgramToEndOrElseTheActionDataDoes)
{
   const IdleProgram first("qlfirst.exe");
   const IdleProgram second("ql;sécond.exe");
   install.Set("QL_AppTerminate", "QLFIRST");
   EXPECT_EQ(Run(QLAppTerminate, "ql;sécond"), ERROR_SUCCESS);
   EXPECT_EQ(first.AwaitExitCode(), 0);
   EXPECT_EQ(second.ExitCode(), STILL_ACTIVE);

   // That nothing matches any more is no failure, and no reason to turn to the other name.
   EXPECT_EQ(Run(QLAppTerminate), ERROR_SUCCESS);
   EXPECT_EQ(second.ExitCode(), STILL_ACTIVE);

   install.Set("QL_AppTerminate", "");
   EXPECT_EQ(Run(QLAppTerminate), ERROR_SUCCESS);
   EXPECT_EQ(second.AwaitExitCode(), 0);
}

TEST_F(Cleanup, WithoutANameNoProgramIsEnded)
{
   EXPECT_EQ(Run(QLAppTerminate), ERROR_SUCCESS);
   EXPECT_THAT(TakeOwnLines(),
               ElementsAre("QLAppTerminate running",
                           "Failed to get QL_AppTerminate or CustomActionData property.",
                           "QLAppTerminate ended"));
}

TEST_F(Cleanup, EntriesAreDeletedUpToTheEndOfTheListOrAnUnknownType)
{
   struct Case {
      std::string data; // * stands for the scratch folder
      UINT result;
      bool fileStays;
      bool treeStays;
   };
   const Case cases[] = {
      {"file;*\\%s é;folder;*\\tree", ERROR_SUCCESS, false, false},
      {"file;*\\absent;file;*\\tree;folder;*\\absent;file;*\\%s é;", ERROR_SUCCESS, false, true},
      {"", ERROR_SUCCESS, true, true},
      {"folder;;file;*\\%s é", ERROR_SUCCESS, true, true},
      {";*\\%s é;folder;*\\tree", ERROR_SUCCESS, true, true},
      {"folder;*\\tree;unknown", ERROR_SUCCESS, true, false},
      {"folder;\\\\?\\*\\tree\\;file;\\\\?\\*\\%s é", ERROR_SUCCESS, false, false},
      {"folder;*\\tree;File;*\\%s é;file;*\\%s é", ERROR_INSTALL_FAILURE, true, false},
   };
   for (auto [data, result, fileStays, treeStays] : cases) {
      SCOPED_TRACE(data);
      const ScratchDir folder;
      const std::string file = folder.AddFile("%s é");
      folder.AddFile("tree\\branch\\leaf");
      ReplaceAll(&data, "*", folder.Path());
      log.Take();
      EXPECT_EQ(Run(QLDeleteFilesAndFolders, data), result);
      EXPECT_EQ(Exists(file), fileStays);
      EXPECT_EQ(Exists(folder.Path("tree")), treeStays);
   }
   EXPECT_THAT(TakeOwnLines(),
               ElementsAre("--- QLDeleteFilesAndFolders()", "ERROR: Unknown type 'File'"));
}

TEST_F(Cleanup, AnEmptyPropertyInTheFolderDoesNotMakeItTheRootOfADrive)
{
   const ScratchDir folder;
   const std::string file = folder.AddFile("file");
   // Should a root be taken, it is not listed: the walk opens only a root by its path.
   std::vector<std::wstring> listed;
   const Replace noListing(__imp_NtCreateFile, [&, real = __imp_NtCreateFile](
                                                  HANDLE* handle, ACCESS_MASK access,
                                                  OBJECT_ATTRIBUTES* attributes, auto... rest) {
      if (!attributes->RootDirectory && (access & FILE_LIST_DIRECTORY) != 0) {
         listed.emplace_back(attributes->ObjectName->Buffer,
                             attributes->ObjectName->Length / sizeof(wchar_t));
         return kAccessDenied;
      }
      return real(handle, access, attributes, rest...);
   });
   EXPECT_EQ(Run(QLDeleteFilesAndFolders, "folder;\\;folder;C:;folder;C:\\;file;" + file),
             ERROR_SUCCESS);
   EXPECT_FALSE(Exists(file));
   EXPECT_THAT(listed, IsEmpty());
   const std::string root = "E1: Util_SafeDeleteDirectoryW: Skip deleting '";
   EXPECT_THAT(log.Take(),
               IsSupersetOf({root + "\\', the root of a volume", root + "C:', the root of a volume",
                             root + "C:\\', the root of a volume"}));
}

// What an empty property leaves of "[INSTALLDIR]logs" would be taken from the current folder.
TEST_F(Cleanup, APathThatIsNotFullyQualifiedIsSkippedAndTheRestOfTheListDeleted)
{
   const ScratchDir folder;
   const std::string logs = folder.AddFile("logs\\old.log");
   const std::string file = folder.AddFile("file");
   const std::string rooted = folder.Path("logs").substr(2);
   wchar_t current[MAX_PATH];
   GetCurrentDirectoryW(MAX_PATH, current);
   SetCurrentDirectoryW(Wide(folder.Path()).c_str());
   EXPECT_EQ(Run(QLDeleteFilesAndFolders,
                 "folder;logs;file;logs\\old.log;folder;" + rooted + ";file;" + file),
             ERROR_SUCCESS);
   SetCurrentDirectoryW(current);
   EXPECT_TRUE(Exists(logs));
   EXPECT_FALSE(Exists(file));
   const std::string refused = "', a path that is not fully qualified";
   EXPECT_THAT(log.Take(),
               IsSupersetOf({"E1: Util_SafeDeleteDirectoryW: Skip deleting 'logs" + refused,
                             "E1: Util_DeleteFileW: Skip deleting 'logs\\old.log" + refused,
                             "E1: Util_SafeDeleteDirectoryW: Skip deleting '" + rooted + refused}));
}

TEST_F(Cleanup, AFileInUseStaysWhereItIsAndFailsNothing)
{
   const ScratchKey makerKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Qelvar, Inc.");
   const ScratchDir folder;
   const std::string file = folder.AddFile("busy");
   const UniqueHandle busy(CreateFileW(Wide(file).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                       OPEN_EXISTING, 0, nullptr));
   EXPECT_EQ(Run(QLDeleteFilesAndFolders, "file;" + file + ";folder;" + folder.Path()),
             ERROR_SUCCESS);
   EXPECT_TRUE(Exists(file));
   EXPECT_FALSE(makerKey.HasKey("NeedReboot"));
}

} // namespace
