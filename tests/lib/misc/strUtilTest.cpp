#include "lib/misc/strUtil.h"

#include <gmock/gmock.h>

#include "lib/misc/memory.h"

namespace {

TEST(StrUtil, MatchesPrefixesAndSuffixes)
{
   EXPECT_TRUE(StrUtil_StartsWith("file.txt", "file"));
   EXPECT_FALSE(StrUtil_StartsWith("file.txt", "File"));
   EXPECT_TRUE(StrUtil_EndsWith("file.txt", ".txt"));
   EXPECT_FALSE(StrUtil_EndsWith("txt", "file.txt"));
}

TEST(StrUtil, TokensSkipRunsOfDelimiters)
{
   uint32_t index = 0;
   const auto next = [&] { return HeapPtr<char>(StrUtil_GetNextToken(&index, ",;ab,c,", ",;")); };
   EXPECT_STREQ(next().get(), "ab");
   EXPECT_EQ(index, 4u);
   EXPECT_STREQ(next().get(), "c");
   EXPECT_EQ(next(), nullptr);
   EXPECT_EQ(index, 7u);
}

TEST(StrUtil, ANumberMustBeTheWholeTextAndFit)
{
   const struct {
      const char* text;
      bool valid;
      uint32_t value;
   } cases[] = {
      {"42", true, 42}, {"0x1F", true, 31},   {"017", true, 15},
      {"", false, 0},   {"12abc", false, 12}, {"4294967296", false, UINT32_MAX},
   };
   for (const auto& [text, valid, expected] : cases) {
      uint32_t value = 99;
      EXPECT_EQ(StrUtil_StrToUint(&value, text), valid) << text;
      EXPECT_EQ(value, expected) << text;
   }
}

} // namespace
