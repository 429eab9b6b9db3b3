#include "lib/misc/sha1.h"

#include <gmock/gmock.h>

#include "tests/support/guardedBuffer.h"

namespace {

std::string Digest(std::string_view message, size_t pieceSize)
{
   const GuardedBuffer input(message);
   const GuardedBuffer context(sizeof(Sha1Context));
   const GuardedBuffer digest(kSha1DigestSize);
   Sha1_Init(context.Data<Sha1Context>());
   for (size_t done = 0; done < input.Size(); done += pieceSize) {
      Sha1_Update(context.Data<Sha1Context>(), input.Data() + done,
                  std::min(pieceSize, input.Size() - done));
   }
   Sha1_Final(digest.Data<uint8_t>(), context.Data<Sha1Context>());
   EXPECT_THAT(context.Bytes(), testing::Each('\0'));

   std::string hex;
   for (const unsigned char byte : digest.Bytes()) {
      hex += {"0123456789abcdef"[byte / 16], "0123456789abcdef"[byte % 16]};
   }
   return hex;
}

TEST(Sha1, KnownDigestsComeOutHoweverTheMessageIsCut)
{
   const std::pair<std::string, const char*> kCases[] = {
      // FIPS 180-1
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      // The edges of the padding, from Python's hashlib
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
      {std::string(63, 'a'), "03f09f5b158a7a8cdad920bddc29b81c18a551f5"},
      {std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
   };
   for (const auto& [message, digest] : kCases) {
      for (const size_t pieceSize : {1, 7, 64, 150, 1000000}) {
         EXPECT_EQ(Digest(message, pieceSize), digest) << message.size() << " by " << pieceSize;
      }
   }
}

TEST(Sha1, TheBitCountCarriesIntoItsHighWord)
{
   Sha1Context context;
   Sha1_Init(&context);
   context.bitCountLow = UINT32_MAX - 7;
   Sha1_Update(&context, "ab", 2);
   EXPECT_EQ(context.bitCountLow, 8u);
   EXPECT_EQ(context.bitCountHigh, 1u);
}

} // namespace
