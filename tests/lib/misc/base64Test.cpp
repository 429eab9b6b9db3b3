#include "lib/misc/base64.h"

#include <random>

#include <gmock/gmock.h>

#include "lib/misc/memory.h"
#include "tests/support/guardedBuffer.h"
#include "tests/support/replace.h"

DECLARE_IMPORT(malloc);
DECLARE_IMPORT(free);

namespace {

using namespace std::string_literals;

std::string Encode(std::string_view bytes)
{
   const GuardedBuffer input(bytes);
   char* text = nullptr;
   EXPECT_TRUE(Base64_Encode(input.Data<uint8_t>(), input.Size(), &text));
   return HeapPtr<char>(text).get();
}

// Decodes from one guarded buffer into another, which stands in for the decoder's allocation.
std::optional<std::string> Decode(const std::string& text)
{
   const GuardedBuffer input(text + '\0');
   std::optional<GuardedBuffer> output;
   uint8_t stale = 0;
   uint8_t* data = &stale;
   size_t length = 99;
   bool freed = false;
   bool decoded = false;
   {
      Replace release(__imp_free, [&, real = __imp_free](void* block) {
         if (output && block == output->Data()) {
            freed = true;
         } else {
            real(block);
         }
      });
      // Last, because setting up a replacement allocates too.
      Replace allocate(__imp_malloc,
                       [&](size_t size) { return output.emplace(size).Data<void>(); });
      decoded = Base64_Decode(input.Data(), &data, &length);
   }
   EXPECT_EQ(freed, !decoded);
   EXPECT_EQ(data, decoded ? output.value().Data<uint8_t>() : nullptr);
   if (!decoded) {
      EXPECT_EQ(length, 0u);
      return std::nullopt;
   }
   return std::string(output->Data(), length);
}

TEST(Base64, TheVectorsOfRfc4648AndTheWholeAlphabetGoBothWays)
{
   const std::pair<std::string, std::string> kCases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\x00\x10\x83\x10\x51\x87\x20\x92\x8B\x30\xD3\x8F\x41\x14\x93\x51\x55\x97\x61\x96\x9B\x71"
       "\xD7\x9F\x82\x18\xA3\x92\x59\xA7\xA2\x9A\xAB\xB2\xDB\xAF\xC3\x1C\xB3\xD3\x5D\xB7\xE3\x9E"
       "\xBB\xF3\xDF\xBF"s,
       "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"},
   };
   for (const auto& [bytes, text] : kCases) {
      EXPECT_EQ(Encode(bytes), text);
      EXPECT_EQ(Decode(text), bytes);
   }
}

TEST(Base64, DecodingSkipsBlanksStopsAtPaddingAndRefusesTheRest)
{
   const std::pair<const char*, std::optional<std::string>> kCases[] = {
      {"QU JD", "ABC"},        {"\tQ\nU\vJ\fD\r ", "ABC"},
      {"QQ==\n", "A"},         {"QQ=*QUJD", "A"},
      {"QR==", "A"},           {"=", ""},
      {"QQ", std::nullopt},    {"QUJDQQ", std::nullopt},
      {"QUJD=", std::nullopt}, {"QU-D", std::nullopt},
      {"QU_D", std::nullopt},  {"QU\xC4Z", std::nullopt},
   };
   for (const auto& [text, bytes] : kCases) {
      EXPECT_EQ(Decode(text), bytes) << text;
   }
}

TEST(Base64, RandomTextStaysWithinItsBuffersAndDecodesToWhatItSays)
{
   constexpr std::string_view kLikely = "AQgw9z+/AQgw9z+/ \n=";
   std::mt19937 random(4648);
   int decoded = 0;
   for (int round = 0; round < 5000; round++) {
      std::string text(random() % 14, '\0');
      for (char& character : text) {
         character = random() % 30 ? kLikely[random() % kLikely.size()] : 1 + random() % 255;
      }
      const std::optional<std::string> bytes = Decode(text);
      if (!bytes) {
         continue;
      }
      decoded++;
      std::string digits = text.substr(0, text.find('='));
      std::erase_if(digits, [](unsigned char character) { return isspace(character); });
      EXPECT_EQ(bytes->size(), digits.size() * 6 / 8) << text;
      EXPECT_THAT(Encode(*bytes), testing::StartsWith(digits.substr(0, bytes->size() * 8 / 6)));
   }
   EXPECT_GT(decoded, 1000);
}

TEST(Base64, WhatCannotBeAllocatedIsAFailure)
{
   uint8_t byte = 0;
   char stale = 0;
   // The size of the text for the first of these wraps around to 1.
   for (const size_t length : {size_t{3} << 62, SIZE_MAX, SIZE_MAX / 2}) {
      char* text = &stale;
      EXPECT_FALSE(Base64_Encode(&byte, length, &text));
      EXPECT_EQ(text, nullptr);
   }

   uint8_t* data = &byte;
   size_t length = 1;
   {
      Replace noMemory(__imp_malloc, FAIL_WITH(ERROR_NOT_ENOUGH_MEMORY));
      EXPECT_FALSE(Base64_Decode("QUJD", &data, &length));
   }
   EXPECT_EQ(data, nullptr);
   EXPECT_EQ(length, 0u);
}

TEST(Base64, AValidEncodingHasOnlyTheAlphabetAndPadding)
{
   EXPECT_TRUE(Base64_ValidEncoding("=aZ09+/\n", 7));
   EXPECT_TRUE(Base64_ValidEncoding("*", 0));
   for (const char* text : {"QUJ\n", "QU J", "QU-D", "QUJ\xE9", "QU\0D"}) {
      EXPECT_FALSE(Base64_ValidEncoding(text, 4)) << text;
   }
}

} // namespace
