// Waiting for a file that another process holds.

#pragma once

#include <windows.h>

#include <cstdint>

// Sleeps for a random time from minMs to maxMs, and returns that time.
uint32_t FileSleeper(uint32_t minMs, uint32_t maxMs);

struct FileRetryResult {
   DWORD error;  // of the last attempt
   bool expired; // there was time to wait, and all of it has been used
};

// Makes an attempt, which fails by returning false with the last error set. After a sharing
// violation or a denied access it sleeps briefly and tries again, until the sleeps add up to
// maxWaitMs. So 0 means one attempt.
template <typename Attempt>
FileRetryResult FileRetry(uint32_t maxWaitMs, Attempt attempt)
{
   constexpr uint32_t kMinBackOffMs = 10;
   constexpr uint32_t kMaxBackOffMs = 100;

   for (uint64_t waitedMs = 0;; waitedMs += FileSleeper(kMinBackOffMs, kMaxBackOffMs)) {
      const DWORD error = attempt() ? ERROR_SUCCESS : GetLastError();
      if (waitedMs >= maxWaitMs) {
         return {error, maxWaitMs != 0};
      }
      if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) {
         return {error, false};
      }
   }
}
