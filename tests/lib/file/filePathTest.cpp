/*
 * Checks how paths are split, stripped of final slashes, completed and recognised as remote. Most
 * cases work on the text alone, with both kinds of slashes and with drive and share roots.
 * Returned strings are owned by the caller, so each goes into a HeapPtr.
 */
#include "lib/file/filePath.h"

#include <filesystem>

#include <gmock/gmock.h>

#include "lib/misc/handles.h"
#include "lib/misc/memory.h"
#include "tests/support/replace.h"
#include "tests/support/scratch.h"

DECLARE_IMPORT(GetDriveTypeW);

namespace {

TEST(FilePath, SplitsIntoVolumeDirectoryAndBase)
{
   // The path is each of these without the bars.
   for (const std::string expected :
        {R"(C:|\dïr\|fïle)", R"(C:|/dir\/|)", R"(C:|file|)", R"(C:|dir\|file)", R"(C:||)",
         R"(\\server\share|\dir\|file)", R"(//server/share|/|)", R"(\\server\share||)",
         R"(\\server\||)", R"(|\\|server)", R"(|\\|)", R"(|\/a\b\|c)", R"(||file)", R"(||)"}) {
      // A bar cannot occur in a Windows file name, so it can mark the borders. "C:|dir\|file" is
      // passed as "C:dir\file" and must come back in these three parts, which together hold every
      // character of the path.
      std::string path = expected;
      std::erase(path, '|');
      HeapPtr<char> volume, directory, base;
      File_SplitName(path.c_str(), OutPtr(volume), OutPtr(directory), OutPtr(base));
      EXPECT_EQ(std::string(volume.get()) + "|" + directory.get() + "|" + base.get(), expected);
   }
}

TEST(FilePath, FinalSlashesGoExceptForThatOfARoot)
{
   // Whole runs of final slashes go, but a root keeps one, as it would otherwise mean something
   // else: "C:" is the current directory of that drive. Doubled slashes inside a path stay.
   const std::pair<const char*, const char*> cases[] = {
      {R"(C:\dir\/\)", R"(C:\dir)"}, {"dir/", "dir"},
      {R"(C:\\)", R"(C:\)"},         {R"(\)", R"(\)"},
      {R"(a\\b)", R"(a\\b)"},        {R"(\\server\share\)", R"(\\server\share\)"},
      {"C:file", "C:file"},          {"", ""},
   };
   for (const auto& [path, expected] : cases) {
      EXPECT_STREQ(HeapPtr<char>(File_StripSlashes(path)).get(), expected);
   }
}

TEST(FilePath, AFullPathBuildsOnTheCurrentDirectory)
{
   const std::filesystem::path current = std::filesystem::current_path();
   // Null and empty text both mean the current directory. The "x" does not have to exist, because
   // ".." is resolved in the text.
   const std::pair<const char*, std::filesystem::path> cases[] = {
      {nullptr, current}, {"", current}, {"x/../中", current / L"中"}};
   for (const auto& [path, expected] : cases) {
      EXPECT_EQ(HeapPtr<char>(File_FullPath(path)).get(), Narrow(expected.native()));
   }

   EXPECT_EQ(File_FullPath("\xFF"), nullptr);
   EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
}

TEST(FilePath, SharesAndNetworkDrivesAreRemote)
{
   // Only "N:" is made a network drive, so "N:/dir/file" counts as remote only if it is cut down
   // to exactly that root.
   const Replace mapped(__imp_GetDriveTypeW, [real = __imp_GetDriveTypeW](const wchar_t* root) {
      return wcscmp(root, L"N:") == 0 ? DRIVE_REMOTE : real(root);
   });
   for (const char* path : {R"(\\server\share\x)", "//server/share", "N:/dir/file"}) {
      EXPECT_TRUE(File_IsRemote(path)) << path;
   }
   // The device path starts like a share but is local. The last path lies on the network drive,
   // yet it is not valid UTF-8 and so counts as not remote.
   for (const char* path : {R"(\\.\PhysicalDrive0)", R"(C:\windows)", "relative", "N:\\\xFF"}) {
      EXPECT_FALSE(File_IsRemote(path)) << path;
   }
   EXPECT_FALSE(File_IsRemote(nullptr));
}

} // namespace
