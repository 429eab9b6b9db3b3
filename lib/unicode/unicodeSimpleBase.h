// Makes the library's UTF-8 strings from text in other encodings, and such text from them. The
// caller frees every result. Lengths are in bytes, and length out-parameters may be nullptr. An
// identifier that the encoding table does not hold ends the process.

#pragma once

#include <cstddef>

#include "lib/unicode/unicodeSimpleTypes.h"

// In place of a length: the text runs up to the terminator of its encoding.
constexpr ptrdiff_t kUpToTerminator = -1;

// nullptr for nullptr, and after a warning for text that cannot be converted. Bytes that US-ASCII
// does not have become U+FFFD.
char* Unicode_AllocWithLength(const void* bytes, ptrdiff_t length, StringEncoding encoding);

// Returns terminated text in the encoding; nullptr for nullptr and for a string that cannot be
// converted. UTF-8 is copied without a check.
void* Unicode_GetAllocBytes(const char* utf8, StringEncoding encoding);

// The same for the first length bytes. The result's length does not count its terminator.
void* Unicode_GetAllocBytesWithLength(const char* utf8, StringEncoding encoding, ptrdiff_t length,
                                      size_t* resultLength);

// Converts into a buffer of the given size, and returns true when all of the text fitted. Text that
// does not fit is cut, for UTF-8 and UTF-16LE between characters, and terminated. Nothing is stored
// when the string cannot be converted or the buffer cannot even hold the terminator.
bool Unicode_CopyBytes(void* buffer, const char* utf8, size_t size, size_t* resultLength,
                       StringEncoding encoding);

// The bytes before the terminator, which is one zero unit of the encoding.
size_t Unicode_LengthInBytes(const void* text, StringEncoding encoding);

// The units before the terminator.
size_t Unicode_UTF16Strlen(const wchar_t* text);

// nullptr gives nullptr.
char* Unicode_Duplicate(const char* utf8);

// Writes the backslash and every byte that is not printable ASCII as \xHH, for a diagnostic.
// nullptr when memory runs out.
char* Unicode_EscapeBuffer(const void* bytes, ptrdiff_t length, StringEncoding encoding);
