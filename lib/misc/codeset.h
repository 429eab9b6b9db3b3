// Converts text between code sets, which go by their character-set names ("UTF-8", "windows-1252").
// Text is counted in bytes, need not be terminated and may hold NULs. The caller frees every
// result. A call that fails gives nullptr for its result and logs nothing of its own. Size and
// code point out-parameters may be nullptr.

#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/misc/dynBuf.h"

// What happens to a character that is invalid in the source or missing from the target. Of the
// built-in converters only those from and to US-ASCII can do anything but stop.
enum CodeSetFlags : uint32_t {
   kCodeSetStop = 0,
   kCodeSetSubstitute = 1,
   kCodeSetSkip = 2,
};

// Converts between UTF-8, UTF-16LE and the current code page; from UTF-16BE to UTF-8 or the current
// code page; between UTF-8 and US-ASCII; from ISO-8859-1 to UTF-8; and from any code set to itself.
// Four NUL bytes, which the size does not count, follow the result.
bool CodeSet_GenericToGeneric(const char* sourceCodeSet, const void* source, size_t sourceSize,
                              const char* targetCodeSet, uint32_t flags, char** result,
                              size_t* resultSize);

// The same, appending to a buffer and without the NULs. A failure leaves the contents as they were.
bool CodeSet_GenericToGenericDb(const char* sourceCodeSet, const void* source, size_t sourceSize,
                                const char* targetCodeSet, uint32_t flags, DynBuf* out);

// These refuse malformed text. Two NUL bytes, which the size does not count, follow the result.
bool CodeSet_Utf16leToUtf8(const void* source, size_t sourceSize, char** result,
                           size_t* resultSize);
bool CodeSet_Utf8ToUtf16le(const void* source, size_t sourceSize, char** result,
                           size_t* resultSize);

// True when the bytes convert to UTF-8. A size above INT32_MAX ends the process.
bool CodeSet_Validate(const void* bytes, size_t size, const char* codeSet);

// "windows-" and the number of the system's ANSI code page. The text is never freed.
const char* CodeSet_GetCurrentCodeSet();

// Selects the built-in converters, which is how a process starts.
void CodeSet_DontUseIcu();

// Returns the length of the UTF-8 sequence at text, or 0 when it is malformed or passes the end.
// This function and the next two let surrogates and values up to 0x13FFFF through.
int CodeSet_GetUtf8(const char* text, const char* end, char32_t* codePoint);

// -1 for a malformed string.
int CodeSet_LengthInCodePoints(const char* utf8);

// These take and give terminated text; nullptr converts to nullptr. Encoding fails only for a value
// above U+10FFFF.
bool CodeSet_Utf8ToUtf32(const char* utf8, char32_t** utf32);
bool CodeSet_Utf32ToUtf8(const char32_t* utf32, char** utf8);
