#include "common/files.h"

#include <gmock/gmock.h>

#include "lib/misc/handles.h"
#include "tests/support/capturedLog.h"
#include "tests/support/replace.h"
#include "tests/support/securityDescriptor.h"

DECLARE_IMPORT(AccessCheck);
DECLARE_IMPORT(GetDiskFreeSpaceExW);
DECLARE_IMPORT(GetDriveTypeW);
DECLARE_IMPORT(GetFileSecurityW);
DECLARE_IMPORT(ImpersonateSelf);
DECLARE_IMPORT(OpenThreadToken);

namespace {

using namespace std::string_literals;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::StartsWith;

bool IsImpersonating()
{
   UniqueHandle token;
   return OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, OutPtr(token));
}

class Files : public testing::Test {
protected:
   SessionLog log;
   const ScratchDir dir;
};

TEST_F(Files, FilesAndFoldersAreFoundAndTheOutcomeIsLogged)
{
   const std::string missing = dir.Path("missing");
   for (const std::string& path : {dir.AddFile("日本 %s"), dir.Path()}) {
      EXPECT_TRUE(Util_PathExists(path.c_str()));
      EXPECT_TRUE(Util_FileExists(path));
      EXPECT_TRUE(Util_FileExistsW(Wide(path)));
      EXPECT_THAT(log.Take(), ElementsAre("I2: Util_FileExists: Found \"" + path + "\"",
                                          "I2: Util_FileExistsW: Found \"" + path + "\""));
   }
   EXPECT_FALSE(Util_FileExists(missing));
   EXPECT_FALSE(Util_FileExistsW(Wide(missing)));
   const std::string notFound = ": Did not find file/directory: \"" + missing + "\"| posix code 2 ";
   EXPECT_THAT(log.Take(), ElementsAre(StartsWith("I2: Util_FileExists" + notFound),
                                       StartsWith("I2: Util_FileExistsW" + notFound)));
   EXPECT_FALSE(Util_PathExists(missing.c_str()));
   EXPECT_FALSE(Util_PathExists(nullptr));
}

TEST_F(Files, ContentsAreReadWholeInTextMode)
{
   const std::string bulk(10000, 'x');
   EXPECT_EQ(Util_GetFileContents(dir.AddFile("é", "a\r\n\xFF\0z"s + bulk)), "a\n\xFF\0z"s + bulk);
   EXPECT_EQ(Util_GetFileContents(dir.Path("missing")), "");
   EXPECT_THAT(log.Take(), ElementsAre(StartsWith(
                              "E1: Util_GetFileContents: Failed to open file for reading: " +
                              dir.Path("missing") + "| posix code 2 ")));
}

TEST_F(Files, FreeSpaceIsReportedOnlyForADriveOfTheExpectedType)
{
   EXPECT_GT(Util_GetFreeDriveSpace('c', DRIVE_FIXED), 0u);
   EXPECT_EQ(Util_GetFreeDriveSpace('C', DRIVE_REMOVABLE), 0u);
   EXPECT_EQ(Util_GetFreeDriveSpace('1', DRIVE_FIXED), 0u);
   EXPECT_THAT(log.Take(),
               ElementsAre("E1: Util_GetFreeDriveSpace: Drive 1:\\ is not a valid character."));
}

TEST_F(Files, ADriveThatIsNotReadyIsAnErrorUnlessItIsRemovable)
{
   const Replace notReady(__imp_GetDiskFreeSpaceExW, FAIL_WITH(ERROR_NOT_READY));
   EXPECT_EQ(Util_GetFreeDriveSpace('C', DRIVE_FIXED), 0u);
   const Replace removable(__imp_GetDriveTypeW, [](auto) { return DRIVE_REMOVABLE; });
   EXPECT_EQ(Util_GetFreeDriveSpace('C', DRIVE_REMOVABLE), 0u);
   EXPECT_THAT(log.Take(),
               ElementsAre(WithWinCode("E1: Util_GetFreeDriveSpace: GetDiskFreeSpaceEx() failed",
                                       ERROR_NOT_READY)));
}

