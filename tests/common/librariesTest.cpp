#include "common/libraries.h"

#include <gmock/gmock.h>

#include "tests/support/capturedLog.h"
#include "tests/support/replace.h"

DECLARE_IMPORT(LoadLibraryExW);

namespace {

using testing::_;
using testing::ElementsAre;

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

} // namespace
