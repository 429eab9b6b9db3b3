/*
 * Checks text conversion between code sets in three ways. Tables fix the outcome for chosen pairs
 * of code sets and for single sequences, bulk and random texts are compared with what Windows' own
 * converters make of them, and replaced system imports imitate other Windows versions and code
 * pages. The tests with replaced imports run in fresh processes, because the library keeps what it
 * learned about the system for the life of a process. The tables expect windows-1252 as the
 * current code page.
 */
#include "lib/misc/codeset.h"

#include <gmock/gmock.h>

#include "lib/unicode/unicodeSimpleTypes.h"
#include "tests/lib/misc/conversions.h"
#include "tests/support/freshProcess.h"
#include "tests/support/replace.h"

DECLARE_IMPORT(GetACP);
DECLARE_IMPORT(GetVersionExA);
DECLARE_IMPORT(MultiByteToWideChar);

namespace {

using namespace std::string_literals;
using testing::PrintToString;

constexpr std::nullopt_t kFails = std::nullopt;
constexpr char kCurrent[] = "windows-1252";

// Works for both directions because the two strict converters share one signature. The source is a
// GuardedBuffer, so a converter that reads past the given size faults instead of passing
// unnoticed. The result is returned as raw bytes, whichever encoding they are in.
Converted ConvertStrictly(decltype(CodeSet_Utf8ToUtf16le) convert, std::string_view text)
{
   const GuardedBuffer source(text);
   HeapPtr<char> result;
   size_t size = 0;
   if (!convert(source.Data(), source.Size(), OutPtr(result), &size)) {
      return kFails;
   }
   // The terminator lies behind the counted size. Two zero bytes are required even after UTF-8, so
   // the result can be read as a terminated string in either encoding.
   EXPECT_EQ(std::string(result.get() + size, 2), "\0\0"s);
   return std::string(result.get(), size);
}

TEST(CodeSet, EachPairOfCodeSetsFollowsItsRule)
{
   // Rows with zero bytes carry the s suffix, without which the text would end at the first zero.
   // UTF-16 is spelled out byte by byte: 3D D8 00 DE holds the little-endian units D83D DE00, the
   // surrogate pair of 😀. The same two bytes can be good or bad depending on their order: D8 01 is
   // the harmless unit 01D8 in UTF-16LE, but a lone surrogate D801 in UTF-16BE.
   const struct {
      const char* from;
      std::string text;
      const char* to;
      Converted expected;
   } kCases[] = {
      {"UTF-8", "A\0😀"s, "UTF-16LE", "A\0\0\0\x3D\xD8\0\xDE"s},
      {"UTF-16LE", "\x3D\xD8\0\xDE"s, "utf8", "😀"},
      {"UTF-16LE", "A\0B"s, "UTF-8", kFails},
      {"UTF-16BE", "\0A\xD8\x3D\xDE\0"s, "UTF-8", "A😀"},
      {"UTF-16BE", "\0A\0"s, "UTF-8", kFails},
      {"latin1", "A\x80\xE9", "UTF-8", "A\u0080é"},

      {kCurrent, "\x80\xE9", "UTF-8", "€é"},
      {kCurrent, "\x80", "UTF-16LE", "\xAC\x20"},
      {"UTF-8", "€é", kCurrent, "\x80\xE9"},
      {"UTF-16LE", "\xAC\x20", kCurrent, "\x80"},
      {"UTF-16BE", "\x20\xAC", kCurrent, "\x80"},
      {"UTF-8", "Ā", kCurrent, kFails}, // The best fit would be A.
      {"UTF-8", "\xC3", kCurrent, kFails},
      {"UTF-16LE", "A\0B"s, kCurrent, kFails},
      {"UTF-16BE", "\0A\0"s, kCurrent, kFails},

      // To itself, text is checked where there is a converter.
      {"UTF-8", "é", "UTF-8", "é"},
      {"UTF-8", "\xED\xA0\x80", "UTF-8", kFails},
      {"UTF-16LE", "\xD8\x01", "UTF-16LE", "\xD8\x01"},
      {"UTF-16LE", "\x01\xD8", "UTF-16LE", kFails},
      {"UTF-16BE", "\x01\xD8", "UTF-16BE", "\x01\xD8"},
      {"UTF-16BE", "\xD8\x01", "UTF-16BE", kFails},
      {"ASCII", "A", "US-ASCII", "A"},
      {"ASCII", "\x80", "US-ASCII", kFails},
      {kCurrent, "\x80", "cp1252", "\x80"},
      {"UTF-32", "\xFF", "UTF-32", "\xFF"},
      {"no such", "\xFF", "KOI8-R", "\xFF"},

      // Without a rule, only empty text converts.
      {"no such", "", "UTF-8", ""},
      {"no such", "A", "UTF-8", kFails},
      {"UTF-8", "A", "no such", kFails},
      {"UTF-8", "A", "UTF-16BE", kFails},
      {"UTF-8", "A", "ISO-8859-1", kFails},
      {"windows-1251", "A", "UTF-8", kFails},
      {"ASCII", "A", kCurrent, kFails},
      {kCurrent, "A", "ASCII", kFails},
   };
   for (const auto& [from, text, to, expected] : kCases) {
      SCOPED_TRACE(from + " to "s + to + " " + PrintToString(text));
      // Convert passes kCodeSetStop by default, so input that cannot be converted has to fail as a
      // whole.
      EXPECT_EQ(Convert(from, text, to), expected);

      // Behind one byte, UTF-16 output is not aligned.
      ScopedDynBuf out;
      DynBuf_Append(&out, "#", 1);
      EXPECT_EQ(CodeSet_GenericToGenericDb(from, text.data(), text.size(), to, kCodeSetStop, &out),
                expected.has_value());
      // After a failure the buffer must still hold just the # it had before, with no partly
      // converted text behind it.
      EXPECT_EQ(std::string(out.data, out.size), "#" + expected.value_or(""));
   }
}

TEST(CodeSet, OnlyTheAsciiConvertersSubstituteOrSkip)
{
   // One substitute stands for one bad byte on the way from ASCII, but for one whole character on
   // the way to it: é and 😀 take two and four bytes and give one \x1A each. A cut sequence such as
   // E2 82 also counts once. The last two rows fail under every flag, since their converters know
   // no substitution.
   const struct {
      const char *from, *text, *to;
      Converted substituted, skipped;
   } kCases[] = {
      {"US-ASCII", "x\x80\xFFy", "UTF-8", "x\uFFFD\uFFFDy", "xy"},
      {"UTF-8", "xé😀y", "US-ASCII", "x\x1A\x1Ay", "xy"},
      {"UTF-8", "x\xE2\x82y\xF0", "US-ASCII", "x\x1A\x1Ay\x1A", "xy"},
      {"UTF-8", "x\x80", "UTF-16LE", kFails, kFails},
      {"UTF-8", "x日", kCurrent, kFails, kFails},
   };
   for (const auto& [from, text, to, substituted, skipped] : kCases) {
      SCOPED_TRACE(PrintToString(text));
      EXPECT_EQ(Convert(from, text, to, kCodeSetStop), kFails);
      EXPECT_EQ(Convert(from, text, to, kCodeSetSubstitute), substituted);
      EXPECT_EQ(Convert(from, text, to, kCodeSetSkip), skipped);
   }
}

TEST(CodeSet, EveryScalarValueConvertsAsWindowsConvertsIt)
{
   std::u32string codePoints;
   // Counting starts at 1 because the UTF-32 text is passed as a terminated string, which a zero
   // would end at once.
   for (char32_t codePoint = 1; codePoint <= 0x10FFFF; codePoint++) {
      // Surrogates are not scalar values, and the strict UTF-8 converter would refuse the whole
      // text because of them. That leaves 1,112,063 code points.
      if (codePoint < 0xD800 || codePoint > 0xDFFF) {
         codePoints += codePoint;
      }
   }
   HeapPtr<char> utf8;
   HeapPtr<char32_t> utf32;
   ASSERT_TRUE(CodeSet_Utf32ToUtf8(codePoints.c_str(), OutPtr(utf8)));
   ASSERT_TRUE(CodeSet_Utf8ToUtf32(utf8.get(), OutPtr(utf32)));
   // Comparing inside EXPECT_TRUE keeps a failure from printing more than a million characters.
   EXPECT_TRUE(utf32.get() == codePoints);
   EXPECT_EQ(CodeSet_LengthInCodePoints(utf8.get()), std::ssize(codePoints));

   const Converted utf16 = WindowsToUtf16(CP_UTF8, utf8.get());
   ASSERT_TRUE(utf16);
   EXPECT_TRUE(ConvertStrictly(CodeSet_Utf8ToUtf16le, utf8.get()) == utf16);
   EXPECT_TRUE(ConvertStrictly(CodeSet_Utf16leToUtf8, *utf16) == utf8.get());
}

TEST(CodeSet, RandomTextIsConvertedOrRefusedAsWindowsDoes)
{
   RandomText random;
   for (int round = 0; round < 3000; round++) {
      const std::string bytes = random.Utf8();
      const Converted utf16 = WindowsToUtf16(CP_UTF8, bytes);
      ASSERT_EQ(ConvertStrictly(CodeSet_Utf8ToUtf16le, bytes), utf16) << PrintToString(bytes);
      // Validation must agree with the conversion: it accepts exactly the texts that Windows
      // converts.
      ASSERT_EQ(CodeSet_Validate(bytes.data(), bytes.size(), "UTF-8"), utf16.has_value());

      const std::wstring units = random.Utf16();
      const Converted utf8 = WindowsToUtf8(units);
      ASSERT_EQ(ConvertStrictly(CodeSet_Utf16leToUtf8, Utf16Bytes(units)), utf8)
         << PrintToString(units);

      // The leading # puts the first unit at an odd offset, so validation has to cope with UTF-16
      // that is not aligned. With no units at all, the pointer refers to the terminator and the
      // size is 0.
      const std::string unaligned = "#" + Utf16Bytes(units);
      ASSERT_EQ(CodeSet_Validate(&unaligned[1], unaligned.size() - 1, "UTF-16LE"),
                utf8.has_value());
   }
}

TEST(CodeSet, WhateverIsConvertedFromRandomBytesIsWellFormed)
{
   constexpr const char* kSources[] = {"UTF-8", "UTF-16LE", "UTF-16BE",
                                       "ASCII", "latin1",   kCurrent};
   RandomText random;
   for (int round = 0; round < 1000; round++) {
      // The same UTF-8-like bytes are offered as every source code set, so many of them are
      // malformed or have an odd length for the set they are said to be in.
      const std::string bytes = random.Utf8();
      for (const char* from : kSources) {
         const Converted utf8 = Convert(from, bytes, "UTF-8", random.Below(3));
         // A refusal is fine here. What must not happen is a success whose output Windows rejects
         // as UTF-8.
         ASSERT_TRUE(!utf8 || WindowsToUtf16(CP_UTF8, *utf8)) << from << PrintToString(bytes);
      }
   }
}

TEST(CodeSet, TheCurrentCodePageConvertsAsWindowsConvertsIt)
{
   // The comparison below is with code page 1252, so the test stops at once on a system with
   // another ANSI code page.
   ASSERT_STREQ(CodeSet_GetCurrentCodeSet(), kCurrent);
   std::string bytes;
   for (int i = 0; i < 400'000; i++) {
      // The cast keeps the low eight bits, so the text runs through all 256 byte values, zero
      // included, 1562 times and then through the first 128 once more.
      bytes += static_cast<char>(i);
   }
   const Converted utf16 = WindowsToUtf16(1252, bytes);
   ASSERT_TRUE(utf16);
   EXPECT_TRUE(Convert(kCurrent, bytes, "UTF-16LE") == utf16);
   EXPECT_TRUE(Convert("UTF-16LE", *utf16, kCurrent) == bytes);
}

// Code page 1252 has no invalid bytes, so this system claims to be Japanese on the way in.
void ExpectInvalidBytesRefused(DWORD major, DWORD minor, WORD servicePack, DWORD expectedFlags)
{
   int versionQueries = 0;
   const Replace version(__imp_GetVersionExA, [&](OSVERSIONINFOA* os) {
      versionQueries++;
      os->dwMajorVersion = major;
      os->dwMinorVersion = minor;
      // The service pack field exists only in the extended structure. The return value reports
      // success just for a caller that announced that size.
      reinterpret_cast<OSVERSIONINFOEXA*>(os)->wServicePackMajor = servicePack;
      return os->dwOSVersionInfoSize == sizeof(OSVERSIONINFOEXA);
   });
   const Replace japanese(__imp_MultiByteToWideChar,
                          [&, real = __imp_MultiByteToWideChar](UINT, DWORD flags, auto... rest) {
                             EXPECT_EQ(flags, expectedFlags);
                             // Whatever code page was asked for, the text is read as code page
                             // 932. There 81 begins a two-byte character and FF cannot end one,
                             // which makes 81 FF invalid.
                             return real(932, flags, rest...);
                          });
   EXPECT_EQ(Convert(kCurrent, "a", "UTF-8"), "a");
   EXPECT_EQ(Convert(kCurrent, "\x81\xFF", "UTF-8"), kFails);
   // Even from the current code page to itself, text has to be checked and not merely copied.
   EXPECT_EQ(Convert(kCurrent, "\x81\xFF", kCurrent), kFails);
   // Three conversions, one query: the answer is remembered.
   EXPECT_EQ(versionQueries, 1);
}

TEST(CodeSet, InvalidCodePageBytesAreRefusedOnOldAndNewWindows)
{
   // The three cases surround the limit: version 5.0 with service pack 3 gets no flag, and service
   // pack 4 gets it. Version 6.0 gets it without any service pack, so the service pack must not be
   // compared on its own.
   IN_FRESH_PROCESS({ ExpectInvalidBytesRefused(5, 0, 3, 0); });
   IN_FRESH_PROCESS({ ExpectInvalidBytesRefused(5, 0, 4, MB_ERR_INVALID_CHARS); });
   IN_FRESH_PROCESS({ ExpectInvalidBytesRefused(6, 0, 0, MB_ERR_INVALID_CHARS); });
}

TEST(CodeSet, AnUnknownNameIsNotTakenForAnUnknownCodePage)
{
   // This code page number has no known encoding, so the current encoding is reported as unknown.
   // A name that is not known must not match it on that ground and be converted as if it were the
   // current code page.
   IN_FRESH_PROCESS({
      const Replace codePage(__imp_GetACP, [] { return 4294967295u; });
      EXPECT_STREQ(CodeSet_GetCurrentCodeSet(), "windows-4294967295");
      EXPECT_EQ(Unicode_GetCurrentEncoding(), kEncodingUnknown);
      EXPECT_EQ(Convert("no such", "A", "UTF-8"), kFails);
      EXPECT_EQ(Convert("UTF-8", "A", "no such"), kFails);
   });
}

TEST(CodeSet, ValidationNeedsAConverterAndABoundedSize)
{
   EXPECT_TRUE(CodeSet_Validate("\xFF", 1, "ISO-8859-1"));
   EXPECT_FALSE(CodeSet_Validate("\xFF", 1, "US-ASCII"));
   // Without a converter for the named set, even plain ASCII does not pass, while empty text
   // passes under any name below.
   EXPECT_FALSE(CodeSet_Validate("A", 1, "Shift_JIS"));
   EXPECT_TRUE(CodeSet_Validate("", 0, "no such"));
   // The size is one more than the largest signed 32-bit number. It has to be refused before any
   // text is read, since only a terminator stands behind the pointer.
   EXPECT_PANIC(CodeSet_Validate("", 0x80000000, "UTF-8"), "VERIFY lib/misc/codeset:1700 \n");
}

TEST(CodeSet, SingleSequencesMustBeCompleteAndShortest)
{
   // Only the form of a sequence is judged, not its value: the surrogate D800 and 13FFFF, which
   // lies above the last code point, are both accepted. Overlong forms are refused: C1 BF would
   // give 7F, E0 9F BF would give 7FF and F0 8F BF BF would give FFFF, and each of these fits in a
   // shorter sequence. A length of 0 means refused or empty.
   const struct {
      std::string_view bytes;
      int length;
      char32_t codePoint;
   } kCases[] = {
      {"AB", 1, U'A'},
      {"€A", 3, U'€'},
      {"\xED\xA0\x80", 3, 0xD800},
      {"\xF4\xBF\xBF\xBF", 4, 0x13FFFF},
      {"", 0, 0},
      {"\x80", 0, 0},
      {"\xC1\xBF", 0, 0},
      {"\xE0\x9F\xBF", 0, 0},
      {"\xF0\x8F\xBF\xBF", 0, 0},
      {"\xF5\x80\x80\x80", 0, 0},
      {"\xE2\x82", 0, 0},
      {"\xE2\x82\xC0", 0, 0},
   };
   for (const auto& [bytes, length, expected] : kCases) {
      SCOPED_TRACE(PrintToString(bytes));
      const GuardedBuffer text(bytes);
      char32_t codePoint = 0;
      // The text ends at the guard, so E2 82 also shows that a missing third byte is not looked
      // for beyond the end.
      EXPECT_EQ(CodeSet_GetUtf8(text.Data(), text.Data() + text.Size(), &codePoint), length);
      EXPECT_EQ(CodeSet_GetUtf8(text.Data(), text.Data() + text.Size(), nullptr), length);
      EXPECT_EQ(codePoint, expected);
   }
}

TEST(CodeSet, Utf32ConversionsGiveNullForNullAndForFailure)
{
   char32_t stale32 = 0;
   char stale8 = 0;
   // Null and malformed text both give a null result, so only the return value tells them apart:
   // true for null, false for a failure. The output starts out pointing at a variable to show that
   // it is overwritten in both cases.
   for (const char* text : {static_cast<const char*>(nullptr), "a\xC3"}) {
      char32_t* utf32 = &stale32;
      EXPECT_EQ(CodeSet_Utf8ToUtf32(text, &utf32), text == nullptr);
      EXPECT_EQ(utf32, nullptr);
   }
   for (const char32_t* text : {static_cast<const char32_t*>(nullptr), U"a\x110000"}) {
      char* utf8 = &stale8;
      EXPECT_EQ(CodeSet_Utf32ToUtf8(text, &utf8), text == nullptr);
      EXPECT_EQ(utf8, nullptr);
   }
   EXPECT_EQ(CodeSet_LengthInCodePoints("a\xC3"), -1);
   EXPECT_EQ(CodeSet_LengthInCodePoints(""), 0);

   HeapPtr<char> surrogate;
   // A surrogate passes here and becomes ED A0 80, although the conversion from UTF-8 to itself
   // refuses those very bytes.
   EXPECT_TRUE(CodeSet_Utf32ToUtf8(U"\xD800", OutPtr(surrogate)));
   EXPECT_STREQ(surrogate.get(), "\xED\xA0\x80");
}

} // namespace
