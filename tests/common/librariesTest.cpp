#include "common/libraries.h"

#include <filesystem>

#include <gmock/gmock.h>

#include "tests/support/capturedLog.h"
#include "tests/support/replace.h"
#include "tests/support/runningProgram.h"
#include "tests/support/windowsVersion.h"

DECLARE_IMPORT(GetCurrentDirectoryW);
DECLARE_IMPORT(GetSystemDirectoryW);
DECLARE_IMPORT(LoadLibraryExW);
DECLARE_IMPORT(SetCurrentDirectoryW);

namespace {

using testing::_;
using testing::Contains;
using testing::ElementsAre;
using testing::EndsWith;
using testing::StartsWith;

class Libraries : public testing::Test {
protected:
   SessionLog log;
};

TEST_F(Libraries, ALibraryStaysLoadedUntilItIsFreed)
{
   const std::string path = FixturePath("qlsample.dll");
   UniqueLibrary library(Util_LoadLibrary(path, FALSE));
   ASSERT_NE(library, nullptr);
   EXPECT_EQ(GetModuleHandleW(L"qlsample.dll"), library.get());
   const auto address = reinterpret_cast<uintptr_t>(library.get());
   library.reset();

   EXPECT_EQ(GetModuleHandleW(L"qlsample.dll"), nullptr);
   EXPECT_THAT(log.Take(), ElementsAre("I1: Util_LoadLibrary: Loaded library " + path + "(" +
                                          std::to_string(static_cast<uint32_t>(address)) + ")",
                                       "I1: Util_FreeLibrary: Freeing library: " +
                                          std::to_string(static_cast<int32_t>(address))));
}

TEST_F(Libraries, TheSearchPathIsAlteredOnlyOnRequest)
{
   std::vector<DWORD> flagsSeen;
   const Replace load(__imp_LoadLibraryExW, [&](const wchar_t*, HANDLE, DWORD flags) {
      flagsSeen.push_back(flags);
      return nullptr;
   });
   Util_LoadLibrary("C:\\a.dll", TRUE);
   Util_LoadLibrary("C:\\a.dll", FALSE);
   EXPECT_THAT(flagsSeen, ElementsAre(8, 0));
}

TEST_F(Libraries, FailuresToLoadAndToFreeAreLogged)
{
   EXPECT_EQ(Util_LoadLibrary("absent%s.dll", FALSE), nullptr);
   Util_FreeLibrary(nullptr);
   EXPECT_THAT(log.Take(),
               ElementsAre(WithWinCode("E1: Util_LoadLibrary: Failed to load library absent%s.dll",
                                       ERROR_MOD_NOT_FOUND),
                           _,
                           WithWinCode("W1: Util_FreeLibrary: Failed to free module",
                                       ERROR_INVALID_HANDLE)));
}

class Registration : public Libraries {
protected:
   ~Registration() override { FailIn(nullptr); }

   static void FailIn(const wchar_t* program)
   {
      SetEnvironmentVariableW(L"QLSAMPLE_FAIL_IN", program);
   }

   BOOL Register(BOOL unregister = FALSE) const
   {
      return Util_RegServer(folder.c_str(), "qlsample.dll", unregister);
   }

   // What the DLL wrote down about its registration.
   std::string Recorded(const char* name) const
   {
      const auto value = key.Get("", name);
      return value ? Narrow(reinterpret_cast<const wchar_t*>(value->bytes.c_str())) : "";
   }

