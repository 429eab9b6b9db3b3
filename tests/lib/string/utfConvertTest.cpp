/*
 * Checks the conversions between UTF-16 and UTF-8, and of single bytes to wide characters. Check
 * runs tables of Case in either direction, with source and target in guarded blocks of exact size.
 * Besides the result code it compares how far the source pointer moved and what was written up to
 * the target pointer.
 */
#include "lib/string/utfConvert.h"

#include <windows.h>

#include <clocale>

#include <gmock/gmock.h>

#include "tests/support/guardedBuffer.h"
#include "tests/support/scratch.h"

namespace {

using enum UtfMode;
using enum UtfResult;

template <typename From, typename To>
struct Case {
   std::basic_string<From> source;
   // Counted in units of To, as consumed is in units of From; neither is in bytes.
   size_t room;
   UtfMode mode;
   UtfResult result;
   size_t consumed;
   std::basic_string<To> converted;
};

template <typename From, typename To>
void Check(UtfResult (*convert)(const From**, const From*, To**, To*, UtfMode),
           std::initializer_list<Case<From, To>> cases)
{
   for (const auto& test : cases) {
      // Shows only the beginning, because the test of every character passes more than two million
      // units.
      SCOPED_TRACE(testing::PrintToString(test.source.substr(0, 8)));
      const GuardedBuffer input(test.source);
      const GuardedBuffer output(test.room * sizeof(To));
      const From* source = input.Data<From>();
      To* target = output.Data<To>();
      EXPECT_EQ(
         convert(&source, source + test.source.size(), &target, target + test.room, test.mode),
         test.result);
      EXPECT_EQ(source, input.Data<From>() + test.consumed);
      // A plain comparison, so that a mismatch does not print both strings in full.
      EXPECT_TRUE(std::basic_string<To>(output.Data<To>(), target) == test.converted);
   }
}

TEST(UtfConvert, EveryCharacterConvertsAsWindowsConvertsIt)
{
   std::wstring utf16;
   for (unsigned unit = 0; unit <= 0xFFFF; unit++) {
      if (IS_HIGH_SURROGATE(unit)) {
         // Pairs every high surrogate with every low one. Unpaired ones are left out, since
         // kStrict refuses them.
         for (wchar_t low = LOW_SURROGATE_START; low <= LOW_SURROGATE_END; low++) {
            utf16 += {static_cast<wchar_t>(unit), low};
         }
      } else if (!IS_LOW_SURROGATE(unit)) {
         utf16 += static_cast<wchar_t>(unit);
      }
   }
   const std::string utf8 = Narrow(utf16);
   Check(bsd_utf16_to_utf8, {{utf16, utf8.size(), kStrict, kDone, utf16.size(), utf8}});
   Check(bsd_utf8_to_utf16, {{utf8, utf16.size(), kStrict, kDone, utf8.size(), utf16}});
}

TEST(UtfConvert, Utf16StopsBeforeWhatItCannotConvert)
{
   // An unpaired surrogate becomes three bytes in lenient mode and is illegal in strict mode. At
   // the end of the source a high one is incomplete even when lenient. Characters are written
   // whole or not at all: after a, 3 bytes are left in a room of 4, too few for 😀.
   Check(bsd_utf16_to_utf8, {
                               {L"a\xDC00", 9, kLenient, kDone, 2, "a\xED\xB0\x80"},
                               {L"\xD800z", 9, kLenient, kDone, 2, "\xED\xA0\x80z"},
                               {L"\xD800😀", 9, kLenient, kDone, 3, "\xED\xA0\x80😀"},
                               {L"a\xDC00", 9, kStrict, kSourceIllegal, 1, "a"},
                               {L"a\xD800z", 9, kStrict, kSourceIllegal, 1, "a"},
                               {L"a\xD800", 9, kLenient, kSourceIncomplete, 1, "a"},
                               {L"€", 2, kLenient, kTargetFull, 0, ""},
                               {L"a😀", 4, kLenient, kTargetFull, 1, "a"},
                            });
}

TEST(UtfConvert, Utf8StopsBeforeWhatItCannotConvert)
{
   // Length is judged before content: 0xFF counts as the start of six bytes, so with only four
   // after it the source is incomplete; with five, as below, it is illegal.
   Check(bsd_utf8_to_utf16, {
                               {"a😀", 2, kLenient, kTargetFull, 1, L"a"},
                               {"ab", 1, kLenient, kTargetFull, 1, L"a"},
                               {"a\xE2\x82", 9, kLenient, kSourceIncomplete, 1, L"a"},
                               {"a\xFFzzzz", 9, kLenient, kSourceIncomplete, 1, L"a"},
                            });

   for (const std::string illegal :
        {"\x80", "\xC0\x80", "\xC1\xBF", "\xC3z", "\xE0\x9F\xBF", "\xE2\x82z", "\xED\xA0\x80",
         "\xED\xBF\xBF", "\xF0\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xF8\x88\x80\x80\x80",
         "\xFC\x84\x80\x80\x80\x80", "\xFF\x80\x80\x80\x80\x80"}) {
      // The a already fills the target, so each row also shows that illegal input is reported
      // ahead of a full target.
      Check(bsd_utf8_to_utf16, {{"a" + illegal, 1, kLenient, kSourceIllegal, 1, L"a"}});
   }
}

TEST(UtfConvert, AByteIsWidenedInTheRuntimesLocale)
{
   for (int byte = 0; byte <= 0xFF; byte++) {
      // Only the low byte counts, except for -1 below, which is not taken for the byte 0xFF.
      EXPECT_EQ(bsd_byte_to_wide(0x100 + byte), byte);
   }
   EXPECT_EQ(bsd_byte_to_wide(-1), 0xFFFF);

   EXPECT_TRUE(setlocale(LC_CTYPE, ".1252"));
   EXPECT_EQ(bsd_byte_to_wide(0x80), L'€');
   EXPECT_TRUE(setlocale(LC_CTYPE, "Japanese_Japan.932"));
   EXPECT_EQ(bsd_byte_to_wide(0x82), 0xFFFF); // a lead byte
   setlocale(LC_CTYPE, "C");
}

} // namespace
