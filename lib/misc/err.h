// The English texts of Windows error codes, each made once and kept for the life of the process.
// Safe from any thread.

#pragma once

#include <cstdint>

constexpr int32_t kErrUnknownText = -1;

// The code's text, without a final full stop or line end. The same code always gives the same
// pointer, never nullptr. Keeps the last error.
const char* Err_ErrorString(uint32_t code);

// The code for which Err_ErrorString returned this very pointer, or kErrUnknownText.
int32_t Err_TextToCode(const char* text);
