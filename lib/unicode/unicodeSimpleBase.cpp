#include "lib/unicode/unicodeSimpleBase.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "lib/misc/codeset.h"
#include "lib/misc/diagnostics.h"
#include "lib/misc/escape.h"
#include "lib/misc/memory.h"
#include "lib/misc/utf8.h"
#include "lib/string/utfConvert.h"

namespace {

constexpr EscapeTable kUnprintableBytes = [] {
   EscapeTable table = {};
   for (size_t byte = 0; byte < table.size(); byte++) {
      table[byte] = byte < ' ' || byte == '\\' || byte > '~';
   }
   return table;
}();

// The text need not be aligned.
template <typename Unit>
size_t UnicodeBytesBeforeZero(const void* text)
{
   constexpr Unit kZero = 0;
   size_t length = 0;
   while (memcmp(static_cast<const char*>(text) + length, &kZero, sizeof kZero) != 0) {
      length += sizeof kZero;
   }
   return length;
}

size_t UnicodeResolveLength(const void* text, ptrdiff_t length, StringEncoding encoding)
{
   return length < 0 ? Unicode_LengthInBytes(text, encoding) : length;
}

// Unlike Mem_SafeStrndup, this copies past a NUL.
char* UnicodeCopyAndTerminate(std::string_view bytes, size_t* length)
{
   auto* copy = static_cast<char*>(Mem_SafeMalloc(bytes.size() + 1));
   *std::ranges::copy(bytes, copy).out = '\0';
   if (length) {
      *length = bytes.size();
   }
   return copy;
}

// Returns how much of the text to keep when it has to be cut to the limit.
size_t UnicodeCutLength(const char* text, size_t limit, StringEncoding encoding)
{
   if (encoding == kEncodingUtf8) {
      return LengthWithoutPartialUtf8(text, limit);
   }
   if (encoding == kEncodingUtf16Le) {
      const std::wstring_view units(reinterpret_cast<const wchar_t*>(text),
                                    limit / sizeof(wchar_t));
      const bool splitsPair = !units.empty() && IS_HIGH_SURROGATE(units.back());
      return (units.size() - splitsPair) * sizeof(wchar_t);
   }
   return limit;
}

} // namespace

char* Unicode_AllocWithLength(const void* bytes, ptrdiff_t length, StringEncoding encoding)
{
   if (!bytes) {
      return nullptr;
   }
   encoding = Unicode_ResolveEncoding(encoding);
   const size_t size = UnicodeResolveLength(bytes, length, encoding);

   // All text from Windows and the installer is UTF-16LE, so that is spared the look-up of names.
   char* utf8 = nullptr;
   const bool converted =
      encoding == kEncodingUtf16Le
         ? CodeSet_Utf16leToUtf8(bytes, size, &utf8, nullptr)
         : CodeSet_GenericToGeneric(Unicode_EncodingEnumToName(encoding), bytes, size, "UTF-8",
                                    kCodeSetSubstitute, &utf8, nullptr);
   if (!converted) {
      const HeapPtr<char> escaped(Unicode_EscapeBuffer(bytes, length, encoding));
      Warning("%s: Couldn't convert invalid buffer [%s] from %s to Unicode.\n", __func__,
              escaped ? escaped.get() : "(couldn't escape bytes)",
              Unicode_EncodingEnumToName(encoding));
   }
   return utf8;
}

void* Unicode_GetAllocBytes(const char* utf8, StringEncoding encoding)
{
   return Unicode_GetAllocBytesWithLength(utf8, encoding, kUpToTerminator, nullptr);
}

void* Unicode_GetAllocBytesWithLength(const char* utf8, StringEncoding encoding, ptrdiff_t length,
                                      size_t* resultLength)
{
   if (!utf8) {
      return nullptr;
   }
   const std::string_view text(utf8, UnicodeResolveLength(utf8, length, kEncodingUtf8));
   char* result = nullptr;
   switch (Unicode_ResolveEncoding(encoding)) {
   case kEncodingUtf8:
      return UnicodeCopyAndTerminate(text, resultLength);
   case kEncodingUsAscii:
      return std::ranges::all_of(text, IsAscii) ? UnicodeCopyAndTerminate(text, resultLength)
                                                : nullptr;
   case kEncodingUtf16Le:
      CodeSet_Utf8ToUtf16le(text.data(), text.size(), &result, resultLength);
      return result;
   default:
      CodeSet_GenericToGeneric("UTF-8", text.data(), text.size(),
                               Unicode_EncodingEnumToName(encoding), kCodeSetStop, &result,
                               resultLength);
      return result;
   }
}

bool Unicode_CopyBytes(void* buffer, const char* utf8, size_t size, size_t* resultLength,
                       StringEncoding encoding)
{
   if (resultLength) {
      *resultLength = 0;
   }
   encoding = Unicode_ResolveEncoding(encoding);
   const size_t terminatorSize = encoding == kEncodingUtf16Le ? sizeof(wchar_t) : 1;
   size_t length = 0;
   const HeapPtr<char> text(static_cast<char*>(
      Unicode_GetAllocBytesWithLength(utf8, encoding, kUpToTerminator, &length)));
   if (!text || size < terminatorSize) {
      return false;
   }

   const size_t limit = size - terminatorSize;
   const size_t kept = length <= limit ? length : UnicodeCutLength(text.get(), limit, encoding);
   memcpy(buffer, text.get(), kept);
   memset(static_cast<char*>(buffer) + kept, 0, terminatorSize);
   if (resultLength) {
      *resultLength = kept;
   }
   return kept == length;
}

size_t Unicode_LengthInBytes(const void* text, StringEncoding encoding)
{
   switch (encoding) {
   case kEncodingUtf16Le:
   case kEncodingUtf16Be:
   case kEncodingUtf16:
      return UnicodeBytesBeforeZero<char16_t>(text);
   case kEncodingUtf32Le:
   case kEncodingUtf32Be:
   case kEncodingUtf32:
      return UnicodeBytesBeforeZero<char32_t>(text);
   default: // The current code page is never one of the above.
      return strlen(static_cast<const char*>(text));
   }
}

size_t Unicode_UTF16Strlen(const wchar_t* text)
{
   return Unicode_LengthInBytes(text, kEncodingUtf16Le) / sizeof(wchar_t);
}

char* Unicode_Duplicate(const char* utf8)
{
   return Mem_SafeStrdup(utf8);
}

char* Unicode_EscapeBuffer(const void* bytes, ptrdiff_t length, StringEncoding encoding)
{
   return Escape_Bytes("\\x", kUnprintableBytes, bytes,
                       UnicodeResolveLength(bytes, length, encoding), nullptr);
}