TEST_F(Files, OnlyAFolderIsWritableAndTheThreadKeepsItsIdentity)
{
   EXPECT_TRUE(Util_IsWritableDir(dir.AddFolder("é").c_str()));
   EXPECT_FALSE(IsImpersonating());
   EXPECT_FALSE(Util_IsWritableDir(dir.AddFile("file").c_str()));
   EXPECT_FALSE(Util_IsWritableDir(dir.Path("missing").c_str()));

   ASSERT_TRUE(ImpersonateSelf(SecurityImpersonation));
   EXPECT_TRUE(Util_IsWritableDir(dir.Path().c_str()));
   EXPECT_TRUE(IsImpersonating());
   RevertToSelf();
}

TEST_F(Files, TheFoldersSecurityDecidesWhetherItIsWritable)
{
   const std::pair<const wchar_t*, bool> cases[] = {
      {L"O:SYG:SYD:(A;;FW;;;WD)", true},
      {L"O:SYG:SYD:(A;;FR;;;WD)", false},
      {L"O:SYG:SYD:(D;;0x4;;;WD)(A;;FA;;;WD)", false},
      {L"", true},
   };
   for (const auto& [sddl, writable] : cases) {
      const auto descriptor = DescriptorFromSddl(sddl);
      const Replace security(__imp_GetFileSecurityW,
                             [&](auto, auto, void* buffer, DWORD size, DWORD* needed) {
                                *needed = GetSecurityDescriptorLength(descriptor.get());
                                SetLastError(ERROR_INSUFFICIENT_BUFFER);
                                return size >= *needed && memcpy(buffer, descriptor.get(), *needed);
                             });
      EXPECT_EQ(Util_IsWritableDir(dir.Path().c_str()), writable) << Narrow(sddl);
      EXPECT_THAT(log.Take(), IsEmpty());
   }
}

TEST_F(Files, AFolderThatCannotBeCheckedIsWritableOnlyOnASystemWithoutSecurity)
{
   const auto expectRefused = [&](const Replace&, const std::string& line, DWORD code) {
      EXPECT_FALSE(Util_IsWritableDir(dir.Path().c_str()));
      EXPECT_THAT(log.Take(),
                  ElementsAre(WithWinCode("E1: Util_IsWritableDir: Unable to " + line, code)));
   };
   expectRefused({__imp_OpenThreadToken, FAIL_WITH(5)}, "get the thread access token", 5);
   expectRefused({__imp_ImpersonateSelf, FAIL_WITH(6)}, "impersonate self", 6);
   expectRefused({__imp_OpenThreadToken, FAIL_WITH(ERROR_NO_TOKEN)}, "get the process access token",
                 ERROR_NO_TOKEN);
   expectRefused({__imp_GetFileSecurityW, FAIL_WITH(7)},
                 "get security descriptor for \"" + dir.Path() + "\"", 7);
   expectRefused({__imp_AccessCheck, FAIL_WITH(8)}, "check access rights", 8);
   EXPECT_FALSE(IsImpersonating());

   const Replace noSecurity(__imp_OpenThreadToken, FAIL_WITH(ERROR_CALL_NOT_IMPLEMENTED));
   EXPECT_TRUE(Util_IsWritableDir(dir.Path().c_str()));
}

TEST_F(Files, AnInstallationDirectoryGetsTheFirstObjectionThatApplies)
{
   const Replace networkDrive(__imp_GetDriveTypeW, [](const wchar_t* drive) {
      return drive == L"N:"s ? DRIVE_REMOTE : DRIVE_FIXED;
   });
   const std::string longest = "C:\\" + std::string(256, 'x');
   const struct {
      std::string path;
      BOOL allowRemote;
      int verdict;
   } cases[] = {
      {"", FALSE, 1},
      {"\\\\server\\a;b", FALSE, 3},
      {"\\\\server\\a;b", TRUE, 4},
      {"N:\\dir", FALSE, 3},
      {"N:\\dir", TRUE, 0},
      {"\\", FALSE, 0},
      {longest + ";", FALSE, 4},
      {longest, FALSE, 0},
      {longest.substr(0, 258) + "é", FALSE, 5},
      {dir.AddFile("file"), FALSE, 6},
      {dir.Path() + "\\", FALSE, 0},
   };
   for (const auto& [path, allowRemote, verdict] : cases) {
      EXPECT_EQ(Util_ValidateInstallDir(path, allowRemote), verdict) << path;
   }
}

} // namespace
