// A fixed number of bits in one heap block.

#pragma once

#include <cstdint>

struct BitVector {
   uint64_t numBits;
   uint32_t numWords; // those that hold the bits

   // Bit i is bit i % 32 of word i / 32. There is room for whole 64-bit units, at least one.
   alignas(uint64_t) uint32_t words[];
};

// A vector with every bit clear, for the caller to free. nullptr when it cannot be allocated.
BitVector* BitVector_Alloc(uint64_t numBits);