   const ScratchKey key{HKEY_CLASSES_ROOT, "Quillara.Sample"};
   const ScratchDir scratch;
   const std::string folder = scratch.Path("100%s 库");
   // A DLL of the same name lies beside the test program, first in the search order.
   const std::string dll = CopyFixture("qlsample.dll", scratch, "100%s 库\\qlsample.dll");
};

TEST_F(Registration, TheNamedDllRegistersItselfFromItsOwnFolder)
{
   const auto directoryBefore = std::filesystem::current_path();
   EXPECT_TRUE(Register());
   EXPECT_EQ(Recorded(""), dll);
   EXPECT_EQ(Recorded("CurrentDirectory"), folder);
   EXPECT_THAT(Recorded("Program"), EndsWith("commonTests.exe"));
   EXPECT_EQ(std::filesystem::current_path(), directoryBefore);
   EXPECT_EQ(GetModuleHandleW(L"qlsample.dll"), nullptr);
   EXPECT_EQ(log.Take().back(), "I1: Util_RegServer: Successfully registered dll: \"" + dll + '"');

   EXPECT_TRUE(Register(TRUE));
   EXPECT_FALSE(key.HasKey());
   EXPECT_EQ(log.Take().back(),
             "I1: Util_RegServer: Successfully unregistered dll: \"" + dll + '"');
}

TEST_F(Registration, ARelativeFolderIsTakenFromTheCallersDirectory)
{
   const auto directoryBefore = std::filesystem::current_path();
   std::filesystem::current_path(Wide(scratch.Path()));
   EXPECT_TRUE(Util_RegServer("100%s 库\\", "qlsample.dll", FALSE));
   std::filesystem::current_path(directoryBefore);
   EXPECT_EQ(Recorded(""), dll);
   EXPECT_THAT(Recorded("Program"), EndsWith("commonTests.exe"));
}

TEST_F(Registration, Regsvr32TakesOverWhenTheDirectCallFails)
{
   FailIn(L"commonTests");
   EXPECT_TRUE(Register());
   EXPECT_EQ(Recorded(""), dll);
   EXPECT_THAT(Recorded("Program"), EndsWith("\\system32\\regsvr32.exe"));
   const auto lines = log.Take();
   EXPECT_THAT(lines,
               Contains("E1: Util_RegServer: Direct call to DllRegisterServer failed: 2147500037"));
   EXPECT_THAT(lines, Contains(EndsWith("regsvr32.exe\" \"" + dll + "\" /s\"")));

   EXPECT_TRUE(Register(TRUE));
   EXPECT_FALSE(key.HasKey());
}

TEST_F(Registration, WindowsNT4GoesStraightToRegsvr32)
{
   const PretendWindows nt4({4, 0});
   EXPECT_TRUE(Register());
   EXPECT_THAT(Recorded("Program"), EndsWith("regsvr32.exe"));
}

TEST_F(Registration, WhatRegsvr32CannotRegisterEitherIsAFailure)
{
   FailIn(L".exe");
   scratch.AddFile("100%s 库\\text.dll", "no code");
   CopyFixture("qlidle.exe", scratch, "100%s 库\\plain.dll");
   const std::pair<const char*, std::string> cases[] = {
      {"qlsample.dll", "Direct call to DllRegisterServer failed: "},
      {"text.dll", "Failed to load dll \"" + folder + "\\text.dll\"| winerror code "},
      {"plain.dll", "Failed to find DllRegisterServer export in \"plain.dll\""},
   };
   for (const auto& [fileName, line] : cases) {
      EXPECT_FALSE(Util_RegServer(folder.c_str(), fileName, FALSE)) << fileName;
      const auto lines = log.Take();
      EXPECT_THAT(lines, Contains(StartsWith("E1: Util_RegServer: " + line)));
      EXPECT_THAT(lines.back(),
                  StartsWith("E1: Util_RegSvr32: regsvr32.exe failed with exit code"));
   }
}

TEST_F(Registration, NothingRunsWithoutTheFileOrTheSystemDirectory)
{
   EXPECT_FALSE(Util_RegServer(scratch.Path().c_str(), "qlsample.dll", TRUE));
   EXPECT_EQ(log.Take().back(), "E1: Util_RegServer: Can't unregister non-existent dll: \"" +
                                   scratch.Path("qlsample.dll") + '"');
   EXPECT_FALSE(Util_RegServer(nullptr, "qlsample.dll", FALSE));

   for (const std::string& path : {folder + "\\absent.dll", dll + "\" \"\\..\\qlsample.dll"}) {
      EXPECT_FALSE(Util_RegSvr32(path, FALSE));
      EXPECT_EQ(log.Take().back(), "E1: Util_RegSvr32: Can't register non-existent file: " + path);
   }

   const Replace unknown(__imp_GetSystemDirectoryW, FAIL_WITH(ERROR_ACCESS_DENIED));
   EXPECT_FALSE(Util_RegSvr32(dll, FALSE));
   EXPECT_THAT(log.Take().back(), WithWinCode("E1: Util_RegSvr32: Failed to get system directory",
                                              ERROR_ACCESS_DENIED));
   EXPECT_FALSE(key.HasKey());
}

TEST_F(Registration, TroubleWithTheCurrentDirectoryIsOnlyLogged)
{
   const std::string before = Narrow(std::filesystem::current_path().native());
   const auto failed = [](const std::string& what) {
      return WithWinCode("E1: Util_RegServer: Failed to " + what, ERROR_ACCESS_DENIED);
   };
   const Replace cannotSet(__imp_SetCurrentDirectoryW, FAIL_WITH(ERROR_ACCESS_DENIED));
   EXPECT_TRUE(Register());
   EXPECT_THAT(log.Take(), ElementsAre(_, failed("set new working directory to " + folder), _,
                                       failed("reset working directory to " + before)));

   const Replace cannotGet(__imp_GetCurrentDirectoryW, FAIL_WITH(ERROR_ACCESS_DENIED));
   EXPECT_TRUE(Register());
   EXPECT_THAT(log.Take(), ElementsAre(_, failed("save old working directory"), _, _));
}

} // namespace
