#include "lib/misc/base64.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <span>
#include <string_view>

#include "lib/misc/memory.h"

namespace {

constexpr std::string_view kAlphabet =
   "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kPadding = '=';
constexpr size_t kGroupBytes = 3;
constexpr size_t kGroupChars = 4;
constexpr unsigned kCharBits = 6;
constexpr unsigned kByteBits = 8;
constexpr size_t kMaxEncodable = (SIZE_MAX - 1) / kGroupChars * kGroupBytes;

// What a character means to the decoder: its value, or one of these.
constexpr int8_t kInvalid = -1;
constexpr int8_t kBlank = -2;

constexpr auto kValues = [] {
   std::array<int8_t, 256> values;
   values.fill(kInvalid);
   for (size_t value = 0; value < kAlphabet.size(); value++) {
      values[kAlphabet[value]] = static_cast<int8_t>(value);
   }
   for (const char blank : std::string_view("\t\n\v\f\r ")) {
      values[blank] = kBlank;
   }
   return values;
}();

// Writes the four characters for one to three bytes.
char* Base64EncodeGroup(std::span<const uint8_t> bytes, char* out)
{
   uint32_t bits = 0;
   for (size_t i = 0; i < kGroupBytes; i++) {
      bits = bits << kByteBits | (i < bytes.size() ? bytes[i] : 0);
   }
   for (size_t i = 0; i < kGroupChars; i++) {
      const uint32_t value = (bits >> (kGroupChars - 1 - i) * kCharBits) % kAlphabet.size();
      *out++ = i <= bytes.size() ? kAlphabet[value] : kPadding;
   }
   return out;
}

size_t Base64DecodedBound(std::string_view text)
{
   const size_t bound = text.size() / kGroupChars * kGroupBytes;
   return bound == 0 ? 0 : bound - std::ranges::count(text.substr(text.size() - 2), kPadding);
}

// Returns the number of bytes stored.
std::optional<size_t> Base64DecodeInto(std::string_view text, std::span<uint8_t> out)
{
   size_t stored = 0;
   uint32_t bits = 0;
   unsigned bitCount = 0;
   for (const unsigned char character : text.substr(0, text.find(kPadding))) {
      const int8_t value = kValues[character];
      if (value == kBlank) {
         continue;
      }
      if (value == kInvalid || stored == out.size()) {
         return std::nullopt;
      }
      bits = bits << kCharBits | value;
      bitCount += kCharBits;
      if (bitCount >= kByteBits) {
         bitCount -= kByteBits;
         out[stored++] = static_cast<uint8_t>(bits >> bitCount);
      }
   }
   return stored;
}

} // namespace

bool Base64_Encode(const uint8_t* data, size_t length, char** text)
{
   *text = nullptr;
   if (length > kMaxEncodable) {
      return false;
   }
   const size_t groups = (length + kGroupBytes - 1) / kGroupBytes;
   char* out = static_cast<char*>(malloc(groups * kGroupChars + 1));
   if (!out) {
      return false;
   }
   *text = out;
   for (size_t done = 0; done < length; done += kGroupBytes) {
      out = Base64EncodeGroup({data + done, std::min(kGroupBytes, length - done)}, out);
   }
   *out = '\0';
   return true;
}

bool Base64_Decode(const char* text, uint8_t** data, size_t* length)
{
   *data = nullptr;
   *length = 0;

   // Never 0 bytes, for which malloc may answer as it does when it fails.
   const size_t bound = Base64DecodedBound(text);
   HeapPtr<uint8_t> bytes(static_cast<uint8_t*>(malloc(std::max<size_t>(bound, 1))));
   if (!bytes) {
      return false;
   }
   const std::optional<size_t> stored = Base64DecodeInto(text, {bytes.get(), bound});
   if (!stored) {
      return false;
   }
   *data = bytes.release();
   *length = *stored;
   return true;
}

bool Base64_ValidEncoding(const char* text, size_t length)
{
   return std::all_of(text, text + length, [](unsigned char character) {
      return isalnum(character) || character == '+' || character == '/' || character == kPadding;
   });
}
