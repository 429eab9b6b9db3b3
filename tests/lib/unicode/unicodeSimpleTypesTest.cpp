#include "lib/unicode/unicodeSimpleTypes.h"

#include <map>

#include <gmock/gmock.h>

#include "lib/misc/memory.h"
#include "tests/support/freshProcess.h"
#include "tests/support/replace.h"
#include "tests/support/warnings.h"

DECLARE_IMPORT(GetACP);

namespace {

using testing::ElementsAre;
using testing::Pair;

TEST(Encodings, ANameLeadsToItsFirstRowAndOnlyASupportedRowToAnIdentifier)
{
   const struct {
      const char* name;
      int row;
      int encoding;
   } kCases[] = {
      {"UTF-8", 109, 0},
      {"Utf_8", 109, 0},
      {"u\xE9tf8", 109, 0},
      {"windows-65001", 109, 0},
      {"UnicodeLittleUnmarked", 137, 1},
      {"US-ASCII", 0, 7},
      {"WINDOWS-1252", 256, 35},
      {"Windows-0001251", 255, 34},
      {"Windows-31J", 166, 170},
      {"windows-949-2000", 38, 318},
      {"windows-708", 7, 13},
      {"ASMO-708", 6, 13},
      {"windows-950", 168, 22},
      {"TIS-620", 113, 323},
      {"KS_C_5601-1987", 37, 62},
      {"ISO-2022-JP", 41, 29},
      {"latin2", 2, 9},
      {"sjis", 16, 27},
      {"Windows-57011", 324, 314},
      {"KOI8-R", 229, kEncodingUnknown},
      {"windows-50222", 304, kEncodingUnknown},
      // Aliases that ICU lists for converters that it does not build.
      {"latin10", 114, kEncodingUnknown},
      {"iso-ir-226", 114, kEncodingUnknown},
      {"ISO646-GB", 21, kEncodingUnknown},
      {"iso-ir-4", 21, kEncodingUnknown},
      {"csISO4UnitedKingdom", 21, kEncodingUnknown},
      {"X0201", 14, kEncodingUnknown},
   };
   for (const auto& [name, row, encoding] : kCases) {
      EXPECT_EQ(UnicodeIANALookup(name), row) << name;
      EXPECT_EQ(Unicode_EncodingNameToEnum(name), encoding) << name;
   }
   EXPECT_STREQ(HeapPtr<char>(UnicodeStripEncodingName("ISO_8859-1:é1987")).get(), "iso885911987");
}

TEST(Encodings, NoAliasHidesAPreferredName)
{
   int supported = 0;
   std::map<int, int> takenByEarlierRow;
   for (int number = 0; number <= 323; number++) {
      const char* name = Unicode_EncodingEnumToName(static_cast<StringEncoding>(number));
      const int found = Unicode_EncodingNameToEnum(name);
      supported += found == number;
      if (found != number && found != kEncodingUnknown) {
         takenByEarlierRow[number] = found;
      }
   }
   // ISO-8859-8-I, TIS-620 and ISO-2022-JP each name two encodings.
   EXPECT_THAT(takenByEarlierRow, ElementsAre(Pair(253, 323), Pair(292, 107), Pair(294, 29)));
   EXPECT_EQ(supported, 75); // of 77 rows: all but TIS-620 and the second row of identifier 13

   EXPECT_STREQ(Unicode_EncodingEnumToName(kEncodingUsAscii), "ASCII");
   EXPECT_STREQ(Unicode_EncodingEnumToName(static_cast<StringEncoding>(13)), "ISO-8859-6");
   EXPECT_STREQ(Unicode_EncodingEnumToName(kEncodingCurrent), "windows-1252");
}

TEST(Encodings, EveryMissIsWarnedOf)
{
   CapturedWarnings warnings;
   // In 32 bits, the two long numbers would read as 1252 and as -1, which stands for no code page.
   for (const std::string name : {"windows-99999", "windows-99999", "windows-", "windows-1252x", "",
                                  "windows-4294968548", "windows-4294967295", "windows--1"}) {
      EXPECT_EQ(Unicode_EncodingNameToEnum(name.c_str()), kEncodingUnknown);
      EXPECT_THAT(warnings.Take(),
                  ElementsAre("UnicodeIANALookup: Did not find an IANA match for encoding \"" +
                              name + "\"\n"));
   }
}

TEST(Encodings, AFoundNameIsRememberedInAnyCase)
{
   IN_FRESH_PROCESS({
      EXPECT_EQ(UnicodeIANALookup("WINDOWS-1201"), -1);
      EXPECT_EQ(UnicodeIANALookup("windows-1201"), 136);
      EXPECT_EQ(UnicodeIANALookup("WINDOWS-1201"), 136);
   });
}

TEST(Encodings, TheCurrentCodePageCountsAsSupported)
{
   IN_FRESH_PROCESS({
      const Replace codePage(__imp_GetACP, [] { return 20866; });
      EXPECT_EQ(Unicode_EncodingNameToEnum("KOI8-R"), 230);
      EXPECT_EQ(Unicode_EncodingNameToEnum("KOI8-U"), kEncodingUnknown);
      EXPECT_EQ(Unicode_ResolveEncoding(kEncodingCurrent), 230);
   });
}

TEST(Encodings, AnUnknownIdentifierEndsTheProcess)
{
   const auto toStderr = [](uint32_t, const char* format, va_list args) {
      vfprintf(stderr, format, args);
   };
   EXPECT_PANIC((Warning_BindSink(toStderr), Unicode_EncodingEnumToName(StringEncoding{324})),
                "Unicode_EncodingEnumToName: Unknown encoding 324.\n"
                "NOT_REACHED lib/unicode/unicodeSimpleTypes:2588 \n");
}

} // namespace
