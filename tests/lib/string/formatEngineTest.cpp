/*
 * Compares the narrow and the wide printf engine with fixed texts, with MinGW's printf and with
 * each other. Most tests go through ExpectBoth, which formats the same arguments in both engines
 * by way of Text, Print and VPrint. Tests about limits pass guarded buffers to Print or VPrint
 * themselves. Dice supplies repeatable random formats and values, and Replace swaps an imported
 * runtime function for the length of a scope.
 */
#include "lib/string/formatEngine.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <optional>
#include <random>
#include <span>

#include <gmock/gmock.h>

#include "lib/string/formatArguments.h"
#include "tests/support/guardedBuffer.h"
#include "tests/support/replace.h"
#include "tests/support/scratch.h"

DECLARE_IMPORT(free);
DECLARE_IMPORT(localeconv);
DECLARE_IMPORT(malloc);
DECLARE_IMPORT(realloc);

namespace {

using namespace std::string_literals;

constexpr auto kFails = std::nullopt;

// Chooses the engine by character type. size counts characters, not bytes. With a null *buffer and
// a size of 0, as Text passes them, the engine allocates the text itself.
template <typename Char>
int VPrint(Char** buffer, size_t size, const Char* format, va_list args)
{
   if constexpr (std::is_same_v<Char, char>) {
      return bsd_vsnprintf(buffer, size, format, args);
   } else {
      return bsd_vsnwprintf(buffer, size, format, args);
   }
}

template <typename Char>
int Print(Char** buffer, size_t size, const Char* format, ...)
{
   va_list args;
   va_start(args, format);
   const int length = VPrint(buffer, size, format, args);
   va_end(args);
   return length;
}

// The whole text from the engine of the format's type, or nothing when that fails.
template <typename Char>
std::optional<std::basic_string<Char>> Text(const Char* format, auto... args)
{
   Char* text = nullptr;
   const int length = Print(&text, 0, format, args...);
   // Owns the block from here on, so it is freed on every way out. The string below is built with
   // the length because the text may hold a NUL, as it does for %c with 0.
   const HeapPtr<Char> owner(text);
   EXPECT_EQ(length < 0, text == nullptr);
   return text ? std::optional(std::basic_string<Char>(text, length)) : kFails;
}

// One UTF-8 expectation serves both engines, widened for the wide one. Passing kFails demands that
// both calls fail.
void ExpectBoth(const std::optional<std::string>& expected, const std::string& format, auto... args)
{
   EXPECT_EQ(Text(format.c_str(), args...), expected) << format;
   EXPECT_EQ(Text(Wide(format).c_str(), args...),
             expected ? std::optional(Wide(*expected)) : kFails)
      << format;
}

// The seed is fixed, so a failure comes back on every run. Adding or reordering draws changes all
// the input that follows them.
class Dice {
public:
   uint64_t Bits() { return engine_(); }
   // limit must not be zero; the result runs from 0 to limit - 1.
   int Below(size_t limit) { return static_cast<int>(Bits() % limit); }

   template <typename T>
   T OneOf(std::initializer_list<T> choices)
   {
      return choices.begin()[Below(choices.size())];
   }

   // Of every magnitude alike, with either sign.
   uint64_t Integer()
   {
      const uint64_t magnitude = Bits() >> 1;
      // A random shift makes small numbers as likely as large ones. The top bit is already
      // cleared, so the negated value below still fits a signed 64-bit integer.
      const int shift = Below(64);
      return Below(3) ? magnitude >> shift : 0 - (magnitude >> shift);
   }

   double Finite()
   {
      // Random bits can form a NaN or an infinity, which -0.0 replaces below. Dividing whole by 16
      // is exact and so gives true rounding ties, such as 40 / 16 = 2.5.
      const double any = std::bit_cast<double>(Bits());
      const double whole = Below(20000) - 10000;
      return OneOf({std::isfinite(any) ? any : -0.0, whole, whole / 16, whole / 1000, whole / 1e8,
                    whole * 1000, OneOf({0.0, 9.5, 0.99999995, 999999.5, 1e-5, DBL_MAX})});
   }

