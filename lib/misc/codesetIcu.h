// The ICU converters behind lib/misc/codeset.h, in a build with QL_WITH_ICU. They need nothing of
// Windows. A code set that ICU does not know is a failure.

#pragma once

#include <cstdint>
#include <string_view>

#include "lib/misc/dynBuf.h"

// Appends to the buffer, and leaves its contents as they were when it fails. The flags are
// CodeSetFlags. The text must not be empty.
bool CodeSetIcuConvert(const char* sourceCodeSet, std::string_view text, const char* targetCodeSet,
                       uint32_t flags, DynBuf* out);

// The text must not be longer than INT32_MAX.
bool CodeSetIcuValidate(std::string_view text, const char* codeSet);
