#include "lib/misc/utf8.h"

#include <bit>
#include <cstring>

namespace {

constexpr unsigned char kLastLeadByte = 0xF4;
constexpr int kContinuationMark = 0x80;
constexpr int kContinuationBits = 6;
constexpr int kContinuationMask = (1 << kContinuationBits) - 1;

} // namespace

Utf8Sequence Utf8_Decode(std::string_view bytes)
{
   if (bytes.empty()) {
      return {};
   }
   const unsigned char lead = bytes[0];
   if (IsAscii(bytes[0])) {
      return {lead, 1};
   }

   // A lead byte begins with as many ones as its sequence has bytes.
   const size_t length = std::countl_one(lead);
   if (length == 1 || lead > kLastLeadByte || length > bytes.size()) {
      return {};
   }
   char32_t codePoint = lead & (0xFF >> length);
   for (const unsigned char byte : bytes.substr(1, length - 1)) {
      if ((byte & ~kContinuationMask) != kContinuationMark) {
         return {};
      }
      codePoint = (codePoint << kContinuationBits) | (byte & kContinuationMask);
   }
   return length == Utf8_EncodedLength(codePoint) ? Utf8Sequence{codePoint, length}
                                                  : Utf8Sequence{};
}

char* Utf8_Encode(char32_t codePoint, char* out)
{
   const size_t length = Utf8_EncodedLength(codePoint);
   for (size_t i = length - 1; i > 0; i--) {
      out[i] = static_cast<char>(kContinuationMark | (codePoint & kContinuationMask));
      codePoint >>= kContinuationBits;
   }
   const char32_t leadMark = length == 1 ? 0 : 0xFF00 >> length;
   out[0] = static_cast<char>(leadMark | codePoint);
   return out + length;
}

bool Utf8_IsValid(const char* bytes, size_t length)
{
   for (std::string_view rest(bytes, length); !rest.empty();) {
      const Utf8Sequence sequence = Utf8_Decode(rest);
      if (sequence.length == 0 || !IsScalarValue(sequence.codePoint)) {
         return false;
      }
      rest.remove_prefix(sequence.length);
   }
   return true;
}

bool Utf8_IsValidString(const char* text)
{
   return Utf8_IsValid(text, strlen(text));
}
