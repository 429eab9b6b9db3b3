// The built-in converters behind lib/misc/codeset.h. Each appends to the buffer, and leaves its
// contents as they were when it fails.

#pragma once

#include <cstdint>
#include <string_view>

#include "lib/misc/dynBuf.h"

// Picks the converter for two code sets, and fails when there is none. The text must not be empty.
bool CodeSetBuiltInConvert(const char* sourceCodeSet, std::string_view text,
                           const char* targetCodeSet, uint32_t flags, DynBuf* out);

// These stop at malformed text, whatever the flags say.
bool CodeSetUtf8ToUtf16le(std::string_view text, uint32_t flags, DynBuf* out);
bool CodeSetUtf16leToUtf8(std::string_view text, uint32_t flags, DynBuf* out);
