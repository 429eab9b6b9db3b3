// A quick pseudo-random generator, TT800. Its numbers are predictable: not for secrets.

#pragma once

#include <cstdint>

// For one thread at a time.
struct RandomState {
   static constexpr int kWords = 25;

   uint32_t x[kWords];
   int32_t p; // the word replaced last
   int32_t q; // its partner, 7 words on
};

// A new generator for the caller to free. The same seed gives the same numbers.
RandomState* Random_QuickSeed(uint32_t seed);

uint32_t Random_Quick(RandomState* state);
