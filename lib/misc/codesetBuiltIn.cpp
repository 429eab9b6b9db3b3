#include "lib/misc/codesetBuiltIn.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <tuple>

#include "lib/misc/codeset.h"
#include "lib/misc/utf8.h"
#include "lib/string/utfConvert.h"
#include "lib/unicode/unicodeSimpleTypes.h"

namespace {

using Converter = bool (*)(std::string_view text, uint32_t flags, DynBuf* out);

constexpr size_t kUnitSize = sizeof(wchar_t);
constexpr char32_t kReplacementCharacter = 0xFFFD;
constexpr char kAsciiSubstitute = '\x1A';

constexpr DWORD kUndecided = ~DWORD{0};
std::atomic<DWORD> codePageFlags = kUndecided;

// Makes room for a conversion's longest output, and returns where that starts or nullptr. The room
// includes the terminator that most callers add, to spare them a second allocation.
char* CodeSetReserve(DynBuf* out, size_t size)
{
   const size_t needed = out->size + size + sizeof(char32_t);
   return needed <= out->allocated || DynBuf_Enlarge(out, needed) ? out->data + out->size : nullptr;
}

// Makes the reserved bytes up to the end part of the contents.
bool CodeSetCommit(DynBuf* out, const void* end)
{
   out->size = static_cast<const char*>(end) - out->data;
   return true;
}

template <Converter first, Converter second>
bool CodeSetChain(std::string_view text, uint32_t flags, DynBuf* out)
{
   ScopedDynBuf between;
   return first(text, flags, &between) && second({between.data, between.size}, flags, out);
}

bool CodeSetCopy(std::string_view text, uint32_t, DynBuf* out)
{
   return DynBuf_Append(out, text.data(), text.size());
}

bool CodeSetSwapBytePairs(std::string_view text, uint32_t, DynBuf* out)
{
   char* end = text.size() % kUnitSize == 0 ? CodeSetReserve(out, text.size()) : nullptr;
   if (!end) {
      return false;
   }
   for (size_t i = 0; i < text.size(); i++) {
      *end++ = text[i ^ 1];
   }
   return CodeSetCommit(out, end);
}

bool CodeSetAsciiToUtf8(std::string_view text, uint32_t flags, DynBuf* out)
{
   char* end = CodeSetReserve(out, text.size() * kMaxUtf8PerUnit);
   if (!end) {
      return false;
   }
   for (const char byte : text) {
      if (IsAscii(byte)) {
         *end++ = byte;
      } else if (flags == kCodeSetStop) {
         return false;
      } else if (flags & kCodeSetSubstitute) {
         end = Utf8_Encode(kReplacementCharacter, end);
      }
   }
   return CodeSetCommit(out, end);
}

bool CodeSetUtf8ToAscii(std::string_view text, uint32_t flags, DynBuf* out)
{
   char* end = CodeSetReserve(out, text.size());
   if (!end) {
      return false;
   }
   for (; !text.empty(); text.remove_prefix(std::max<size_t>(Utf8_Decode(text).length, 1))) {
      if (IsAscii(text[0])) {
         *end++ = text[0];
      } else if (flags == kCodeSetStop) {
         return false;
      } else if (flags & kCodeSetSubstitute) {
         *end++ = kAsciiSubstitute;
      }
   }
   return CodeSetCommit(out, end);
}

bool CodeSetLatin1ToUtf8(std::string_view text, uint32_t, DynBuf* out)
{
   char* end = CodeSetReserve(out, text.size() * 2);
   if (!end) {
      return false;
   }
   for (const unsigned char byte : text) {
      end = Utf8_Encode(byte, end);
   }
   return CodeSetCommit(out, end);
}

// Windows can refuse invalid bytes from Windows 2000 Service Pack 4 on.
DWORD CodeSetGetCodePageFlags()
{
   if (codePageFlags == kUndecided) {
      OSVERSIONINFOEXA os = {};
      os.dwOSVersionInfoSize = sizeof os;
      const bool canRefuse = GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&os)) &&
                             std::tie(os.dwMajorVersion, os.dwMinorVersion, os.wServicePackMajor) >=
                                std::tuple(5u, 0u, 4);
      codePageFlags = canRefuse ? MB_ERR_INVALID_CHARS : 0;
   }
   return codePageFlags;
}

bool CodeSetCodePageToUtf16le(std::string_view text, uint32_t, DynBuf* out)
{
   const DWORD flags = CodeSetGetCodePageFlags();

   // No code page makes more than one unit of a byte.
   char* start = text.size() <= INT_MAX ? CodeSetReserve(out, text.size() * kUnitSize) : nullptr;
   if (!start) {
      return false;
   }
   const int size = static_cast<int>(text.size());
   auto* units = reinterpret_cast<wchar_t*>(start);
   const int count = MultiByteToWideChar(CP_ACP, flags, text.data(), size, units, size);
   if (count == 0) {
      return false;
   }

   // Without the flag, invalid bytes show only in that the way back gives another length.
   if (flags == 0 &&
       WideCharToMultiByte(CP_ACP, 0, units, count, nullptr, 0, nullptr, nullptr) != size) {
      return false;
   }
   return CodeSetCommit(out, start + count * kUnitSize);
}

