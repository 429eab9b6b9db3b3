#include "lib/string/str.h"

#include <cstring>

#include "lib/misc/diagnostics.h"
#include "lib/string/formatEngine.h"
#include "lib/string/utfConvert.h"

namespace {

constexpr PanicSite kSprintfOverflow = {"lib/string/str", 213};
constexpr PanicSite kStrcpyOverflow = {"lib/string/str", 283};
constexpr PanicSite kStrcatOverflow = {"lib/string/str", 443};
constexpr PanicSite kAsprintfFailure = {"lib/string/str", 656};
constexpr PanicSite kSwprintfOverflow = {"lib/string/str", 749};

bool StrFits(int length, size_t size)
{
   return length >= 0 && static_cast<size_t>(length) < size;
}

void StrCopyOrPanic(char* target, size_t room, const char* source, PanicSite site)
{
   const size_t length = strlen(source);
   if (length >= room) {
      PanicBufferTooSmall(site);
   }
   memcpy(target, source, length + 1);
}

} // namespace

int Str_Vsnprintf(char* buffer, size_t size, const char* format, va_list args)
{
   const int length = bsd_vsnprintf(&buffer, size, format, args);
   if (StrFits(length, size)) {
      return length;
   }
   if (size != 0) {
      const size_t stored = length < 0 ? strlen(buffer) : size - 1;
      buffer[LengthWithoutPartialUtf8(buffer, stored)] = '\0';
   }
   return -1;
}

int Str_Snprintf(char* buffer, size_t size, const char* format, ...)
{
   va_list args;
   va_start(args, format);
   const int length = Str_Vsnprintf(buffer, size, format, args);
   va_end(args);
   return length;
}

int Str_Sprintf(char* buffer, size_t size, const char* format, ...)
{
   va_list args;
   va_start(args, format);
   const int length = Str_Vsnprintf(buffer, size, format, args);
   va_end(args);
   if (length < 0) {
      PanicBufferTooSmall(kSprintfOverflow);
   }
   return length;
}

void Str_Swprintf(wchar_t* buffer, size_t size, const wchar_t* format, ...)
{
   va_list args;
   va_start(args, format);
   const int length = bsd_vsnwprintf(&buffer, size, format, args);
   va_end(args);
   if (!StrFits(length, size)) {
      PanicBufferTooSmall(kSwprintfOverflow);
   }
}

char* Str_Strcpy(char* buffer, const char* source, size_t size)
{
   StrCopyOrPanic(buffer, size, source, kStrcpyOverflow);
   return buffer;
}

char* Str_Strcat(char* buffer, const char* source, size_t size)
{
   const size_t used = strnlen(buffer, size);
   StrCopyOrPanic(buffer + used, size - used, source, kStrcatOverflow);
   return buffer;
}

char* Str_Vasprintf(size_t* length, const char* format, va_list args)
{
   char* text = nullptr;
   const int result = bsd_vsnprintf(&text, 0, format, args);
   if (text && length) {
      *length = result;
   }
   return text;
}

char* Str_Asprintf(size_t* length, const char* format, ...)
{
   va_list args;
   va_start(args, format);
   char* const text = Str_Vasprintf(length, format, args);
   va_end(args);
   return text;
}

char* Str_SafeVasprintf(size_t* length, const char* format, va_list args)
{
   char* const text = Str_Vasprintf(length, format, args);
   Verify(text != nullptr, kAsprintfFailure);
   return text;
}

char* Str_SafeAsprintf(size_t* length, const char* format, ...)
{
   va_list args;
   va_start(args, format);
   char* const text = Str_SafeVasprintf(length, format, args);
   va_end(args);
   return text;
}
