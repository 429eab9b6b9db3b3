#include "lib/misc/bitVector.h"

#include <algorithm>
#include <cstdlib>

namespace {

constexpr uint64_t kBitsPerWord = 32;
constexpr uint64_t kBitsPerUnit = 64;
constexpr uint64_t kMaxBits = UINT32_MAX * kBitsPerWord; // what numWords can count

} // namespace

BitVector* BitVector_Alloc(uint64_t numBits)
{
   if (numBits > kMaxBits) {
      return nullptr;
   }
   const uint64_t numUnits = std::max<uint64_t>((numBits + kBitsPerUnit - 1) / kBitsPerUnit, 1);
   auto* vector =
      static_cast<BitVector*>(calloc(1, sizeof(BitVector) + numUnits * sizeof(uint64_t)));
   if (vector) {
      vector->numBits = numBits;
      vector->numWords = static_cast<uint32_t>((numBits + kBitsPerWord - 1) / kBitsPerWord);
   }
   return vector;
}
