// The table of encodings: from a character-set name to its identifier and back. Safe to race.

#pragma once

#include <cstdint>

// Identifiers run from 0 to 323. Only those that the code refers to have a name here.
enum StringEncoding : int32_t {
   kEncodingUnknown = -2,
   kEncodingCurrent = -1, // the system's ANSI code page
   kEncodingUtf8 = 0,
   kEncodingUtf16Le = 1,
   kEncodingUtf16Be = 2,
   kEncodingUtf16 = 3,
   kEncodingUtf32Le = 4,
   kEncodingUtf32Be = 5,
   kEncodingUtf32 = 6,
   kEncodingUsAscii = 7,
   kEncodingIso8859_1 = 8,
};

// Finds the first row of the table for a name: by code page for "windows-<number>", then by exact
// name, then by stripped name. Warns and returns -1 when there is none.
int UnicodeIANALookup(const char* name);

// Returns the name's ASCII letters and digits in lower case, for the caller to free.
char* UnicodeStripEncodingName(const char* name);

// kEncodingUnknown for a name that the table does not hold, and for an unsupported encoding unless
// it is the current one.
StringEncoding Unicode_EncodingNameToEnum(const char* name);

// Returns the preferred name, which is never freed. An unknown identifier ends the process.
const char* Unicode_EncodingEnumToName(StringEncoding encoding);

// The encoding of the system's ANSI code page; kEncodingUnknown when the table does not hold it.
StringEncoding Unicode_GetCurrentEncoding();

// Replaces kEncodingCurrent by the encoding that it stands for.
StringEncoding Unicode_ResolveEncoding(StringEncoding encoding);
