/*
 * Checks conversion and validation of code sets through ICU. The conversion tests go through one
 * helper, which also checks that output is appended and that a failure leaves the buffer as it
 * was. The flags decide whether a bad character ends the conversion, is substituted or is skipped.
 */
#include "lib/misc/codesetIcu.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "lib/misc/codeset.h"

namespace {

using namespace std::string_literals;

// Converts behind bytes that are in the buffer already, which must stay as they are.
std::optional<std::string> Convert(const char* from, std::string_view text, const char* to,
                                   uint32_t flags)
{
   ScopedDynBuf out;
   DynBuf_Append(&out, "old", 3);
   const bool converted = CodeSetIcuConvert(from, text, to, flags, &out);
   const std::string all(out.data, out.size);
   // After success only the first three bytes must be "old"; after a failure the whole buffer must
   // be, so half-converted output has to be taken back.
   EXPECT_EQ(converted ? all.substr(0, 3) : all, "old");
   return converted ? std::optional(all.substr(3)) : std::nullopt;
}

TEST(CodeSetIcu, ConvertsCodeSetsThatHaveNoBuiltInConverter)
{
   EXPECT_EQ(Convert("Shift_JIS", "\x93\xFA\x96\x7B", "UTF-8", kCodeSetStop), "日本");
   EXPECT_EQ(Convert("KOI8-R", "\xC4\xC1", "windows-1251", kCodeSetStop), "\xE4\xE0");
   // The s suffix keeps the zero bytes in both literals. U+0000 and U+1F600 become four bytes
   // each, the high byte first.
   EXPECT_EQ(Convert("UTF-8", "\0😀"s, "UTF-32BE", kCodeSetStop), "\0\0\0\0\0\x01\xF6\0"s);
   EXPECT_EQ(Convert("no such", "a", "UTF-8", kCodeSetSkip), std::nullopt);
   EXPECT_EQ(Convert("UTF-8", "a", "no such", kCodeSetSkip), std::nullopt);
}

TEST(CodeSetIcu, BadCharactersStopOrAreSubstitutedOrSkipped)
{
   // The substitute depends on the target: U+FFFD where it can be written, the control character
   // 1A in ISO-8859-1.
   const struct {
      const char *from, *text, *to, *substituted, *skipped;
   } kCases[] = {
      {"US-ASCII", "x\x80y", "UTF-8", "x\uFFFDy", "xy"},  // invalid in the source
      {"UTF-8", "x€y", "ISO-8859-1", "x\x1Ay", "xy"},     // missing from the target
      {"UTF-8", "xy\xE2\x82", "UTF-8", "xy\uFFFD", "xy"}, // cut off at the end
   };
   for (const auto& [from, text, to, substituted, skipped] : kCases) {
      SCOPED_TRACE(text);
      EXPECT_EQ(Convert(from, text, to, kCodeSetStop), std::nullopt);
      EXPECT_EQ(Convert(from, text, to, kCodeSetSubstitute), substituted);
      EXPECT_EQ(Convert(from, text, to, kCodeSetSkip), skipped);
   }
}

TEST(CodeSetIcu, NothingIsLostWhileTheOutputGrows)
{
   constexpr size_t kCount = 200'000;
   std::string euros;
   for (size_t i = 0; i < kCount; i++) {
      euros += "€";
   }
   // Each source byte becomes three, so 200,000 bytes grow to 600,000. Comparing inside
   // EXPECT_TRUE keeps texts of that size out of a failure message.
   EXPECT_TRUE(Convert("windows-1252", std::string(kCount, '\x80'), "UTF-8", kCodeSetStop) ==
               euros);
}

TEST(CodeSetIcu, ValidationReadsAllOfTheText)
{
   // The long run of valid letters puts the doubtful bytes far from the start. 93 alone is the
   // first half of a Shift_JIS pair, and C0 80 is an overlong form that UTF-8 forbids.
   const std::string text(10'000, 'a');
   EXPECT_TRUE(CodeSetIcuValidate(text + "\x93\xFA", "Shift_JIS"));
   EXPECT_FALSE(CodeSetIcuValidate(text + "\x93", "Shift_JIS"));
   EXPECT_FALSE(CodeSetIcuValidate(text + "\xC0\x80" + text, "UTF-8"));
   EXPECT_FALSE(CodeSetIcuValidate(text, "no such"));
}

} // namespace
