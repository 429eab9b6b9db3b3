// Conversions through a locale. The classic locale knows nothing above U+00FF and a conversion
// stops there without a word, so names that go to Windows take Utf8ToWide and WideToUtf8 instead.

#pragma once

#include <locale>
#include <string>

// Convert srcLength characters into at most dstSize and a NUL, so dst must hold dstSize + 1. They
// stop at the first character that cannot be converted, and return dst.
char* WideToNarrow(char* dst, int dstSize, const wchar_t* src, int srcLength,
                   const std::locale& locale);
wchar_t* NarrowToWide(wchar_t* dst, int dstSize, const char* src, int srcLength,
                      const std::locale& locale);

// StringFromTextOrId for a wide text, which is narrowed through the global locale.
std::string StringFromWideTextOrId(const wchar_t* textOrId);
