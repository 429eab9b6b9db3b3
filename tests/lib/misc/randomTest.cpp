#include "lib/misc/random.h"

#include <gmock/gmock.h>

#include "lib/misc/memory.h"

namespace {

using testing::ElementsAre;

TEST(Random, SeedZeroGivesThePublishedSequenceFromItsTwentySixthNumberOn)
{
   const HeapPtr<RandomState> state(Random_QuickSeed(0));
   std::vector<uint32_t> numbers(1000);
   std::ranges::generate(numbers, [&] { return Random_Quick(state.get()); });

   EXPECT_THAT(std::vector(numbers.begin(), numbers.begin() + 4),
               ElementsAre(0x33C2A07E, 0x55EE93B7, 0x40BD28C3, 0x713DB4BE));
   EXPECT_EQ(numbers.back(), 0xD31D8CFD);
}

TEST(Random, TheSeedGoesIntoEveryWord)
{
   const HeapPtr<RandomState> plain(Random_QuickSeed(0));
   const HeapPtr<RandomState> seeded(Random_QuickSeed(0x80000001));
   for (int i = 0; i < RandomState::kWords; i++) {
      EXPECT_EQ(plain->x[i] ^ seeded->x[i], 0x80000001) << i;
   }
}

} // namespace