   // Some of the flags, and perhaps a width and a precision.
   std::string Options(std::string_view flags)
   {
      std::string options;
      for (const char flag : flags) {
         // The comparison is the repeat count: true appends the flag once, false not at all.
         options.append(Below(4) == 0, flag);
      }
      options += Below(2) ? std::to_string(1 + Below(40)) : "";
      // Choosing between the limits 3 and 30 favours the short precisions 0 to 2.
      options += Below(2) ? "." + std::to_string(Below(OneOf({3, 30}))) : "";
      return options;
   }

private:
   std::mt19937_64 engine_{1};
};

void ExpectAsMinGw(const std::string& format, auto... args)
{
   // Must hold the longest text asked for, such as DBL_TRUE_MIN with 670 decimals, which takes 672
   // characters.
   char expected[1024];
   __mingw_snprintf(expected, sizeof expected, format.c_str(), args...);
   ExpectBoth(expected, format, args...);
}

TEST(FormatEngine, StandardFormatsPrintAsInAnotherPrintf)
{
   Dice dice;
   for (int round = 0; round < 3000 && !HasFailure(); round++) {
      // MinGW's puts the blank of that flag before an unsigned number too.
      const char letter = dice.OneOf({'d', 'i', 'o', 'u', 'x', 'X'});
      std::string integer = "<%" + dice.Options(letter == 'd' || letter == 'i' ? "-+ #0" : "-+#0");
      // The argument has 64 bits whatever the modifier says, so the engine must cut it to the
      // width that the format names.
      integer += dice.OneOf({"hh", "h", "", "l", "ll", "j", "z", "t"});
      ExpectAsMinGw(integer + letter + ">", dice.Integer());

      std::string real = "%" + dice.Options("-+ #0");
      real += dice.OneOf({'e', 'E', 'f', 'F', 'g', 'G'});
      ExpectAsMinGw(real, dice.Finite());

      const std::string text = "%" + dice.Options("-") + "s, %*c%% %.*d";
      const int width = dice.Below(11) - 5;
      // A negative width aligns to the left, a precision of -1 counts as none, and a precision of
      // 0 prints no digit at all when round % 3 is 0.
      ExpectAsMinGw(text, "a few words", width, 'c', dice.Below(7) - 1, round % 3);
   }
}

TEST(FormatEngine, ModifiersChooseTheWidthOfAnInteger)
{
   const struct {
      std::vector<std::string> formats;
      const char* expected;
   } cases[] = {
      {{"%hhd"}, "-127"},
      {{"%hd", "%hhhd"}, "-32639"},
      {{"%ld", "%I32d", "%D", "%hld", "%hD", "%l-ld"}, "-2147450751"},
      {{"%U", "%+ u"}, "2147516545"},
      {{"%O"}, "20000100201"},
      {{"%I64u", "%qu", "%Lu", "%Iu", "%Zd", "%hzu", "%qhu", "%llD"}, "6442483841"},
      {{"%I16u"}, "      6442483841"},
      {{"%p", "%#p", "%hp"}, "180008081"},
      {{"%.11p", "%011p"}, "00180008081"},
   };
   for (const auto& [formats, expected] : cases) {
      for (const std::string& format : formats) {
         // Each width reads the value differently: the low byte 0x81 is -127, the low 16 bits
         // 0x8081 are -32639, the low 32 bits 0x80008081 are -2147450751 or, unsigned, 2147516545,
         // and all 64 bits are 6442483841.
         ExpectBoth(expected, format, 0x1'8000'8081ull);
      }
   }
   ExpectBoth("-9223372036854775808", "%Id", INT64_MIN);
   ExpectBoth("0 1A2B", "%p %p", nullptr, 0x1A2Bull);
   // L reads an ordinary double here, and ll, unlike a single l, leaves strings and characters
   // narrow.
   ExpectBoth("1.50 narrow n", "%.2Lf %lls %llc", 1.5, "narrow", 'n');
}

TEST(FormatEngine, AnUnknownLetterPrintsItselfAndTakesNoArgument)
{
   // The width applies to the letter itself, so "%-3k" fills three places. None of k, a and A
   // consumes the 7, which is left for %d.
   ExpectBoth("    %|k  |a A 7", "%5%|%-3k|%a %.2A %d", 7);
   ExpectBoth("é😀", "%é%😀");
   // A format that ends inside a conversion prints nothing for it and still succeeds.
   ExpectBoth("100", "100%");
   ExpectBoth("100", "100%-5.3l");
   EXPECT_EQ(Text(L"%\x164%\x130"), L"\x164\x130"); // their low bytes are d and 0
}

TEST(FormatEngine, ArgumentsAreTakenByPosition)
{
   // A conversion without a position goes on after the last value taken: %s follows %1$s and so
   // takes the second argument.
   ExpectBoth("b a b", "%2$s %1$s %s", "a", "b");
   ExpectBoth("   7|4", "%1$*2$d|%d", 7, 4);
   // The position of a star does not move that count: %d takes the second argument, although the
   // precision came from the third.
   ExpectBoth("2.50 9", "%.*3$f %d", 2.5, 9, 2);
   ExpectBoth("3  ", "%3$-3d", 1.0, "skipped", 3);
   ExpectBoth("+05   |", "%6.2+1$-d|", 5);
   // The -20 sets left alignment, then the 3 replaces the width of 20 while the alignment stays.
   ExpectBoth("8  |9", "%*3d|%d", -20, 8, 9);
   ExpectBoth("19 20.5 1", "%19$d %g %1$d", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
              17, 18, 19, 20.5);
}

TEST(FormatEngine, StringsAreConvertedToTheOutputsEncoding)
{
   ExpectBoth("aé€😀 aé€😀 aé€😀", "%s %S %ls", "aé€😀", L"aé€😀", L"aé€😀");
   ExpectBoth("(null)|(null)|   (n|(nu", "%s|%S|%5.2s|%.3S", nullptr, nullptr, nullptr, nullptr);
   // The 0 flag pads strings as well, and + means nothing to them.
   ExpectBoth("000ab", "%+05s", "ab");

   const std::wstring lengthy(2000, L'€');
   ExpectBoth(Narrow(lengthy + lengthy), "%S%s", lengthy.c_str(), Narrow(lengthy).c_str());

   // Text already in the output's encoding is copied as it is, even when malformed. Converted text
   // ends before what cannot be converted, but an unpaired surrogate with another unit after it
   // still becomes three bytes.
   EXPECT_EQ(Text("%S|%S|%s", L"\xD800z", L"a\xD800", "a\xC3"), "\xED\xA0\x80z|a|a\xC3");
   EXPECT_EQ(Text(L"%s|%s|%S", "a\xFFz", "a\xC3", L"a\xD800"), L"a|a|a\xD800");
}

TEST(FormatEngine, APrecisionKeepsWholeCharacters)
{
   // The precision counts output bytes and is cut back to a whole character: in 4 bytes of "aé€"
   // there is room for a and é, which take 3, but not for the 3 bytes of €.
   EXPECT_EQ(Text("%.4s|%.10s|%4.1s|", "aé€", "ab\xC3", "é"), "aé|ab|    |");
   EXPECT_EQ(Text("%.2S|%.3S|%.4S|%.5S", L"€", L"€", L"a😀", L"a😀"), "|€|a|a😀");
   EXPECT_EQ(Text(L"%.1s|%.2s|%.2s", "😀", "😀", "€€€"), L"|😀|€€");
   // Wide text in the wide engine is not converted, so here the cut may separate the halves of a
   // surrogate pair.
   EXPECT_EQ(Text(L"%.1S|%.2S", L"😀a", L"😀a"), L"\xD83D|😀");

   // Neither text is terminated, so reading past the three characters that the precision allows
   // would leave the guarded block.
   const GuardedBuffer bytes("abc");
   const GuardedBuffer units(L"abc");
   EXPECT_EQ(Text("%.3s %.3S", bytes.Data(), units.Data<wchar_t>()), "abc abc");
}

TEST(FormatEngine, CharactersGoThroughTheRuntimesLocale)
{
   // %c keeps only the low byte, so 0x141 prints A. In the "C" locale é is the single byte 0xE9
   // rather than its two bytes of UTF-8.
   EXPECT_EQ(Text("%c|%2C|%lc|%c", 0x141, L'é', L'z', 0), "A| \xE9|z|\0"s);
   EXPECT_EQ(Text("%C", L'€'), kFails);
   EXPECT_EQ(Text(L"%c|%c|%2C|%lc", 0x1E9, -1, L'€', 0xD800), L"é|\xFFFF| €|\xD800");

   EXPECT_TRUE(setlocale(LC_CTYPE, "Japanese_Japan.932"));
   // The character takes two bytes in this code page, so a width of 3 adds a single blank.
   EXPECT_EQ(Text("%3C", L'あ'), " \x82\xA0");
   // The locale is shared by the whole process; left changed, it would alter the results of later
   // tests.
   setlocale(LC_CTYPE, "C");
}

TEST(FormatEngine, WhatIsNotFinitePrintsItsName)
{
   // Names are padded with zeros under the 0 flag, and the precision of 400, which would fail for
   // a number like 0.1, has no effect on them.
   ExpectBoth("inf -INF +inf 0000000inf -00inf", "%e %E %+g %010f %06.400f", HUGE_VAL, -HUGE_VAL,
              HUGE_VAL, HUGE_VAL, -HUGE_VAL);
   // The sign of a NaN is dropped, though a blank flag still prints its blank.
   ExpectBoth("nan NAN  nan|NAN  ", "%f %G % e|%-5F", NAN, -NAN, -NAN, NAN);
}

TEST(FormatEngine, AFloatHasAtMost347Digits)
{
   const struct {
      const char* format;
      double value;
      // The last precision that keeps within 347 digits, counted from the first significant one: 2
      // + 345 for 12.5, 309 + 38 for DBL_MAX, and 670 - 323 for DBL_TRUE_MIN, which has 323 zeros
      // after the point.
      int highestPrecision;
   } cases[] = {
      {"%.*e", 0.1, 346},  {"%#.*g", 0.1, 347},   {"%.*f", 0.1, 347},          {"%.*f", 0.0, 346},
      {"%.*f", 12.5, 345}, {"%.*f", DBL_MAX, 38}, {"%.*f", DBL_TRUE_MIN, 670},
   };
   for (const auto& [format, value, highestPrecision] : cases) {
      ExpectAsMinGw(format, highestPrecision, value);
      ExpectBoth(kFails, format, highestPrecision + 1, value);
      ExpectBoth(kFails, format, INT_MAX, value);
   }
}

TEST(FormatEngine, TheLocaleGroupsDigitsAndNamesTheDecimalPoint)
{
   ExpectBoth("1234567 1234.50", "%'d %'.2f", 1234567, 1234.5);

   EXPECT_TRUE(setlocale(LC_NUMERIC, "German_Germany"));
   ExpectBoth("-1.234.567 123.456 1234 4294967296", "%'d %'U %d %llu", -1234567, 123456, 1234,
              1ull << 32);
   ExpectBoth("1.234,5000 12.345 1,2e+03", "%'.4f %'g %'.1e", 1234.5, 12345.0, 1234.5);
   // Only decimal output is grouped; hexadecimal and octal ignore the flag.
   ExpectBoth("12345 12345", "%'x %'o", 0x12345, 012345);
   setlocale(LC_NUMERIC, "C");

   char comma[] = ",";
   std::string grouping;
   lconv locale = *localeconv();
   locale.thousands_sep = comma;
   // The lambda fetches the characters anew on each call, because the assignments to grouping
   // below may move them.
   Replace unusual(__imp_localeconv, [&] {
      locale.grouping = grouping.data();
      return &locale;
   });
   // Sizes count from the right and the last one repeats: 890, then 67, 45, 23 and the remaining
   // 1.
   grouping = "\3\2";
   ExpectBoth("1,23,45,67,890", "%'d", 1234567890);
   // \177 is CHAR_MAX, which ends the grouping, so the digits left of the first separator stay
   // together.
   grouping = "\3\177";
   ExpectBoth("1234567,890", "%'d", 1234567890);
   EXPECT_EQ(Text("%'.0f", DBL_MAX)->size(), 309u + 1);
   grouping = "\1";
   // 309 digits with 308 separators between them, the point, and the 38 decimals that the digit
   // limit leaves.
   EXPECT_EQ(Text("%'.38f", DBL_MAX)->size(), 309u + 308 + 1 + 38);
}

TEST(FormatEngine, WhatDoesNotFitIsCounted)
{
   const GuardedBuffer small(5);
   char* buffer = small.Data();
   // Starting with all bits set reveals how many bytes each %n writes: %hhn changes the lowest
   // byte only, leaving ~0xFF | 3.
   int64_t counts[4] = {-1, -1, -1, -1};
   // The counts and the result go by the characters produced, not by those stored: 3 after abc, 8
   // after defgh, 308 after the padded number, though only 4 fit beside the terminator.
   EXPECT_EQ(Print(&buffer, 5, "abc%hhndefgh%hn%n%300d%lln", &counts[0], &counts[1], &counts[2], 1,
                   &counts[3]),
             308);
   EXPECT_STREQ(buffer, "abcd");
   EXPECT_THAT(counts, testing::ElementsAre(~0xFFll | 3, ~0xFFFFll | 8, ~0xFFFF'FFFFll | 8, 308));
}

TEST(FormatEngine, HugeNumbersInAFormatFailCleanly)
{
   // The total may reach INT_MAX, and one character more gives -1. The numbers 4294967297 and
   // 18446744073709551617 are 2^32 + 1 and 2^64 + 1, which would pass for 1 if parsing wrapped
   // around. INT_MIN as a width has no positive counterpart in an int.
   const struct {
      const char* format;
      int argument;
      int result;
   } cases[] = {
      {"%2147483647d", 1, INT_MAX}, {"%-2147483646d.", 1, INT_MAX},
      {"%2147483647d.", 1, -1},     {".%.2147483647d", 1, -1},
      {"%+.2147483647d", 1, -1},    {"%2147483648d", 1, -1},
      {"%4294967297d", 1, -1},      {"%18446744073709551617d", 1, -1},
      {"%*%", INT_MIN, -1},         {"%.99999999999e", 1, -1},
      {"%.99999999999c", 1, 1},     {"%4294967297$d", 1, -1},
      {"%*2147483647$d", 1, -1},    {"%*0$d", 1, -1},
   };
   for (const auto& [format, argument, result] : cases) {
      const GuardedBuffer small(8);
      char* narrow = small.Data();
      // Both pointers share the block, as 8 bytes or as 4 wide characters; the calls use it one
      // after the other.
      wchar_t* wide = small.Data<wchar_t>();
      EXPECT_EQ(Print(&narrow, 8, format, argument), result) << format;
      EXPECT_EQ(Print(&wide, 4, Wide(format).c_str(), argument), result) << format;
   }
}

TEST(FormatEngine, EveryFailedAllocationFailsTheCallAndLeaksNothing)
{
   const std::wstring lengthy(1000, L'x');
   int failures = 0;
   // Each pass lets one more allocation through before the refusal, until the call succeeds.
   // failures is both the number of failed passes and the index of the request to refuse.
   for (int length = -1; length < 0; failures += length < 0) {
      int allowed = failures;
      int blocks = 0;
      bool gotText = false;
      {
         const auto allocate = [&, real = __imp_realloc](void* block, size_t size) {
            // Refuses exactly one request: once allowed has dropped below zero, later ones are
            // granted again.
            const bool granted = allowed-- != 0;
            // Only a request without an old block adds one; growing a block leaves the count
            // alone.
            blocks += granted && !block;
            return granted ? real(block, size) : nullptr;
         };
         // A Replace allocates too, which must not be counted.
         bool counting = false;
         Replace noMalloc(__imp_malloc, [&, real = __imp_malloc](size_t size) {
            return counting ? allocate(nullptr, size) : real(size);
         });
         Replace noRealloc(__imp_realloc, allocate);
         Replace countFree(__imp_free, [&, real = __imp_free](void* block) {
            blocks -= counting && block;
            real(block);
         });
         counting = true;
         char* text = nullptr;
         length = Print(&text, 0, "%g %S", 1.5, lengthy.c_str());
         gotText = text != nullptr;
         // Must come before counting stops, so that the returned text is taken off the count too.
         free(text);
         counting = false;
      }
      // 1004 is "1.5", the blank and the 1000 characters of the string.
      EXPECT_EQ(gotText, length == 1004);
      EXPECT_EQ(blocks, 0);
   }
   EXPECT_EQ(failures, 4); // the output, the digits, the converted string, the grown output
}

// Formats of random pieces, over an argument list that is valid whatever they ask for: either every
// slot points to a string that %n may write to, or no conversion follows a pointer.
template <typename Char>
void CheckRandomFormats()
{
   constexpr std::string_view kPieces = "%%%%%%%%%%%%-+ #0'..**$$1236499hhllLqIjtzZ"
                                        "diouxXDOUpeEfFgGcCak\xC3\xA9"
                                        "ssSSn";
   // The last five pieces, "ssSSn", are those that follow a pointer; rounds with integers in the
   // slots draw from the pieces before them.
   constexpr size_t kPointerPieces = 5;
   constexpr size_t kRoomySize = 2000;
   // The written \0 and the literal's own make 14 bytes, so the string ends both as bytes and as
   // wide characters. A %n writes at the start and does not reach that end.
   constexpr char kString[] = "a\xC3\xA9\xD8\xF0\x9F\x98\x80\xE2\x82z\xDC\0";

   Dice dice;
   const GuardedBuffer string(sizeof kString);
   // One slot for every position a format may name, so a read beyond the highest position hits the
   // guard.
   const GuardedBuffer list(FormatArguments::kMaxPosition * sizeof(uint64_t));
   const std::span slots(list.Data<uint64_t>(), FormatArguments::kMaxPosition);

   for (int round = 0; round < 4000; round++) {
      const bool pointers = round % 2 == 0;
      std::ranges::generate(slots, [&] {
         return pointers ? reinterpret_cast<uintptr_t>(string.Data()) : dice.Integer();
      });
      std::basic_string<Char> format(dice.Below(30), ' ');
      std::ranges::generate(format, [&] {
         return kPieces[dice.Below(kPieces.size() - (pointers ? 0 : kPointerPieces))];
      });
      SCOPED_TRACE(testing::PrintToString(format));
      const GuardedBuffer guardedFormat(format + Char());

      const auto print = [&](const GuardedBuffer& output) {
         // Undoes what a %n of the previous print wrote, or the two outputs could differ.
         std::ranges::copy(kString, string.Data());
         Char* buffer = output.Data<Char>();
         // The block of 8-byte slots passes as a va_list, which on 64-bit Windows is a plain
         // pointer to such slots.
         return VPrint(&buffer, output.Size() / sizeof(Char), guardedFormat.Data<Char>(),
                       list.Data());
      };
      const GuardedBuffer roomy(kRoomySize * sizeof(Char));
      const size_t size = dice.Below(40);
      const GuardedBuffer tight(size * sizeof(Char));
      const int length = print(roomy);
      ASSERT_GE(length, -1);
      ASSERT_EQ(print(tight), length);

      const std::basic_string_view<Char> stored(tight.Data<Char>(), size);
      // After a failure the content is open, but a terminator must lie within the buffer.
      if (size != 0 && length < 0) {
         ASSERT_NE(stored.find(Char()), stored.npos);
      } else if (size != 0) {
         // size is at most 39, so this start lies inside the roomy output even when length exceeds
         // kRoomySize.
         const std::basic_string<Char> start(roomy.Data<Char>(),
                                             std::min<size_t>(length, size - 1));
         ASSERT_TRUE(stored.starts_with(start + Char()));
      }
   }
}

TEST(FormatEngine, RandomNarrowFormatsStayWithinTheirBuffers)
{
   CheckRandomFormats<char>();
}

TEST(FormatEngine, RandomWideFormatsStayWithinTheirBuffers)
{
   CheckRandomFormats<wchar_t>();
}

} // namespace
