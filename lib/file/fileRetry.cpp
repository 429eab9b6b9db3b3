#include "lib/file/fileRetry.h"

#include <algorithm>
#include <atomic>

#include "lib/misc/random.h"
#include "lib/misc/sleep.h"

namespace {

constexpr uint32_t kMaxSleepStepMs = 900;
constexpr int32_t kMicrosecondsPerMillisecond = 1000;

std::atomic<uint32_t> generatorBusy;
RandomState* generator = nullptr;

uint32_t FileDrawRandom()
{
   while (generatorBusy.exchange(1, std::memory_order_acquire) != 0) {
      YieldProcessor();
   }
   if (!generator) {
      generator = Random_QuickSeed(GetCurrentProcessId());
   }
   const uint32_t number = Random_Quick(generator);
   generatorBusy.store(0, std::memory_order_release);
   return number;
}

uint32_t FileDrawUpTo(uint32_t limit)
{
   const float share = static_cast<float>(FileDrawRandom()) * 0x1p-32f;
   // As a float, a large limit may be rounded up.
   return static_cast<uint32_t>(std::min<double>(share * static_cast<float>(limit), limit));
}

} // namespace

uint32_t FileSleeper(uint32_t minMs, uint32_t maxMs)
{
   const uint32_t sleepMs = minMs < maxMs ? minMs + FileDrawUpTo(maxMs - minMs) : minMs;
   for (uint32_t leftMs = sleepMs; leftMs > 0;) {
      const uint32_t stepMs = std::min(leftMs, kMaxSleepStepMs);
      Time_Usleep(stepMs * kMicrosecondsPerMillisecond);
      leftMs -= stepMs;
   }
   return sleepMs;
}
