#include "lib/misc/sha1.h"

#include <windows.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kScheduleWords = kSha1BlockSize / sizeof(uint32_t);
constexpr size_t kRounds = 80;
constexpr size_t kRoundsPerStage = 20;
constexpr size_t kLengthSize = sizeof(uint64_t);
constexpr uint8_t kPadding[kSha1BlockSize] = {0x80};

uint32_t Sha1LoadWord(const uint8_t* bytes)
{
   uint32_t word;
   memcpy(&word, bytes, sizeof word);
   return _byteswap_ulong(word);
}

void Sha1StoreWord(uint8_t* bytes, uint32_t word)
{
   word = _byteswap_ulong(word);
   memcpy(bytes, &word, sizeof word);
}

uint64_t Sha1BitCount(const Sha1Context* context)
{
   return uint64_t{context->bitCountHigh} << 32 | context->bitCountLow;
}

size_t Sha1BytesInBlock(const Sha1Context* context)
{
   return context->bitCountLow / CHAR_BIT % kSha1BlockSize;
}

// The round's function of b, c and d, plus its constant.
uint32_t Sha1Mix(size_t round, uint32_t b, uint32_t c, uint32_t d)
{
   switch (round / kRoundsPerStage) {
   case 0:
      return ((b & c) | (~b & d)) + 0x5A827999;
   case 1:
      return (b ^ c ^ d) + 0x6ED9EBA1;
   case 2:
      return ((b & c) | (b & d) | (c & d)) + 0x8F1BBCDC;
   default:
      return (b ^ c ^ d) + 0xCA62C1D6;
   }
}

void Sha1Transform(Sha1Context* context)
{
   uint32_t schedule[kScheduleWords];
   const auto w = [&](size_t round) -> uint32_t& { return schedule[round % kScheduleWords]; };

   auto [a, b, c, d, e] = context->state;
   for (size_t t = 0; t < kRounds; t++) {
      w(t) = t < kScheduleWords ? Sha1LoadWord(context->block + t * sizeof(uint32_t))
                                : std::rotl(w(t - 3) ^ w(t - 8) ^ w(t - 14) ^ w(t - 16), 1);
      const uint32_t next = std::rotl(a, 5) + Sha1Mix(t, b, c, d) + e + w(t);
      e = d;
      d = c;
      c = std::rotl(b, 30);
      b = a;
      a = next;
   }

   uint32_t* state = context->state;
   for (const uint32_t word : {a, b, c, d, e}) {
      *state++ += word;
   }
}

} // namespace

void Sha1_Init(Sha1Context* context)
{
   *context = {{0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0}, 0, 0, {}};
}

void Sha1_Update(Sha1Context* context, const void* data, size_t length)
{
   size_t used = Sha1BytesInBlock(context);
   const uint64_t bitCount = Sha1BitCount(context) + length * CHAR_BIT;
   context->bitCountLow = static_cast<uint32_t>(bitCount);
   context->bitCountHigh = static_cast<uint32_t>(bitCount >> 32);

   for (const auto* bytes = static_cast<const uint8_t*>(data); length > 0; used = 0) {
      const size_t count = std::min(length, kSha1BlockSize - used);
      memcpy(context->block + used, bytes, count);
      if (used + count == kSha1BlockSize) {
         Sha1Transform(context);
      }
      bytes += count;
      length -= count;
   }
}

void Sha1_Final(uint8_t digest[kSha1DigestSize], Sha1Context* context)
{
   // At least one byte of padding, and as many more as make the length end a block.
   const uint64_t bigEndianLength = _byteswap_uint64(Sha1BitCount(context));
   const size_t overhang = (Sha1BytesInBlock(context) + kLengthSize) % kSha1BlockSize;
   Sha1_Update(context, kPadding, kSha1BlockSize - overhang);
   Sha1_Update(context, &bigEndianLength, kLengthSize);

   for (const uint32_t word : context->state) {
      Sha1StoreWord(digest, word);
      digest += sizeof word;
   }
   SecureZeroMemory(context, sizeof *context);
}
