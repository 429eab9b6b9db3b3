#include "lib/misc/sleep.h"

#include <windows.h>

#include "lib/misc/hostinfoWindows.h"

namespace {

constexpr uint64_t kNanosecondsPerMicrosecond = 1000;
constexpr uint32_t kMicrosecondsPerMillisecond = 1000;

uint64_t TimeNowInMicroseconds()
{
   return Hostinfo_SystemTimerNS() / kNanosecondsPerMicrosecond;
}

} // namespace

void Time_Usleep(int32_t microseconds)
{
   uint64_t now = TimeNowInMicroseconds();
   const uint64_t end = now + microseconds;

   // Sleep counts in clock ticks, so it may return early.
   do {
      const auto remaining = static_cast<uint32_t>(end - now);
      Sleep((remaining + kMicrosecondsPerMillisecond - 1) / kMicrosecondsPerMillisecond);
      now = TimeNowInMicroseconds();
   } while (now < end);
}
