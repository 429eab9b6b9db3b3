// The Base64 encoding of RFC 4648, with the standard alphabet and padding. The caller frees the
// results. Running out of memory is a failure like any other.

#pragma once

#include <cstddef>
#include <cstdint>

// Makes a NUL-terminated text. On failure *text is nullptr.
bool Base64_Encode(const uint8_t* data, size_t length, char** text);

// Skips white space and stops at the first "=". Fails, with nullptr and 0, on any other character
// outside the alphabet and on more data than a padded text of this length holds.
bool Base64_Decode(const char* text, uint8_t** data, size_t* length);

// Whether the first length characters are all of the alphabet or "=". White space is not.
bool Base64_ValidEncoding(const char* text, size_t length);
