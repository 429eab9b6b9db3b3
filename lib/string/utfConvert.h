// Conversions between UTF-8 and UTF-16 within the caller's buffers. They never allocate.

#pragma once

#include <cstddef>

enum class UtfResult {
   kDone = 0,
   kSourceIncomplete = 1, // the source ends in the middle of a character
   kTargetFull = 2,
   kSourceIllegal = 3,
};

enum class UtfMode {
   kStrict = 0,
   kLenient = 1, // an unpaired surrogate in UTF-16 becomes three bytes of its own
};

// These convert whole characters and move both cursors past them, so a conversion that stops leaves
// *source on the character that stopped it. Malformed UTF-8 is illegal in either mode.
UtfResult bsd_utf16_to_utf8(const wchar_t** source, const wchar_t* sourceEnd, char** target,
                            char* targetEnd, UtfMode mode);
UtfResult bsd_utf8_to_utf16(const char** source, const char* sourceEnd, wchar_t** target,
                            wchar_t* targetEnd, UtfMode mode);

// The code point that a high and a low surrogate stand for.
char32_t JoinSurrogates(wchar_t high, wchar_t low);

// The character that the low byte is in the C runtime's locale; 0xFFFF if it is none, and for -1.
wchar_t bsd_byte_to_wide(int byte);

// How many of the bytes remain when a UTF-8 character that is cut off at their end is dropped.
size_t LengthWithoutPartialUtf8(const char* bytes, size_t length);
