// Operations on UTF-8 strings that count in code points. The strings must be well-formed, and a
// returned string is the caller's to free.
//
// A range is a start and a length. A start that is negative or beyond the end stands for the end;
// a length that is negative or reaches past the end stands for the rest of the string.

#pragma once

constexpr int kUnicodeToEnd = -1;
constexpr int kUnicodeNotFound = -1;

// -1 when the string is not well-formed.
int Unicode_LengthInCodePoints(const char* text);

// Ends the process on a broken sequence. nullptr when the range holds a value above U+10FFFF.
char* Unicode_Substr(const char* text, int start, int length);

// Where the substring's range first occurs within the text's range, counted from the beginning of
// the text, or kUnicodeNotFound. Ends the process on a broken sequence.
int Unicode_FindSubstrInRange(const char* text, int start, int length, const char* substring,
                              int substringStart, int substringLength);

// -1, 0 or 1 as the left range sorts before, with or after the right one, by code point. Also -1
// when one of them has no UTF-16 form.
int Unicode_CompareRange(const char* left, int leftStart, int leftLength, const char* right,
                         int rightStart, int rightLength, bool ignoreCase);

// The destination with the source's range in place of its own, whose start and length must not be
// negative. Fails as Unicode_Substr does.
char* Unicode_ReplaceRange(const char* destination, int start, int length, const char* source,
                           int sourceStart, int sourceLength);

// Concatenates the strings up to a nullptr; nullptr when that is the first.
char* Unicode_Join(const char* first, ...);

// nullptr when the formatting fails.
char* Unicode_Format(const char* format, ...);

// The simple case folding of Unicode 5.0. Surrogates stay as they are.
wchar_t UnicodeSimpleCaseFold(wchar_t unit);
