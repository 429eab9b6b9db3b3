// For one scope, the performance counter stands still except while the code under test sleeps, and
// sleeping takes no real time.

#pragma once

#include <numeric>
#include <vector>

#include "tests/support/replace.h"

DECLARE_IMPORT(QueryPerformanceCounter);
DECLARE_IMPORT(Sleep);

class SimulatedTime {
public:
   // The first sleep ends that much too soon.
   explicit SimulatedTime(int64_t earlyMicroseconds = 0) : early_(earlyMicroseconds)
   {
      QueryPerformanceFrequency(&frequency_);
   }

   const std::vector<DWORD>& Sleeps() const { return sleeps_; }
   DWORD SleptMs() const { return std::accumulate(sleeps_.begin(), sleeps_.end(), DWORD{0}); }

private:
   int64_t early_;
   LARGE_INTEGER frequency_ = {};
   std::vector<DWORD> sleeps_;

   Replace sleep_{__imp_Sleep, [this](DWORD ms) { sleeps_.push_back(ms); }};
   Replace counter_{__imp_QueryPerformanceCounter, [this](LARGE_INTEGER* counter) {
                       const int64_t now = sleeps_.empty() ? 0 : SleptMs() * 1000ll - early_;
                       counter->QuadPart = now * frequency_.QuadPart / 1'000'000;
                       return TRUE;
                    }};
};
