// The SHA-1 message digest of FIPS 180-1.

#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kSha1DigestSize = 20;
constexpr size_t kSha1BlockSize = 64;

struct Sha1Context {
   uint32_t state[5];
   uint32_t bitCountLow;
   uint32_t bitCountHigh;
   uint8_t block[kSha1BlockSize];
};

void Sha1_Init(Sha1Context* context);
void Sha1_Update(Sha1Context* context, const void* data, size_t length);

// Writes the digest and wipes the context.
void Sha1_Final(uint8_t digest[kSha1DigestSize], Sha1Context* context);
