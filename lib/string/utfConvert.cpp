#include "lib/string/utfConvert.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cwchar>

#include "lib/misc/utf8.h"

namespace {

constexpr char32_t kFirstHighSurrogate = 0xD800;
constexpr char32_t kFirstLowSurrogate = 0xDC00;
constexpr char32_t kFirstSupplementary = 0x10000;
constexpr int kSurrogateBits = 10;
constexpr char32_t kSurrogateMask = (1 << kSurrogateBits) - 1;
constexpr int kLongestAnnouncedLength = 6;

bool IsHighSurrogate(char32_t value)
{
   return (value & ~kSurrogateMask) == kFirstHighSurrogate;
}

bool IsLowSurrogate(char32_t value)
{
   return (value & ~kSurrogateMask) == kFirstLowSurrogate;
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

// The quick way for nearly all text. Returns true when some of the source is left.
template <typename From, typename To>
bool CopyAsciiRun(const From** source, const From* sourceEnd, To** target, To* targetEnd)
{
   const From* from = *source;
   const From* const end = from + std::min(sourceEnd - from, targetEnd - *target);
   To* to = *target;
   while (from < end && IsAscii(*from)) {
      *to++ = static_cast<To>(*from++);
   }
   *source = from;
   *target = to;
   return from < sourceEnd;
}

} // namespace

UtfResult bsd_utf16_to_utf8(const wchar_t** source, const wchar_t* sourceEnd, char** target,
                            char* targetEnd, UtfMode mode)
{
   while (CopyAsciiRun(source, sourceEnd, target, targetEnd)) {
      const wchar_t* next = *source;
      char32_t codePoint = *next++;
      if (IsHighSurrogate(codePoint) && next == sourceEnd) {
         return UtfResult::kSourceIncomplete;
      }
      if (IsHighSurrogate(codePoint) && IsLowSurrogate(*next)) {
         codePoint = JoinSurrogates(**source, *next++);
      } else if (!IsScalarValue(codePoint) && mode == UtfMode::kStrict) {
         return UtfResult::kSourceIllegal;
      }

      if (Utf8_EncodedLength(codePoint) > static_cast<size_t>(targetEnd - *target)) {
         return UtfResult::kTargetFull;
      }
      *target = Utf8_Encode(codePoint, *target);
      *source = next;
   }
   return UtfResult::kDone;
}

UtfResult bsd_utf8_to_utf16(const char** source, const char* sourceEnd, wchar_t** target,
                            wchar_t* targetEnd, UtfMode)
{
   while (CopyAsciiRun(source, sourceEnd, target, targetEnd)) {
      if (std::min(LeadingOnes(**source), kLongestAnnouncedLength) > sourceEnd - *source) {
         return UtfResult::kSourceIncomplete;
      }
      const auto [codePoint, length] = Utf8_Decode({*source, sourceEnd});
      if (length == 0 || !IsScalarValue(codePoint)) {
         return UtfResult::kSourceIllegal;
      }

      const bool needsPair = codePoint >= kFirstSupplementary;
      if (targetEnd - *target < (needsPair ? 2 : 1)) {
         return UtfResult::kTargetFull;
      }
      if (needsPair) {
         const char32_t offset = codePoint - kFirstSupplementary;
         *(*target)++ = static_cast<wchar_t>(kFirstHighSurrogate + (offset >> kSurrogateBits));
         *(*target)++ = static_cast<wchar_t>(kFirstLowSurrogate + (offset & kSurrogateMask));
      } else {
         *(*target)++ = static_cast<wchar_t>(codePoint);
      }
      *source += length;
   }
   return UtfResult::kDone;
}

char32_t JoinSurrogates(wchar_t high, wchar_t low)
{
   return kFirstSupplementary + ((high & kSurrogateMask) << kSurrogateBits) +
          (low & kSurrogateMask);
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
