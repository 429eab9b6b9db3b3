// Formatting and copying that never overruns a buffer. A size is that of the whole buffer, in
// characters, the terminator included. Formats are in the language of formatEngine.h, where %s
// takes UTF-8 and %S takes UTF-16.

#pragma once

#include <cstdarg>
#include <cstddef>

// Return the text's length, or -1 when it was cut or could not be formatted. Unless the size is 0
// the buffer, never nullptr, is terminated either way, and not in the middle of a UTF-8 character.
int Str_Snprintf(char* buffer, size_t size, const char* format, ...);
int Str_Vsnprintf(char* buffer, size_t size, const char* format, va_list args);

// These end the process unless the text fits, so text from outside must be measured first.
int Str_Sprintf(char* buffer, size_t size, const char* format, ...);
void Str_Swprintf(wchar_t* buffer, size_t size, const wchar_t* format, ...);
char* Str_Strcpy(char* buffer, const char* source, size_t size);
char* Str_Strcat(char* buffer, const char* source, size_t size);

// Return a text for the caller to free, and its length unless length is nullptr. On failure they
// return nullptr and leave *length alone.
char* Str_Asprintf(size_t* length, const char* format, ...);
char* Str_Vasprintf(size_t* length, const char* format, va_list args);

// The same, but a failure ends the process.
char* Str_SafeAsprintf(size_t* length, const char* format, ...);
char* Str_SafeVasprintf(size_t* length, const char* format, va_list args);