bool CodeSetUtf16leToCodePage(std::string_view text, uint32_t, DynBuf* out)
{
   // No ANSI code page needs more bytes for a unit than UTF-8 does.
   const size_t count = text.size() / kUnitSize;
   const size_t room = count * kMaxUtf8PerUnit;
   char* start =
      text.size() % kUnitSize == 0 && room <= INT_MAX ? CodeSetReserve(out, room) : nullptr;
   if (!start) {
      return false;
   }

   // For UTF-8, Windows documents neither best fit nor a default character, only a flag of its own.
   const bool isUtf8 = GetACP() == CP_UTF8;
   BOOL usedDefault = FALSE;
   const int size =
      WideCharToMultiByte(CP_ACP, isUtf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS,
                          reinterpret_cast<const wchar_t*>(text.data()), static_cast<int>(count),
                          start, static_cast<int>(room), nullptr, isUtf8 ? nullptr : &usedDefault);
   return size != 0 && !usedDefault && CodeSetCommit(out, start + size);
}

constexpr Converter kUtf16beToUtf8 = CodeSetChain<CodeSetSwapBytePairs, CodeSetUtf16leToUtf8>;
constexpr Converter kCodePageToUtf8 = CodeSetChain<CodeSetCodePageToUtf16le, CodeSetUtf16leToUtf8>;

struct ConversionRule {
   StringEncoding source;
   StringEncoding target;
   Converter convert;
};

// The first rule that matches decides. Text in the current code page takes only the rules that say
// so, even when that code page is UTF-8.
constexpr ConversionRule kRules[] = {
   {kEncodingCurrent, kEncodingUtf8, kCodePageToUtf8},
   {kEncodingCurrent, kEncodingUtf16Le, CodeSetCodePageToUtf16le},
   {kEncodingUtf8, kEncodingCurrent, CodeSetChain<CodeSetUtf8ToUtf16le, CodeSetUtf16leToCodePage>},
   {kEncodingUtf8, kEncodingUtf16Le, CodeSetUtf8ToUtf16le},
   {kEncodingUtf8, kEncodingUsAscii, CodeSetUtf8ToAscii},
   {kEncodingUtf16Le, kEncodingCurrent, CodeSetUtf16leToCodePage},
   {kEncodingUtf16Le, kEncodingUtf8, CodeSetUtf16leToUtf8},
   {kEncodingUtf16Be, kEncodingCurrent,
    CodeSetChain<CodeSetSwapBytePairs, CodeSetUtf16leToCodePage>},
   {kEncodingUtf16Be, kEncodingUtf8, kUtf16beToUtf8},
   {kEncodingUsAscii, kEncodingUtf8, CodeSetAsciiToUtf8},
   {kEncodingIso8859_1, kEncodingUtf8, CodeSetLatin1ToUtf8},
};

// An unknown name is not the current code page, even when that is unknown too.
bool CodeSetIsCurrent(StringEncoding encoding)
{
   return encoding != kEncodingUnknown && encoding == Unicode_GetCurrentEncoding();
}

// Text in an encoding that there is no converter for counts as valid.
bool CodeSetIsValid(std::string_view text, StringEncoding encoding)
{
   ScopedDynBuf discarded;
   switch (encoding) {
   case kEncodingUtf8:
      return Utf8_IsValid(text.data(), text.size());
   case kEncodingUtf16Le:
      return CodeSetUtf16leToUtf8(text, kCodeSetStop, &discarded);
   case kEncodingUtf16Be:
      return kUtf16beToUtf8(text, kCodeSetStop, &discarded);
   case kEncodingUsAscii:
      return std::ranges::all_of(text, IsAscii);
   default:
      return !CodeSetIsCurrent(encoding) || kCodePageToUtf8(text, kCodeSetStop, &discarded);
   }
}

} // namespace

bool CodeSetBuiltInConvert(const char* sourceCodeSet, std::string_view text,
                           const char* targetCodeSet, uint32_t flags, DynBuf* out)
{
   const StringEncoding source = Unicode_EncodingNameToEnum(sourceCodeSet);
   const StringEncoding target = Unicode_EncodingNameToEnum(targetCodeSet);
   if (source == target) {
      return CodeSetIsValid(text, source) && CodeSetCopy(text, flags, out);
   }

   const StringEncoding ruleSource = CodeSetIsCurrent(source) ? kEncodingCurrent : source;
   const StringEncoding ruleTarget = CodeSetIsCurrent(target) ? kEncodingCurrent : target;
   for (const ConversionRule& rule : kRules) {
      if (rule.source == ruleSource && (rule.target == ruleTarget || rule.target == target)) {
         return rule.convert(text, flags, out);
      }
   }
   return false;
}

bool CodeSetUtf8ToUtf16le(std::string_view text, uint32_t flags, DynBuf* out)
{
   if (out->size % kUnitSize != 0) { // The units would not be aligned.
      return CodeSetChain<CodeSetUtf8ToUtf16le, CodeSetCopy>(text, flags, out);
   }
   auto* end = reinterpret_cast<wchar_t*>(CodeSetReserve(out, text.size() * kUnitSize));
   const char* source = text.data();
   return end &&
          bsd_utf8_to_utf16(&source, source + text.size(), &end, end + text.size(),
                            UtfMode::kStrict) == UtfResult::kDone &&
          CodeSetCommit(out, end);
}

bool CodeSetUtf16leToUtf8(std::string_view text, uint32_t flags, DynBuf* out)
{
   if (reinterpret_cast<uintptr_t>(text.data()) % kUnitSize != 0) { // The units are not aligned.
      return CodeSetChain<CodeSetCopy, CodeSetUtf16leToUtf8>(text, flags, out);
   }
   const size_t count = text.size() / kUnitSize;
   const size_t room = count * kMaxUtf8PerUnit;
   char* end = text.size() % kUnitSize == 0 ? CodeSetReserve(out, room) : nullptr;
   const auto* source = reinterpret_cast<const wchar_t*>(text.data());
   return end &&
          bsd_utf16_to_utf8(&source, source + count, &end, end + room, UtfMode::kStrict) ==
             UtfResult::kDone &&
          CodeSetCommit(out, end);
}
