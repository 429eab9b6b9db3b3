/*
 * Checks the cached texts of system error codes: where they come from, how they are trimmed and
 * cut, and how a text leads back to its code. A text is identified by its address, which stays the
 * same for every caller and thread. Because the cache lasts as long as the process, tests that
 * replace FormatMessageW take a new code for each message.
 */
#include "lib/misc/err.h"

#include <gmock/gmock.h>

#include "tests/support/race.h"
#include "tests/support/replace.h"

DECLARE_IMPORT(FormatMessageW);

namespace {

// Texts are cached for good, so each one that a test makes up needs a code that is not used yet.
uint32_t UnusedCode()
{
   static uint32_t code = 0x20000000;
   return code++;
}

TEST(Err, TextsComeFromTheSystemAndLeadBackToTheirCodes)
{
   // Looking up a text must not disturb the last error, which a caller may still want to read.
   SetLastError(1234);
   const char* denied = Err_ErrorString(ERROR_ACCESS_DENIED);
   const char* unknown = Err_ErrorString(0xA000ABCD);
   EXPECT_EQ(GetLastError(), 1234u);

   EXPECT_THAT(denied,
               testing::AnyOf(testing::StrEq("Access is denied"), testing::StrEq("Access denied")));
   // The code is shown as a signed number first: A000ABCD is 2684398541, and less 2^32 that is
   // -1610568755.
   EXPECT_STREQ(unknown, "Unknown error -1610568755 (0xa000abcd)");

   EXPECT_EQ(Err_ErrorString(ERROR_ACCESS_DENIED), denied);
   EXPECT_EQ(Err_TextToCode(denied), ERROR_ACCESS_DENIED);
   EXPECT_EQ(Err_TextToCode(unknown), -1610568755);
   EXPECT_EQ(Err_TextToCode(Err_ErrorString(0)), 0);
   // An equal text at another address is not recognised, because the address is what counts.
   EXPECT_EQ(Err_TextToCode(std::string(denied).c_str()), -1);
   EXPECT_EQ(Err_TextToCode(nullptr), -1);
}

TEST(Err, AMessageIsFetchedOnceTrimmedAndCutBetweenCharacters)
{
   // Line ends and full stops are cut from the end, the Japanese one included, until something
   // else appears, such as the space in the fourth case. The last two cases show a limit of 2047
   // bytes: after 2045 letters the two bytes of é just fit and y is dropped, while after 2046 é is
   // dropped whole and not split.
   const std::pair<std::wstring, std::string> cases[] = {
      {L"One. Two.\r\n", "One. Two"},
      {L"Wait..\n", "Wait"},
      {L"終。\r\n.", "終"},
      {L"Blank. \r\n", "Blank. "},
      {L"\r\n", ""},
      {std::wstring(2045, L'x') + L"éy", std::string(2045, 'x') + "é"},
      {std::wstring(2046, L'x') + L"é", std::string(2046, 'x')},
   };
   for (const auto& [message, expected] : cases) {
      int calls = 0;
      const Replace system(__imp_FormatMessageW,
                           [&](DWORD flags, auto, auto, DWORD language, wchar_t* buffer, auto...) {
                              calls++;
                              EXPECT_EQ(flags, 0x1200u);
                              EXPECT_EQ(language, 1033u);
                              return static_cast<DWORD>(wcslen(wcscpy(buffer, message.c_str())));
                           });
      const uint32_t code = UnusedCode();
      EXPECT_EQ(Err_ErrorString(code), expected);
      // The second request must be answered from the cache, so the count of system calls stays at
      // 1.
      EXPECT_EQ(Err_ErrorString(code), expected);
      EXPECT_EQ(calls, 1);
   }
}

TEST(Err, RacingThreadsGetOneTextPerCode)
{
   constexpr int32_t kCodes = 500;
   std::vector<const char*> texts[kRacingThreads];
   Race([&](int thread) {
      for (int32_t code = 0; code < kCodes; code++) {
         const char* text = Err_ErrorString(code);
         // Each text must lead back to its code at once, even while other threads are adding
         // theirs. A null marks one that does not.
         texts[thread].push_back(Err_TextToCode(text) == code ? text : nullptr);
      }
   });
   EXPECT_THAT(texts[0], testing::Each(testing::NotNull()));
   // These are pointers, so equality means that all threads were given the same stored text, not
   // just equal ones.
   EXPECT_THAT(texts, testing::Each(texts[0]));
}

} // namespace
