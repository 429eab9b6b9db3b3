/*
 * Checks the formatting and copying helpers, mostly on guarded buffers of the exact size.
 * Str_Snprintf answers text that does not fit with -1 and keeps whole characters, while the
 * checked functions end the process with a message. The two asprintf variants allocate the text,
 * which the caller must free, and differ in how they fail.
 */
#include "lib/string/str.h"

#include <gmock/gmock.h>

#include "lib/misc/memory.h"
#include "tests/support/freshProcess.h"
#include "tests/support/guardedBuffer.h"

namespace {

// Has no form in the "C" locale, so %C fails on it.
constexpr wchar_t kIdeograph = 0x4E00;

TEST(Str, SnprintfCutsOnlyBetweenCharacters)
{
   const struct {
      const char* text;
      size_t size;
      int result;
      // What remains after the cut, with one byte kept for the terminator: "ab€d" in 5 bytes has
      // room for 4, which would split €, so "ab" stays; in 6 bytes € fits whole.
      const char* kept;
   } cases[] = {
      {"", 1, 0, ""},
      {"a", 1, -1, ""},
      {"abcd", 5, 4, "abcd"},
      {"abcde", 5, -1, "abcd"},
      {"abcé", 6, 5, "abcé"},
      {"abcé", 5, -1, "abc"},
      {"ab€d", 5, -1, "ab"},
      {"ab€d", 6, -1, "ab€"},
      {"😀!", 4, -1, ""},
      {"😀!", 5, -1, "😀"},
      {"a\x80\x80z", 4, -1, "a\x80\x80"},
      {"a\xC3\xA9\xA9z", 5, -1, "a"},
      {"\x80\x80\x80", 3, -1, ""},
   };
   for (const auto& [text, size, result, kept] : cases) {
      SCOPED_TRACE(testing::Message() << text << " in " << size);
      const GuardedBuffer buffer(size);
      EXPECT_EQ(Str_Snprintf(buffer.Data(), size, "%s", text), result);
      EXPECT_STREQ(buffer.Data(), kept);
   }
   // Even an empty text needs a byte for its terminator.
   EXPECT_EQ(Str_Snprintf(GuardedBuffer(0).Data(), 0, ""), -1);
}

TEST(Str, SnprintfLeavesWholeCharactersAfterAFailure)
{
   // With 20 bytes the text before the failing %C survives; with 3 the é must go too, since "aé"
   // and its terminator need 4.
   for (const size_t size : {3, 20}) {
      const GuardedBuffer buffer(size);
      EXPECT_EQ(Str_Snprintf(buffer.Data(), size, "aé%C", kIdeograph), -1);
      EXPECT_STREQ(buffer.Data(), size == 3 ? "a" : "aé");
   }
}

TEST(Str, TheCheckedFunctionsFillABufferToItsLastCharacter)
{
   const GuardedBuffer buffer(6);
   EXPECT_EQ(Str_Sprintf(buffer.Data(), 6, "%S-%02d", L"é", 7), 5);
   EXPECT_STREQ(buffer.Data(), "é-07");
   EXPECT_STREQ(Str_Strcpy(buffer.Data(), "vwxyz", 6), "vwxyz");
   EXPECT_EQ(Str_Strcat(Str_Strcpy(buffer.Data(), "abc", 6), "de", 6), buffer.Data());
   EXPECT_STREQ(buffer.Data(), "abcde");

   // Ten characters and the terminator fill it exactly.
   const GuardedBuffer wide(11 * sizeof(wchar_t));
   Str_Swprintf(wide.Data<wchar_t>(), 11, L"%S %S %S", L"one", L"", L"three");
   EXPECT_STREQ(wide.Data<wchar_t>(), L"one  three");
}

TEST(Str, TheCheckedFunctionsEndTheProcessWhenTheTextDoesNotFit)
{
   char buffer[5] = "abc";
   wchar_t wide[4];
   EXPECT_PANIC(Str_Sprintf(buffer, 5, "%d", 12345), "lib/string/str:213 Buffer too small\n");
   EXPECT_PANIC(Str_Strcpy(buffer, "12345", 5), "lib/string/str:283 Buffer too small\n");
   EXPECT_PANIC(Str_Strcat(buffer, "de", 5), "lib/string/str:443 Buffer too small\n");
   // The text already in the buffer counts: "abc" does not fit in 2 even with nothing added.
   EXPECT_PANIC(Str_Strcat(buffer, "", 2), "lib/string/str:443 Buffer too small\n");
   EXPECT_PANIC(Str_Swprintf(wide, 4, L"%d", 1234), "lib/string/str:749 Buffer too small\n");
   // A precision that the engine refuses ends with the same message as text that is too long.
   EXPECT_PANIC(Str_Swprintf(wide, 4, L"%.400e", 1.0), "lib/string/str:749 Buffer too small\n");
}

TEST(Str, AsprintfReturnsATextOfAnyLength)
{
   for (const auto asprintf : {Str_Asprintf, Str_SafeAsprintf}) {
      size_t length = 99;
      EXPECT_STREQ(HeapPtr<char>(asprintf(&length, "")).get(), "");
      EXPECT_EQ(length, 0u);
      EXPECT_STREQ(HeapPtr<char>(asprintf(nullptr, "%d", 5)).get(), "5");

      // Tries the odd lengths from 1 to 599, so a mistake at some block size would show.
      for (std::string piece; piece.size() < 300; piece += 'x') {
         const HeapPtr<char> text(asprintf(&length, "%s<%s", piece.c_str(), piece.c_str()));
         ASSERT_EQ(text.get(), piece + "<" + piece);
         ASSERT_EQ(length, 2 * piece.size() + 1);
         // The block must be larger than the length to hold the terminator.
         ASSERT_GT(_msize(text.get()), length);
      }
   }
}

TEST(Str, AFailedAsprintfReturnsNothingOrEndsTheProcess)
{
   size_t length = 99;
   // On failure the length is left as it was.
   EXPECT_EQ(Str_Asprintf(&length, "text %C", kIdeograph), nullptr);
   EXPECT_EQ(length, 99u);
   EXPECT_PANIC(Str_SafeAsprintf(nullptr, "%C", kIdeograph), "VERIFY lib/string/str:656 \n");
}

} // namespace
