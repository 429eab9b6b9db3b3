#include "lib/string/utfConvert.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cwchar>
#include <optional>
#include <string_view>

namespace {

constexpr char32_t kFirstHighSurrogate = 0xD800;
constexpr char32_t kFirstLowSurrogate = 0xDC00;
constexpr char32_t kFirstSupplementary = 0x10000;
constexpr char32_t kLastCodePoint = 0x10FFFF;
constexpr int kSurrogateBits = 10;
constexpr char32_t kSurrogateMask = (1 << kSurrogateBits) - 1;

constexpr int kContinuationBits = 6;
constexpr char32_t kContinuationMask = (1 << kContinuationBits) - 1;
constexpr char32_t kContinuationMark = 0x80;
constexpr int kLongestAnnouncedLength = 6;

bool IsHighSurrogate(char32_t value)
{
   return (value & ~kSurrogateMask) == kFirstHighSurrogate;
}

bool IsLowSurrogate(char32_t value)
{
   return (value & ~kSurrogateMask) == kFirstLowSurrogate;
}

bool IsSurrogate(char32_t value)
{
   return IsHighSurrogate(value) || IsLowSurrogate(value);
}

// 0 for ASCII, 1 for a continuation byte, else the length of the sequence that the byte begins.
int LeadingOnes(char byte)
{
   return std::countl_one(static_cast<unsigned char>(byte));
}

bool IsContinuation(char byte)
{
   return LeadingOnes(byte) == 1;
}

int Utf8Length(char32_t codePoint)
{
   return 1 + (codePoint >= 0x80) + (codePoint >= 0x800) + (codePoint >= kFirstSupplementary);
}

void EncodeUtf8(char32_t codePoint, char* bytes, int length)
{
   for (int index = length - 1; index > 0; index--) {
      bytes[index] = static_cast<char>(kContinuationMark | (codePoint & kContinuationMask));
      codePoint >>= kContinuationBits;
   }
   const char32_t leadingOnes = length == 1 ? 0 : 0xFF00 >> length;
   bytes[0] = static_cast<char>(leadingOnes | codePoint);
}

// Takes as many bytes as the first announces. Only the shortest form of a scalar value is legal.
std::optional<char32_t> DecodeUtf8(std::string_view bytes)
{
   if (IsContinuation(bytes[0])) {
      return std::nullopt;
   }
   char32_t codePoint = bytes[0] & (0x7F >> LeadingOnes(bytes[0]));
   for (const char byte : bytes.substr(1)) {
      if (!IsContinuation(byte)) {
         return std::nullopt;
      }
      codePoint = (codePoint << kContinuationBits) | (byte & kContinuationMask);
   }
   if (codePoint > kLastCodePoint || IsSurrogate(codePoint) ||
       Utf8Length(codePoint) != std::ssize(bytes)) {
      return std::nullopt;
   }
   return codePoint;
}

} // namespace

UtfResult bsd_utf16_to_utf8(const wchar_t** source, const wchar_t* sourceEnd, char** target,
                            char* targetEnd, UtfMode mode)
{
   while (*source < sourceEnd) {
      const wchar_t* next = *source;
      char32_t codePoint = *next++;
      if (IsHighSurrogate(codePoint) && next == sourceEnd) {
         return UtfResult::kSourceIncomplete;
      }
      if (IsHighSurrogate(codePoint) && IsLowSurrogate(*next)) {
         codePoint = kFirstSupplementary + ((codePoint & kSurrogateMask) << kSurrogateBits) +
                     (*next++ & kSurrogateMask);
      } else if (IsSurrogate(codePoint) && mode == UtfMode::kStrict) {
         return UtfResult::kSourceIllegal;
      }

      const int length = Utf8Length(codePoint);
      if (length > targetEnd - *target) {
         return UtfResult::kTargetFull;
      }
      EncodeUtf8(codePoint, *target, length);
      *target += length;
      *source = next;
   }
   return UtfResult::kDone;
}

UtfResult bsd_utf8_to_utf16(const char** source, const char* sourceEnd, wchar_t** target,
                            wchar_t* targetEnd, UtfMode)
{
   while (*source < sourceEnd) {
      const int length = std::clamp(LeadingOnes(**source), 1, kLongestAnnouncedLength);
      if (length > sourceEnd - *source) {
         return UtfResult::kSourceIncomplete;
      }
      const std::optional<char32_t> codePoint = DecodeUtf8({*source, *source + length});
      if (!codePoint) {
         return UtfResult::kSourceIllegal;
      }

      const bool needsPair = *codePoint >= kFirstSupplementary;
      if (targetEnd - *target < (needsPair ? 2 : 1)) {
         return UtfResult::kTargetFull;
      }
      if (needsPair) {
         const char32_t offset = *codePoint - kFirstSupplementary;
         *(*target)++ = static_cast<wchar_t>(kFirstHighSurrogate + (offset >> kSurrogateBits));
         *(*target)++ = static_cast<wchar_t>(kFirstLowSurrogate + (offset & kSurrogateMask));
      } else {
         *(*target)++ = static_cast<wchar_t>(*codePoint);
      }
      *source += length;
   }
   return UtfResult::kDone;
}

wchar_t bsd_byte_to_wide(int byte)
{
   // Not btowc(): MinGW's takes the "C" locale for the system's code page.
   const char narrow = static_cast<char>(byte);
   wchar_t unit = 0;
   mbstate_t state = {};
   return byte != EOF && mbrtowc(&unit, &narrow, 1, &state) <= 1 ? unit : WEOF;
}

size_t LengthWithoutPartialUtf8(const char* bytes, size_t length)
{
   if (length == 0) {
      return 0;
   }
   size_t start = length - 1;
   while (start > 0 && IsContinuation(bytes[start])) {
      start--;
   }
   const size_t announced = LeadingOnes(bytes[start]);
   return announced == 0 || announced == length - start ? length : start;
}
