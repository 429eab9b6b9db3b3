#include "lib/misc/windowsu.h"

#include <gmock/gmock.h>

#include "lib/misc/handles.h"
#include "lib/misc/memory.h"
#include "tests/lib/misc/wrapperErrors.h"
#include "tests/support/freshProcess.h"
#include "tests/support/scratch.h"
#include "tests/support/warnings.h"

namespace {

using testing::ElementsAre;

constexpr DWORD kFromSystem = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;

TEST(WindowsU, MessagesAreThoseOfTheSystem)
{
   for (const DWORD language : {0, 0x400, 0x409}) {
      wchar_t expected[200] = {};
      ASSERT_TRUE(FormatMessageW(kFromSystem, nullptr, ERROR_ACCESS_DENIED, language, expected,
                                 std::size(expected), nullptr));
      const HeapPtr<char> message(
         Win32U_FormatMessage(kFromSystem, nullptr, ERROR_ACCESS_DENIED, language, nullptr));
      EXPECT_STREQ(message.get(), Narrow(expected).c_str());
   }
   EXPECT_FAILURE(Win32U_FormatMessage(kFromSystem, nullptr, 0x2FFFFFFF, 0, nullptr), nullptr, 0,
                  ERROR_MR_MID_NOT_FOUND);
}

TEST(WindowsU, MessageRequestsThatCannotBeServedEndTheProcess)
{
   va_list arguments = {};
   EXPECT_PANIC(Win32U_FormatMessage(FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, 5, 0, nullptr),
                "VERIFY lib/misc/windowsu:965 \n");
   EXPECT_PANIC(Win32U_FormatMessage(FORMAT_MESSAGE_FROM_STRING, "text", 0, 0, nullptr),
                "VERIFY lib/misc/windowsu:967 \n");
   EXPECT_PANIC(Win32U_FormatMessage(kFromSystem, nullptr, 5, 0, &arguments),
                "VERIFY lib/misc/windowsu:968 \n");
   EXPECT_PANIC(Win32U_FormatMessage(kFromSystem, nullptr, 5, 0x407, nullptr),
                "VERIFY lib/misc/windowsu:971 \n");
}

TEST(WindowsU, FoldersAreReachedByTheirUtf8Names)
{
   const ScratchDir dir;
   const std::string folder = dir.AddFolder("日本");
   EXPECT_EQ(Win32U_GetFileAttributes(folder.c_str()), DWORD{FILE_ATTRIBUTE_DIRECTORY});

   ULARGE_INTEGER total = {};
   ULARGE_INTEGER expected = {};
   EXPECT_TRUE(Win32U_GetDiskFreeSpaceEx(folder.c_str(), nullptr, &total, nullptr));
   GetDiskFreeSpaceExW(L"C:\\", nullptr, &expected, nullptr);
   EXPECT_EQ(total.QuadPart, expected.QuadPart);

   wchar_t before[MAX_PATH];
   wchar_t after[MAX_PATH];
   GetCurrentDirectoryW(MAX_PATH, before);
   EXPECT_TRUE(Win32U_SetCurrentDirectory(folder.c_str()));
   GetCurrentDirectoryW(MAX_PATH, after);
   SetCurrentDirectoryW(before);
   EXPECT_EQ(Narrow(after), folder);
}

TEST(WindowsU, MissingAttributesAreWarnedOf)
{
   CapturedWarnings warnings;
   EXPECT_FAILURE(Win32U_GetFileAttributes("C:\\no é"), INVALID_FILE_ATTRIBUTES, 0,
                  ERROR_FILE_NOT_FOUND);
   EXPECT_THAT(
      warnings.Take(),
      ElementsAre(
         "Win32U_GetFileAttributes: GetFileAttributesExW(\"C:\\no é\", ...) failed, error: 2\n"));
}

TEST(WindowsU, LibrariesAreLoadedWithTheGivenFlags)
{
   const ScratchDir dir;
   const std::string path =
      dir.AddFile("日本.dll", ReadBytes("C:\\windows\\system32\\version.dll"));
   UniqueModule module(Win32U_LoadLibraryEx(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
   EXPECT_NE(module, nullptr);
   EXPECT_EQ(GetModuleHandleW(L"日本.dll"), nullptr);

   module.reset(Win32U_LoadLibrary("version.dll"));
   EXPECT_NE(GetProcAddress(module.get(), "VerQueryValueW"), nullptr);
   EXPECT_FAILURE(Win32U_LoadLibrary("no such.dll"), nullptr, 0, ERROR_MOD_NOT_FOUND);
}

TEST(WindowsU, MalformedArgumentsAreRefused)
{
   EXPECT_UNTRANSLATABLE(Win32U_GetDiskFreeSpaceEx(kMalformed, nullptr, nullptr, nullptr), FALSE);
   EXPECT_UNTRANSLATABLE(Win32U_GetFileAttributes(kMalformed), INVALID_FILE_ATTRIBUTES);
   EXPECT_UNTRANSLATABLE(Win32U_LoadLibrary(kMalformed), nullptr);
   EXPECT_UNTRANSLATABLE(Win32U_SetCurrentDirectory(kMalformed), FALSE);
}

} // namespace
