/*
 * Checks the text helpers at their edges: tokens, substrings, formatting, ASCII edits and
 * conversions between wide and narrow text. Most tests feed literal input and compare the whole
 * result. The input is chosen around limits, such as positions behind the end, lengths beside a
 * buffer size and characters next to the letter ranges.
 */
#include "common/text.h"

#include <gmock/gmock.h>

#include "common/localeText.h"
#include "tests/support/guardedBuffer.h"

namespace {

TEST(Text, TokensArePositionalAndEmptyBehindTheEnd)
{
   // The position is an offset, and a call moves it behind the delimiter it found. In "a;;b",
   // offset 0 gives "a" and 2, 2 gives an empty field and 3, and 3 gives "b" and 4, the length,
   // where it stays. With an empty delimiter it moves on by one even behind the end.
   const struct {
      const char* text;
      const char* delimiter;
      int position;
      const char* field;
      int next;
   } cases[] = {
      {"a;;b", ";", 0, "a", 2},      {"a;;b", ";", 2, "", 3}, {"a;;b", ";", 3, "b", 4},
      {"a;;b", ";", 4, "", 4},       {"a;;b", ";", 9, "", 4}, {" a ;", ";", 0, " a ", 4},
      {"a:b::c", "::", 0, "a:b", 4}, {"abc", "", 1, "", 2},   {"abc", "", 3, "", 4},
      {"abc", "", 4, "", 5},         {"abc", "", 5, "", 6},
   };
   for (const auto& [text, delimiter, start, field, next] : cases) {
      int position = start;
      EXPECT_EQ(Util_GetToken(text, delimiter, &position), field) << text << " from " << start;
      EXPECT_EQ(position, next) << text << " from " << start;
   }

   // Number fields skip the leading space and stop at the first character that is no digit, so "
   // -12x" gives -12 and "word" gives 0. Reading on past the last field yields empty text.
   FieldReader<wchar_t> fields(L"name; -12x;word");
   EXPECT_EQ(fields.Next(), L"name");
   EXPECT_EQ(fields.NextInt(), -12);
   EXPECT_EQ(fields.NextInt(), 0);
   EXPECT_EQ(fields.Next(), L"");
}

TEST(Text, SubstringsAreClampedToTheText)
{
   EXPECT_EQ(Util_Substr("abcdef", 2, 10), "cdef");
   // A negative start becomes 0 without shortening the length, so -3 and 2 still give two
   // characters.
   EXPECT_EQ(Util_Substr("abcdef", -3, 2), "ab");
   EXPECT_EQ(Util_Substr("abcdef", 7, 2), "");
   EXPECT_EQ(Util_SubstrW(L"abcdef", 1, -1), L"");
}

TEST(Text, FormattingFollowsTheTraditionalWideRulesAndHasALimit)
{
   std::string narrow = "before";
   StringPrintf(&narrow, "%s %S %ws", "a", L"b", L"c");
   EXPECT_EQ(narrow, "a b c");
   std::wstring wide;
   StringPrintfW(&wide, L"%s %S %ws", L"a", "b", L"c");
   EXPECT_EQ(wide, L"a b c");

   // 2048 is tested from both sides, and 43008 is the longest result: 50000 characters are cut to
   // that length without an error.
   for (const size_t length : {2047, 2048, 2049, 43008, 50000}) {
      StringPrintf(&narrow, "%s", std::string(length, 'x').c_str());
      StringPrintfW(&wide, L"%s", std::wstring(length, L'x').c_str());
      EXPECT_EQ(narrow, std::string(std::min<size_t>(length, 43008), 'x')) << length;
      EXPECT_EQ(wide.size(), narrow.size());
   }

   // A character that the conversion cannot represent ends the output there, so the "b" behind it
   // is missing too.
   StringPrintf(&narrow, "a%Sb", L"\x4E00");
   EXPECT_EQ(narrow, "a");
}

TEST(Text, EditsTouchOnlyAscii)
{
   // The characters @, [, ` and { sit directly beside the ASCII letters and would change if a
   // range were off by one. Ä and the byte A0 must survive both trimming and case changes.
   std::string text = " \t\vÄZ@[az`{\xA0\r\n";
   EXPECT_EQ(TrimLeft(TrimRight(text)), "ÄZ@[az`{\xA0");
   MakeLower(&text);
   EXPECT_EQ(text, "Äz@[az`{\xA0");
   MakeUpper(&text);
   EXPECT_EQ(RemoveChar(&text, 'Z'), 2);
   EXPECT_EQ(text, "Ä@[A`{\xA0");

   EXPECT_EQ(TrimLeft(text = " \t"), "");
   EXPECT_EQ(TrimRight(text = " \t"), "");

   // Replaced text is not searched again: the first match leaves "[~]" behind, which stays as it
   // is.
   ReplaceAll(&(text = "[[~]][~]"), "[~]", "~");
   EXPECT_EQ(text, "[~]~");
}

TEST(Text, AReplacingConversionKeepsPairsAndReplacesWhatIsUnpaired)
{
   const std::pair<std::wstring, std::string> cases[] = {
      {L"a\xD800"
       L"b",
       "a\uFFFDb"},
      {L"\xDC00\xD800", "\uFFFD\uFFFD"},
      {L"\xD83D\xDE00\xD83D", "\U0001F600\uFFFD"},
      {L"\xFFFD"
       L"é",
       "\uFFFDé"},
   };
   for (const auto& [wide, utf8] : cases) {
      // The strict conversion refuses unpaired surrogates. Only the last case passes it, because
      // its U+FFFD is a real character of the input.
      EXPECT_EQ(WideToUtf8(wide).has_value(), wide.starts_with(L'\xFFFD'));
      EXPECT_EQ(WideToUtf8Replacing(wide), utf8);
   }
}

TEST(Text, ABufferGrowsButNeverShrinks)
{
   std::wstring text = L"abc";
   EXPECT_STREQ(GetBufferW(&text, 1), L"abc");
   GetBufferW(&text, 5);
   EXPECT_EQ(text, std::wstring(L"abc\0\0", 5));
}

TEST(Text, LocaleConversionsStopWhenTheDestinationIsFull)
{
   // Three bytes hold the two characters allowed plus the terminator, so the "z" of the source is
   // dropped.
   const GuardedBuffer narrow(3);
   EXPECT_STREQ(WideToNarrow(narrow.Data(), 2, L"a\xE9z", 3, std::locale()), "a\xE9");
   EXPECT_STREQ(WideToNarrow(narrow.Data(), 2, L"abc", 0, std::locale()), "");
   const GuardedBuffer wide(3 * sizeof(wchar_t));
   EXPECT_STREQ(NarrowToWide(wide.Data<wchar_t>(), 2, "a\x80z", 3, std::locale()), L"a\x80");
}

} // namespace
