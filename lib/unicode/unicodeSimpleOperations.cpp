#include "lib/unicode/unicodeSimpleOperations.h"

#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <string_view>

#include "lib/misc/codeset.h"
#include "lib/misc/diagnostics.h"
#include "lib/misc/handles.h"
#include "lib/misc/memory.h"
#include "lib/string/str.h"
#include "lib/string/utfConvert.h"
#include "lib/unicode/unicodeSimpleBase.h"

namespace {

#include "lib/unicode/unicodeCaseFolding.inc"

constexpr PanicSite kDifferentUnitsWithOneValue = {"lib/unicode/unicodeSimpleOperations", 208};

HeapPtr<char32_t> UnicodeDecode(const char* text, const char* caller)
{
   HeapPtr<char32_t> codePoints;
   if (!CodeSet_Utf8ToUtf32(text, OutPtr(codePoints))) {
      Panic("%s: invalid UTF8 string @ %p\n", caller, text);
   }
   return codePoints;
}

std::u32string_view UnicodeRange(std::u32string_view text, int start, int length)
{
   // Converted to size_t, a negative number lies beyond the end of any text.
   return text.substr(std::min<size_t>(start, text.size()), static_cast<size_t>(length));
}

HeapPtr<wchar_t> UnicodeRangeToUtf16(const char* text, int start, int length)
{
   HeapPtr<char> cut;
   if (start != 0 || length != kUnicodeToEnd) {
      cut.reset(Unicode_Substr(text, start, length));
      text = cut.get();
   }
   return HeapPtr<wchar_t>(static_cast<wchar_t*>(Unicode_GetAllocBytes(text, kEncodingUtf16Le)));
}

wchar_t UnicodeFoldIf(bool ignoreCase, wchar_t unit)
{
   return ignoreCase ? UnicodeSimpleCaseFold(unit) : unit;
}

// By its units alone, a surrogate pair would sort before U+E000 to U+FFFF.
char32_t UnicodeSortValue(const wchar_t* text, bool ignoreCase)
{
   if (IS_SURROGATE_PAIR(text[0], text[1])) {
      return JoinSurrogates(text[0], text[1]);
   }
   return UnicodeFoldIf(ignoreCase, *text);
}

int UnicodeCompareUtf16(const wchar_t* left, const wchar_t* right, bool ignoreCase)
{
   for (; UnicodeFoldIf(ignoreCase, *left) == UnicodeFoldIf(ignoreCase, *right); left++, right++) {
      if (*left == L'\0') {
         return 0;
      }
   }
   const char32_t leftValue = UnicodeSortValue(left, ignoreCase);
   const char32_t rightValue = UnicodeSortValue(right, ignoreCase);
   if (leftValue == rightValue) {
      PanicNotReached(kDifferentUnitsWithOneValue);
   }
   return leftValue < rightValue ? -1 : 1;
}

} // namespace

int Unicode_LengthInCodePoints(const char* text)
{
   return CodeSet_LengthInCodePoints(text);
}

char* Unicode_Substr(const char* text, int start, int length)
{
   const HeapPtr<char32_t> codePoints = UnicodeDecode(text, __func__);
   const std::u32string_view range = UnicodeRange(codePoints.get(), start, length);
   codePoints.get()[range.data() - codePoints.get() + range.size()] = U'\0';

   char* substring = nullptr;
   return CodeSet_Utf32ToUtf8(range.data(), &substring) ? substring : nullptr;
}

int Unicode_FindSubstrInRange(const char* text, int start, int length, const char* substring,
                              int substringStart, int substringLength)
{
   const HeapPtr<char32_t> searched = UnicodeDecode(text, __func__);
   const HeapPtr<char32_t> wanted = UnicodeDecode(substring, __func__);

   const std::u32string_view range = UnicodeRange(searched.get(), start, length);
   const size_t offset = range.find(UnicodeRange(wanted.get(), substringStart, substringLength));
   return offset == range.npos ? kUnicodeNotFound
                               : static_cast<int>(range.data() - searched.get() + offset);
}

int Unicode_CompareRange(const char* left, int leftStart, int leftLength, const char* right,
                         int rightStart, int rightLength, bool ignoreCase)
{
   const HeapPtr<wchar_t> leftUnits = UnicodeRangeToUtf16(left, leftStart, leftLength);
   const HeapPtr<wchar_t> rightUnits = UnicodeRangeToUtf16(right, rightStart, rightLength);
   if (!leftUnits || !rightUnits) {
      return -1;
   }
   return UnicodeCompareUtf16(leftUnits.get(), rightUnits.get(), ignoreCase);
}

char* Unicode_ReplaceRange(const char* destination, int start, int length, const char* source,
                           int sourceStart, int sourceLength)
{
   const int end = static_cast<int>(std::min<int64_t>(int64_t{start} + length, INT_MAX));
   const HeapPtr<char> before(Unicode_Substr(destination, 0, start));
   const HeapPtr<char> inserted(Unicode_Substr(source, sourceStart, sourceLength));
   const HeapPtr<char> after(Unicode_Substr(destination, end, kUnicodeToEnd));
   if (!before || !inserted || !after) {
      return nullptr;
   }
   return Unicode_Join(before.get(), inserted.get(), after.get(), nullptr);
}

char* Unicode_Join(const char* first, ...)
{
   if (!first) {
      return nullptr;
   }
   HeapPtr<char> joined(Mem_SafeStrdup(first));
   va_list args;
   va_start(args, first);
   while (const char* next = va_arg(args, const char*)) {
      joined.reset(Unicode_Format("%s%s", joined.get(), next));
      if (!joined) {
         Mem_AllocationFailure();
      }
   }
   va_end(args);
   return joined.release();
}

char* Unicode_Format(const char* format, ...)
{
   va_list args;
   va_start(args, format);
   char* text = Str_Vasprintf(nullptr, format, args);
   va_end(args);
   return text;
}

wchar_t UnicodeSimpleCaseFold(wchar_t unit)
{
   const wchar_t* page = kFoldPages[HIBYTE(unit)];
   return page ? page[LOBYTE(unit)] : unit;
}
