#include <gmock/gmock.h>

#include "actions/actions.h"
#include "common/text.h"
#include "tests/support/installation.h"
#include "tests/support/replace.h"
#include "tests/support/runningProgram.h"

DECLARE_IMPORT(CreateFileW);

namespace {

using testing::Contains;
using testing::ElementsAre;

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
   // Should the root be taken, it is not opened. The log's file still is.
   const Replace noFolders(
      __imp_CreateFileW, [real = __imp_CreateFileW](const wchar_t* path, DWORD access, DWORD share,
                                                    SECURITY_ATTRIBUTES* security,
                                                    DWORD disposition, DWORD flags, HANDLE model) {
         if (flags & FILE_FLAG_BACKUP_SEMANTICS) {
            SetLastError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
         }
         return real(path, access, share, security, disposition, flags, model);
      });
   EXPECT_EQ(Run(QLDeleteFilesAndFolders, "folder;\\;file;" + file), ERROR_SUCCESS);
   EXPECT_FALSE(Exists(file));
   EXPECT_THAT(log.Take(),
               Contains("E1: Util_SafeDeleteDirectoryW: Skip deleting '\\', the root of a volume"));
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
