// The library's printf. Its language is that of POSIX, with positional arguments and the ' flag,
// and with these differences:
//
//  - Integers have 32 bits with l and I32, and 64 with ll, q, L, I64, I, j, t, z and Z. Of several
//    modifiers the widest applies. %D, %O and %U are %ld, %lo and %lu. A long double is a double.
//  - %s takes UTF-8, and %S and %ls take UTF-16, in narrow and in wide formats; a string is
//    converted where need be. nullptr prints "(null)". A precision counts characters of the
//    output's type and splits no character, except a surrogate pair of %S in a wide format.
//  - %c takes a byte, and %C and %lc a UTF-16 unit, converted in the C runtime's locale.
//  - %p prints upper-case hexadecimal digits without a prefix.
//  - Any other letter, a and A included, prints itself and takes no argument.

#pragma once

#include <cstdarg>
#include <cstddef>

// Formats into *buffer, of whose size the terminator takes one, and drops what does not fit. When
// *buffer is nullptr it receives the whole text instead, on success, for the caller to free.
//
// Returns the length of the whole text, stored or not. Returns -1 when that is above INT_MAX, when
// memory runs out, and for a position out of range, a %C that the locale cannot express or more
// than kMaxFloatDigits digits. A buffer of the caller's is terminated even then, unless size is 0.
int bsd_vsnprintf(char** buffer, size_t size, const char* format, va_list args);
int bsd_vsnwprintf(wchar_t** buffer, size_t size, const wchar_t* format, va_list args);
