/*
 * Checks searching, comparing, cutting and joining of UTF-8 strings. Starts and lengths count code
 * points rather than bytes, and a negative length stands for the rest of the string. Results that
 * are allocated go through Take, which copies and frees them. The last test shows how the
 * functions part ways on malformed text: some end the process, while others return -1 or null.
 */
#include "lib/unicode/unicodeSimpleOperations.h"

#include <climits>
#include <set>

#include <gmock/gmock.h>

#include "lib/misc/memory.h"
#include "tests/support/freshProcess.h"

namespace {

using testing::ElementsAre;
using testing::StartsWith;

// Has the shape of a four-byte character, but its value lies just above U+10FFFF.
constexpr char kBeyondUnicode[] = "\xF4\x90\x80\x80";

// Takes ownership of text. Null turns into a readable word, so a failed call shows up as a
// mismatch; the copy is made before owned frees the block.
std::string Take(char* text)
{
   const HeapPtr<char> owned(text);
   return text ? text : "(nullptr)";
}

TEST(UnicodeOperations, SubstringsCountCodePointsAndAreClamped)
{
   // A start before or after the string gives an empty result, and INT_MAX as a length must not
   // overflow when added to the start.
   const struct {
      int start;
      int length;
      const char* expected;
   } cases[] = {
      {1, 1, "中"},        {2, 2, "A😀"}, {2, -1, "A😀z"}, {2, -7, "A😀z"},
      {2, INT_MAX, "A😀z"}, {0, 0, ""},   {7, 1, ""},     {-3, -1, ""},
   };
   for (const auto& [start, length, expected] : cases) {
      EXPECT_EQ(Take(Unicode_Substr("é中A😀z", start, length)), expected) << start << " " << length;
   }
   EXPECT_EQ(Unicode_LengthInCodePoints("é中A😀z"), 5);
   EXPECT_EQ(Unicode_LengthInCodePoints("a\xC3"), -1);
}

TEST(UnicodeOperations, ASearchStaysWithinBothRanges)
{
   const struct {
      int start;
      int length;
      const char* substring;
      int substringStart;
      int substringLength;
      // Counted from the beginning of the string, not of the range. The whole match must lie in
      // the range: the second "bc" of "äbcäbc" is at 4 and 5, so from 2 a length of 3 misses it
      // and 4 finds it.
      int expected;
   } cases[] = {
      {0, -1, "bc", 0, -1, 1}, {2, -1, "bc", 0, -1, 4},   {2, 3, "bc", 0, -1, -1},
      {2, 4, "bc", 0, -1, 4},  {3, -1, "", 0, -1, 3},     {0, 1, "äb", 0, -1, -1},
      {0, -1, "x", 0, -1, -1}, {0, -1, "中cäx", 1, 2, 2}, {5, 99, "cä", 0, 99, -1},
   };
   for (const auto& row : cases) {
      EXPECT_EQ(Unicode_FindSubstrInRange("äbcäbc", row.start, row.length, row.substring,
                                          row.substringStart, row.substringLength),
                row.expected)
         << "row " << &row - cases;
   }
}

TEST(UnicodeOperations, ComparisonGoesByCodePoint)
{
   // Folding can turn the order round: Z is below _ but z is above it. U+FFFD sorts before
   // U+10000, although in UTF-16 units the surrogates of the latter would come first.
   const struct {
      const char* left;
      const char* right;
      int exact;
      int folded;
   } cases[] = {
      {"", "", 0, 0},
      {"ABCÄ", "abcä", -1, 0},
      {"ab", "abc", -1, -1},
      {"Z", "_", -1, 1},
      {"\uFFFD", "\U00010000", -1, -1},
      {"\U00010400", "\U00010428", -1, -1}, // Only the basic plane is folded.
      {"\U000103FF", "\U00010400", -1, -1},
   };
   for (const auto& [left, right, exact, folded] : cases) {
      SCOPED_TRACE(left);
      EXPECT_EQ(Unicode_CompareRange(left, 0, -1, right, 0, -1, false), exact);
      // Swapping the sides must give exactly the opposite sign.
      EXPECT_EQ(Unicode_CompareRange(right, 0, -1, left, 0, -1, false), -exact);
      EXPECT_EQ(Unicode_CompareRange(left, 0, -1, right, 0, -1, true), folded);
   }
   EXPECT_EQ(Unicode_CompareRange("中äb", 1, -1, "äbc", 0, 2, false), 0);
}

TEST(UnicodeOperations, FoldingIsThatOfUnicode5)
{
   const std::pair<wchar_t, wchar_t> cases[] = {
      {0x0041, 0x0061}, {0x00B5, 0x03BC}, {0x212A, 0x006B}, {0x1F88, 0x1F80}, {0xFF21, 0xFF41},
      {0x0130, 0x0130}, {0x1E9E, 0x1E9E}, {0xD801, 0xD801}, {0xFFFF, 0xFFFF},
   };
   for (const auto& [unit, folded] : cases) {
      EXPECT_EQ(UnicodeSimpleCaseFold(unit), folded);
   }

   // Keeps one entry for each unit that folding changes, under its high byte. The size therefore
   // counts those units, while the set made from it lists the blocks of 256 they lie in.
   std::multiset<int> pages;
   // An int, because a 16-bit counter would wrap from 0xFFFF to 0 and never end the loop.
   for (int unit = 0; unit <= 0xFFFF; unit++) {
      if (UnicodeSimpleCaseFold(unit) != unit) {
         pages.insert(unit >> 8);
      }
   }
   EXPECT_EQ(pages.size(), 894u);
   EXPECT_THAT(std::set(pages.begin(), pages.end()),
               ElementsAre(0, 1, 2, 3, 4, 5, 0x10, 0x1E, 0x1F, 0x21, 0x24, 0x2C, 0xFF));
}

TEST(UnicodeOperations, RangesAreReplacedAndStringsJoined)
{
   EXPECT_EQ(Take(Unicode_ReplaceRange("äbcdef", 1, 3, "XY", 0, -1)), "äXYef");
   // A length of 0 removes nothing, so this inserts the one code point X chosen from "中XY".
   EXPECT_EQ(Take(Unicode_ReplaceRange("ab", 1, 0, "中XY", 1, 1)), "aXb");
   EXPECT_EQ(Take(Unicode_ReplaceRange("ab", 1, INT_MAX, "", 0, -1)), "a");

   // The pieces are joined as they are, so "%s" stays literal and an empty piece does not end the
   // list; only null does.
   EXPECT_EQ(Take(Unicode_Join("a", "", "%s", "c", nullptr)), "a%sc");
   EXPECT_EQ(Take(Unicode_Join("a", nullptr)), "a");
   EXPECT_EQ(Unicode_Join(nullptr), nullptr);

   EXPECT_EQ(Take(Unicode_Format("%S %d", L"中", 7)), "中 7");
   // The character has no form in the "C" locale, so formatting fails and gives null.
   EXPECT_EQ(Unicode_Format("%C", L'中'), nullptr);
}

TEST(UnicodeOperations, MalformedTextIsNeverPassedOffAsAResult)
{
   EXPECT_PANIC_THAT(Unicode_Substr("a\xC3", 0, 1),
                     StartsWith("Unicode_Substr: invalid UTF8 string @ "));
   EXPECT_PANIC_THAT(Unicode_FindSubstrInRange("a", 0, -1, "\xFF", 0, -1),
                     StartsWith("Unicode_FindSubstrInRange: invalid UTF8 string @ "));

   // Malformed text does not even equal itself, so a 0 can be relied on to mean equal, valid
   // ranges.
   EXPECT_EQ(Unicode_CompareRange("\xFF", 0, -1, "\xFF", 0, -1, false), -1);
   EXPECT_EQ(Unicode_CompareRange("z", 0, -1, kBeyondUnicode, 0, 1, false), -1);
   EXPECT_EQ(Unicode_ReplaceRange("abc", 1, 1, kBeyondUnicode, 0, -1), nullptr);
}

} // namespace
