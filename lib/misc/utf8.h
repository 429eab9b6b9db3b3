// The UTF-8 encoding form: single sequences, and validation.

#pragma once

#include <cstddef>
#include <string_view>

constexpr char32_t kMaxCodePoint = 0x10FFFF;
constexpr size_t kUtf8MaxLength = 4;
constexpr size_t kMaxUtf8PerUnit = 3; // bytes for one UTF-16 unit; a surrogate pair needs only 4

// For a byte, whatever its sign, a UTF-16 unit or a code point.
constexpr bool IsAscii(char32_t value)
{
   return value < 0x80;
}

// True for the code points that text may hold: all but the surrogates.
constexpr bool IsScalarValue(char32_t codePoint)
{
   return codePoint < 0xD800 || (codePoint > 0xDFFF && codePoint <= kMaxCodePoint);
}

constexpr size_t Utf8_EncodedLength(char32_t codePoint)
{
   return 1 + (codePoint >= 0x80) + (codePoint >= 0x800) + (codePoint >= 0x10000);
}

struct Utf8Sequence {
   char32_t codePoint;
   size_t length; // 0 for no sequence
};

// Reads the sequence at the start of the bytes. It must be complete and in its shortest form, but
// need not be a scalar value.
Utf8Sequence Utf8_Decode(std::string_view bytes);

// Writes a code point up to kMaxCodePoint and returns the end of its bytes.
char* Utf8_Encode(char32_t codePoint, char* out);

// True for well-formed UTF-8, in which a NUL is a character like any other.
bool Utf8_IsValid(const char* bytes, size_t length);

// The same for the bytes before the first NUL.
bool Utf8_IsValidString(const char* text);
