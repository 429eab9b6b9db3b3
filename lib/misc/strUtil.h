// Small operations on NUL-terminated byte strings. All are case-sensitive.

#pragma once

#include <cstdint>

bool StrUtil_StartsWith(const char* text, const char* prefix);
bool StrUtil_EndsWith(const char* text, const char* suffix);

// Returns the next run of bytes from *index on that are not among the delimiters, for the caller
// to free, and leaves *index just behind it. nullptr when there is none.
char* StrUtil_GetNextToken(uint32_t* index, const char* text, const char* delimiters);

// Parses a decimal, octal (0...) or hexadecimal (0x...) number. False unless it is the whole text
// and fits 32 bits; *value is written either way.
bool StrUtil_StrToUint(uint32_t* value, const char* text);
