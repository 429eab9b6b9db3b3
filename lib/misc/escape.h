// Makes arbitrary bytes printable.

#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// One entry for each byte value: not 0 for those to escape.
using EscapeTable = std::array<int32_t, 256>;

// Returns the bytes as a string for the caller to free, with each marked byte written as the prefix
// and two upper-case hexadecimal digits. nullptr when memory runs out. resultLength may be nullptr.
char* Escape_Bytes(const char* prefix, const EscapeTable& table, const void* bytes, size_t length,
                   size_t* resultLength);
