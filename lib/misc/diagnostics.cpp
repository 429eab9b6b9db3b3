#include "lib/misc/diagnostics.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {

constexpr uint32_t kWarningLevel = 1;
constexpr size_t kPanicLineSize = 1032;

WarningSink warningSink = nullptr;

} // namespace

WarningSink Warning_BindSink(WarningSink sink)
{
   return std::exchange(warningSink, sink);
}

void Warning(const char* format, ...)
{
   if (warningSink) {
      va_list args;
      va_start(args, format);
      warningSink(kWarningLevel, format, args);
      va_end(args);
   }
}

void Log(const char*, ...) {}

void Panic(const char* format, ...)
{
   // _vsnprintf does not terminate a text that it cuts, so the last byte is kept from it.
   char line[kPanicLineSize] = {};
   va_list args;
   va_start(args, format);
   _vsnprintf(line, sizeof line - 1, format, args);
   va_end(args);

   OutputDebugStringA(line);
   exit(-1);
}

void Verify(bool condition, PanicSite site)
{
   if (!condition) {
      Panic("VERIFY %s:%d \n", site.path, site.line);
   }
}

void PanicNotImplemented(PanicSite site)
{
   Panic("NOT_IMPLEMENTED %s:%d \n", site.path, site.line);
}

void PanicNotReached(PanicSite site)
{
   Panic("NOT_REACHED %s:%d \n", site.path, site.line);
}

void PanicBufferTooSmall(PanicSite site)
{
   Panic("%s:%d Buffer too small\n", site.path, site.line);
}
