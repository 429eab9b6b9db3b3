#include "lib/misc/utf8.h"

#include <gmock/gmock.h>

#include "tests/lib/misc/conversions.h"

namespace {

TEST(Utf8, ValidationAgreesWithWindowsOnEveryFirstAndSecondByte)
{
   for (const std::string_view tail : {"", "\x80", "\x7F", "\xBF\xBF", "\x80\xC0"}) {
      const GuardedBuffer text("##" + std::string(tail));
      for (int pair = 0; pair <= 0xFFFF; pair++) {
         text.Data()[0] = static_cast<char>(pair >> 8);
         text.Data()[1] = static_cast<char>(pair);
         ASSERT_EQ(Utf8_IsValid(text.Data(), text.Size()),
                   WindowsToUtf16(CP_UTF8, text.Bytes()).has_value())
            << testing::PrintToString(text.Bytes());
      }
   }
}

TEST(Utf8, OnlyAStringEndsAtANul)
{
   EXPECT_FALSE(Utf8_IsValid("a\0\xFF", 3));
   EXPECT_TRUE(Utf8_IsValid(nullptr, 0));
   EXPECT_TRUE(Utf8_IsValidString("€\0\xFF"));
   EXPECT_TRUE(Utf8_IsValidString(""));
   EXPECT_FALSE(Utf8_IsValidString("\xE2\x82\0\xAC"));
}

} // namespace
