#include "lib/misc/debug.h"

#include <cstdarg>

#include "lib/misc/memory.h"
#include "lib/string/str.h"

namespace {

// Not the warning sink: the installer log is copied to the host by the very code that calls Debug.
void DebugOutput(const char*) {}

} // namespace

void Debug(const char* format, ...)
{
   va_list args;
   va_start(args, format);
   const HeapPtr<char> text(Str_Vasprintf(nullptr, format, args));
   va_end(args);
   if (text) {
      DebugOutput(text.get());
   }
}
