#include "lib/misc/random.h"

#include <algorithm>

#include "lib/misc/memory.h"

namespace {

constexpr uint32_t kSeedingWords[RandomState::kWords] = {
   0x95F24DAB, 0x0B685215, 0xE76CCAE7, 0xAF3EC239, 0x715FAD23, 0x24A590AD, 0x69E4B5EF,
   0xBF456141, 0x96BC1B7B, 0xA7BDF825, 0xC1DE75B7, 0x8858A9C9, 0x2DA87693, 0xB657F9DD,
   0xFFDC8A9F, 0x8121DA71, 0x8B823ECB, 0x885D05F5, 0x4E20CD47, 0x5A9AD5D9, 0x512C0C03,
   0xEA857CCD, 0x4CC1D30F, 0x8891A8A1, 0xA6B7AADB,
};
constexpr int kPartnerDistance = 7;
constexpr uint32_t kTwist = 0x8EBFD028;

uint32_t RandomTemper(uint32_t y)
{
   y ^= (y << 7) & 0x2B5B2500;
   y ^= (y << 15) & 0xDB8B0000;
   return y ^ (y >> 16);
}

} // namespace

RandomState* Random_QuickSeed(uint32_t seed)
{
   auto* state = static_cast<RandomState*>(Mem_SafeMalloc(sizeof(RandomState)));
   std::ranges::transform(kSeedingWords, state->x, [seed](uint32_t word) { return word ^ seed; });
   state->p = RandomState::kWords - 1;
   state->q = (state->p + kPartnerDistance) % RandomState::kWords;
   return state;
}

uint32_t Random_Quick(RandomState* state)
{
   state->p = (state->p + 1) % RandomState::kWords;
   state->q = (state->q + 1) % RandomState::kWords;

   uint32_t& word = state->x[state->p];
   word = state->x[state->q] ^ (word >> 1) ^ (word % 2 != 0 ? kTwist : 0);
   return RandomTemper(word);
}
