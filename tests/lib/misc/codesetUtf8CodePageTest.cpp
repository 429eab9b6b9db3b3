// The conversions on a system whose ANSI code page is UTF-8.

#include <gmock/gmock.h>

#include "lib/misc/codeset.h"
#include "lib/unicode/unicodeSimpleBase.h"
#include "tests/lib/misc/conversions.h"

namespace {

using testing::PrintToString;

// With UTF-8 as the current code page, pairs that work under windows-1252 lose their rule.
// US-ASCII can no longer be written, not even for a plain A, and windows-1252 is now just a name
// without a converter.
TEST(CodeSetUnderUtf8, TheRulesOfTheCurrentCodePageComeFirst)
{
   EXPECT_STREQ(CodeSet_GetCurrentCodeSet(), "windows-65001");
   EXPECT_EQ(Unicode_GetCurrentEncoding(), kEncodingUtf8);

   EXPECT_EQ(Convert("UTF-8", "A", "US-ASCII"), std::nullopt);
   EXPECT_EQ(Convert("windows-1252", "A", "UTF-8"), std::nullopt);
   EXPECT_EQ(Convert("UTF-16LE", "odd", "UTF-8"), std::nullopt);
   EXPECT_EQ(Convert("UTF-16BE", "\x20\xAC", "UTF-8"), "€");
   EXPECT_EQ(Convert("US-ASCII", "A\x80", "UTF-8", kCodeSetSubstitute), "A\uFFFD");
   EXPECT_EQ(Convert("ISO-8859-1", "\xE9", "UTF-8"), "é");
}

TEST(CodeSetUnderUtf8, RandomTextIsConvertedOrRefusedAsWindowsDoes)
{
   // Nothing here replaces GetACP, so the process itself must run with UTF-8 as its ANSI code
   // page.
   ASSERT_EQ(GetACP(), UINT{CP_UTF8});
   RandomText random;
   for (int round = 0; round < 3000; round++) {
      const std::string bytes = random.Utf8();
      const Converted utf16 = WindowsToUtf16(CP_UTF8, bytes);
      ASSERT_EQ(Convert("UTF-8", bytes, "UTF-16LE"), utf16) << PrintToString(bytes);
      const HeapPtr<char> copy(
         Unicode_AllocWithLength(bytes.data(), bytes.size(), kEncodingCurrent));
      // Null stands for refused bytes. STREQ compares only up to the first zero byte, so text
      // behind an embedded zero is not checked here.
      ASSERT_STREQ(copy.get(), utf16 ? bytes.c_str() : nullptr);

      const std::wstring units = random.Utf16();
      ASSERT_EQ(Convert("UTF-16LE", Utf16Bytes(units), "UTF-8"), WindowsToUtf8(units))
         << PrintToString(units);
   }
}

} // namespace
