#include "lib/misc/bitVector.h"

#include <malloc.h>

#include <gmock/gmock.h>

#include "lib/misc/memory.h"

namespace {

TEST(BitVector, IsClearAndHoldsWholeUnits)
{
   const struct {
      uint64_t bits;
      uint32_t words;
      size_t units;
   } cases[] = {{0, 0, 1}, {1, 1, 1}, {32, 1, 1}, {33, 2, 1}, {64, 2, 1}, {65, 3, 2}};
   for (const auto& [bits, words, units] : cases) {
      SCOPED_TRACE(bits);
      const HeapPtr<BitVector> vector(BitVector_Alloc(bits));
      EXPECT_EQ(vector->numBits, bits);
      EXPECT_EQ(vector->numWords, words);
      ASSERT_EQ(_msize(vector.get()), offsetof(BitVector, words) + units * 8);
      EXPECT_THAT(std::vector(vector->words, vector->words + units * 2), testing::Each(0u));
   }
}

TEST(BitVector, ACountThatCannotBeRepresentedIsRefused)
{
   EXPECT_EQ(BitVector_Alloc(UINT64_MAX), nullptr);
   EXPECT_EQ(BitVector_Alloc(1ull << 37), nullptr);
}

} // namespace
