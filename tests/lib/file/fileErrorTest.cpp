/*
 * Checks the translation of Windows error codes into errno values, listed as expected value and
 * the codes that lead to it. The last error must still hold the code after each call.
 */
#include "lib/file/fileError.h"

#include <gmock/gmock.h>

#include "tests/support/warnings.h"

namespace {

TEST(FileError, KnownCodesMapSilentlyAndOthersToEioWithAWarning)
{
   const std::pair<int, std::vector<DWORD>> cases[] = {
      {0, {0}},      {22, {1, 12, 87, 123, 160}},
      {24, {4}},     {2, {2, 3, 303}},
      {9, {6}},      {13, {5, 32, 82}},
      {12, {8, 14}}, {16, {16, 148}},
      {30, {19}},    {5, {27, 29, 30, 31, 1450}},
      {40, {50}},    {17, {80, 183}},
      {28, {112}},   {41, {145}},
      {38, {206}},   {20, {267}},
      {14, {487}},
   };
   CapturedWarnings warnings;
   for (const auto& [expected, errors] : cases) {
      for (const DWORD error : errors) {
         EXPECT_EQ(FileMapErrorToErrno("Caller", error), expected) << error;
         EXPECT_EQ(GetLastError(), error);
      }
   }
   // The codes 27, 29, 30 and 31 also give 5 but are known, so only 1450, which falls back to it,
   // leaves a warning.
   EXPECT_THAT(warnings.Take(), testing::ElementsAre("FILE: Caller unmapped error code 1450\n"));
}

} // namespace
