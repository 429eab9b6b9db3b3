/*
 * Checks conversions between encoded buffers and UTF-8 strings, both those that allocate their
 * result and Unicode_CopyBytes, which fills a given buffer. Sources mostly lie in guarded blocks
 * of exact size, so reading past a counted length is caught. A failed conversion gives null or
 * false, and CapturedWarnings collects what Unicode_AllocWithLength reports about it. Escape_Bytes
 * is covered as well, also when shrinking its block fails.
 */
#include "lib/unicode/unicodeSimpleBase.h"

#include <gmock/gmock.h>

#include "lib/misc/escape.h"
#include "tests/lib/misc/conversions.h"
#include "tests/support/replace.h"
#include "tests/support/warnings.h"

DECLARE_IMPORT(realloc);

namespace {

using namespace std::string_literals;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::PrintToString;

TEST(UnicodeBase, StringsAreMadeFromCountedAndFromTerminatedText)
{
   // A byte outside US-ASCII does not fail the call but becomes U+FFFD. The last row needs a
   // current encoding in which 0x80 is the euro sign, as in Windows code page 1252.
   const struct {
      StringEncoding encoding;
      std::string text;
      size_t terminatorSize;
      const char* expected;
   } kCases[] = {
      {kEncodingUtf16Le, "A\0\0\x01\xE9\0"s, 2, "AĀé"},
      {kEncodingUtf16Le, "", 2, ""},
      {kEncodingUtf16Be, "\x01\0\0A"s, 2, "ĀA"},
      {kEncodingUtf8, "é", 1, "é"},
      {kEncodingUsAscii, "H\xFFI", 1, "H\uFFFDI"},
      {kEncodingIso8859_1, "\xE9", 1, "é"},
      {kEncodingCurrent, "\x80", 1, "€"},
   };
   CapturedWarnings warnings;
   for (const auto& [encoding, text, terminatorSize, expected] : kCases) {
      // The counted block has no terminator, so the call must stop at the length; the other one
      // ends with exactly the terminator that kUpToTerminator looks for.
      const GuardedBuffer counted(text);
      const GuardedBuffer terminated(text + std::string(terminatorSize, '\0'));
      HeapPtr<char> utf8(Unicode_AllocWithLength(counted.Data(), counted.Size(), encoding));
      EXPECT_STREQ(utf8.get(), expected);
      utf8.reset(Unicode_AllocWithLength(terminated.Data(), kUpToTerminator, encoding));
      EXPECT_STREQ(utf8.get(), expected);
   }
   // Null stays null, and the check below shows that this brings no warning.
   EXPECT_EQ(Unicode_AllocWithLength(nullptr, kUpToTerminator, kEncodingUtf16Le), nullptr);
   EXPECT_THAT(warnings.Take(), IsEmpty());
}

TEST(UnicodeBase, TextThatCannotBeConvertedIsWarnedOf)
{
   const struct {
      StringEncoding encoding;
      const void* text;
      // Printable ASCII appears as it is, other bytes and the backslash as hexadecimal: 0xD83D,
      // stored low byte first, gives = and \xD8. The UTF-32 text goes on past its single zero
      // bytes, since only a whole zero unit ends it.
      std::string shown;
   } kCases[] = {
      {kEncodingUtf16Le, L"\xD83D", R"([=\xD8] from UTF-16LE)"},
      {kEncodingUtf8, "\x1F ~\x7F\\\xC3", R"([\x1F ~\x7F\x5C\xC3] from UTF-8)"},
      {kEncodingUtf32Le, U"\U00010000A", R"([\x00\x00\x01\x00A\x00\x00\x00] from UTF-32LE)"},
   };
   CapturedWarnings warnings;
   for (const auto& [encoding, text, shown] : kCases) {
      EXPECT_EQ(Unicode_AllocWithLength(text, kUpToTerminator, encoding), nullptr);
      EXPECT_THAT(warnings.Take(),
                  ElementsAre("Unicode_AllocWithLength: Couldn't convert invalid buffer " + shown +
                              " to Unicode.\n"));
   }
}

TEST(UnicodeBase, TextIsMadeFromTheCountedBytesOfAString)
{
   const struct {
      StringEncoding encoding;
      std::string utf8;
      // How many zero bytes must follow the text. They are not part of the reported length.
      size_t terminatorSize;
      // std::nullopt where the call must return null. From UTF-8 to UTF-8 the bytes are copied
      // unchecked, so "a\0\xFF" comes back whole, while é fails for US-ASCII instead of being
      // replaced.
      Converted expected;
   } kCases[] = {
      {kEncodingUtf16Le, "A😀", 2, "A\0\x3D\xD8\0\xDE"s},
      {kEncodingUtf16Le, "", 2, ""},
      {kEncodingUtf16Le, "A\xC3", 2, std::nullopt},
      {kEncodingUtf8, "a\0\xFF"s, 1, "a\0\xFF"s},
      {kEncodingUsAscii, "a\x7F", 1, "a\x7F"},
      {kEncodingUsAscii, "é", 1, std::nullopt},
      {kEncodingCurrent, "€", 4, "\x80"},
      {kEncodingCurrent, "日", 4, std::nullopt},
      {kEncodingUtf16Be, "A", 4, std::nullopt},
   };
   for (const auto& [encoding, utf8, terminatorSize, expected] : kCases) {
      SCOPED_TRACE(PrintToString(utf8));
      const GuardedBuffer source(utf8);
      size_t length = 99;
      const HeapPtr<void> text(
         Unicode_GetAllocBytesWithLength(source.Data(), encoding, source.Size(), &length));
      ASSERT_EQ(text != nullptr, expected.has_value());
      if (text) {
         // Reads past the reported length on purpose, to compare the terminator as well.
         EXPECT_EQ(std::string(static_cast<char*>(text.get()), length + terminatorSize),
                   *expected + std::string(terminatorSize, '\0'));
      }
   }

   const HeapPtr<wchar_t> wide(
      static_cast<wchar_t*>(Unicode_GetAllocBytes("é😀", kEncodingUtf16Le)));
   EXPECT_STREQ(wide.get(), L"é😀");
   // Counts 16-bit units: one for é and two for 😀.
   EXPECT_EQ(Unicode_UTF16Strlen(wide.get()), 3u);
   EXPECT_EQ(Unicode_GetAllocBytes(nullptr, kEncodingUtf16Le), nullptr);
}

TEST(UnicodeBase, ACopyIsCutBetweenCharactersAndTerminated)
{
   const struct {
      StringEncoding encoding;
      const char* utf8;
      // In bytes, terminator included. "A😀" as UTF-16 in 6 bytes: A and the terminator take 4, and
      // the 2 left cannot hold the 4 of 😀, so A alone is stored and the length is 2.
      size_t size;
      bool whole;
      size_t length;
      // Empty where nothing is written, because not even the terminator fits or because the text
      // has no form in the encoding. For "abé" in 2 bytes that holds although the cut would come
      // before the é.
      std::string stored;
   } kCases[] = {
      {kEncodingUtf8, "abcdef", 7, true, 6, "abcdef\0"s},
      {kEncodingUtf8, "abcdef", 6, false, 5, "abcde\0"s},
      {kEncodingUtf8, "Aé", 3, false, 1, "A\0"s},
      {kEncodingUtf8, "Aéx", 4, false, 3, "Aé\0"s},
      {kEncodingUtf8, "😀", 4, false, 0, "\0"s},
      {kEncodingUtf8, "A", 1, false, 0, "\0"s},
      {kEncodingUtf8, "", 0, false, 0, ""},
      {kEncodingUsAscii, "abc", 3, false, 2, "ab\0"s},
      {kEncodingUsAscii, "abé", 2, false, 0, ""},
      {kEncodingUtf16Le, "A😀", 8, true, 6, "A\0\x3D\xD8\0\xDE\0\0"s},
      {kEncodingUtf16Le, "A😀", 6, false, 2, "A\0\0\0"s},
      {kEncodingUtf16Le, "AB", 5, false, 2, "A\0\0\0"s},
      {kEncodingUtf16Le, "A", 2, false, 0, "\0\0"s},
      {kEncodingUtf16Le, "", 1, false, 0, ""},
      {kEncodingUtf16Le, "A\xC3", 8, false, 0, ""},
      {kEncodingCurrent, "é€é", 3, false, 2, "\xE9\x80\0"s},
      {kEncodingCurrent, "日", 8, false, 0, ""},
   };
   for (const auto& [encoding, utf8, size, whole, length, stored] : kCases) {
      SCOPED_TRACE(PrintToString(utf8) + " into " + PrintToString(size));
      const GuardedBuffer buffer(size);
      size_t reported = 99;
      EXPECT_EQ(Unicode_CopyBytes(buffer.Data(), utf8, size, &reported, encoding), whole);
      EXPECT_EQ(reported, length);
      // Every byte after the terminator must still hold the filler.
      EXPECT_EQ(buffer.Bytes(), stored + std::string(size - stored.size(), GuardedBuffer::kFiller));
   }
}

// The conversions shrink their block to the text at the end, which may fail and loses nothing.
TEST(UnicodeBase, AShrinkThatFailsKeepsTheWholeText)
{
   const Replace noShrinking(__imp_realloc, [real = __imp_realloc](void* block, size_t size) {
      // Refuses only requests smaller than the present block, so growing still works. _msize needs
      // a real block, hence the test for null first.
      return block && size < _msize(block) ? nullptr : real(block, size);
   });
   const HeapPtr<char> utf8(
      Unicode_AllocWithLength(L"Aé\U0001F600", kUpToTerminator, kEncodingUtf16Le));
   EXPECT_STREQ(utf8.get(), "Aé😀");
   const HeapPtr<wchar_t> utf16(
      static_cast<wchar_t*>(Unicode_GetAllocBytes("Aé😀", kEncodingUtf16Le)));
   EXPECT_STREQ(utf16.get(), L"Aé\U0001F600");

   EscapeTable table = {};
   // A nonzero entry marks a byte for escaping; the byte itself is the index.
   table['a'] = -1;
   const HeapPtr<char> escaped(Escape_Bytes("%", table, "bab", 3, nullptr));
   EXPECT_STREQ(escaped.get(), "b%61b");
}

TEST(Escape, AnyPrefixAndTableCanBeUsed)
{
   EscapeTable table = {};
   // The entry at 0xAF shows that bytes above 0x7F index the table as unsigned values.
   table[' '] = table[0xAF] = -1;
   size_t length = 0;
   HeapPtr<char> escaped(Escape_Bytes("%", table, " a\n\xAF", 4, &length));
   EXPECT_STREQ(escaped.get(), "%20a\n%AF");
   // Two escapes of 3 characters each, and the a and the line feed, which are not in the table and
   // stay.
   EXPECT_EQ(length, 8u);

   // A null source is accepted when the length is 0 and gives an empty string, not null.
   escaped.reset(Escape_Bytes("%", table, nullptr, 0, nullptr));
   EXPECT_STREQ(escaped.get(), "");
}

} // namespace
