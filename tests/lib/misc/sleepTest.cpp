#include "lib/misc/sleep.h"

#include <gmock/gmock.h>

#include "lib/misc/hostinfoWindows.h"
#include "tests/lib/misc/simulatedTime.h"

namespace {

TEST(Usleep, RoundsUpToMillisecondsAndMakesUpForWakingEarly)
{
   const struct {
      int32_t microseconds;
      int64_t early;
      std::vector<DWORD> sleeps;
   } cases[] = {
      {0, 0, {0}},      {1, 0, {1}},         {1000, 0, {1}},         {1500, 0, {2}},
      {1500, 500, {2}}, {1500, 501, {2, 1}}, {20000, 2500, {20, 3}}, {INT32_MAX, 0, {2147484}},
   };
   for (const auto& [microseconds, early, sleeps] : cases) {
      const SimulatedTime time(early);
      Time_Usleep(microseconds);
      EXPECT_EQ(time.Sleeps(), sleeps) << microseconds << " us, " << early << " early";
   }
}

TEST(Usleep, ReallyWaits)
{
   const uint64_t start = Hostinfo_SystemTimerNS();
   Time_Usleep(2500);
   EXPECT_GE(Hostinfo_SystemTimerNS() - start, 2'499'000u);
}

} // namespace
