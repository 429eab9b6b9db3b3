/*
 * Checks the sleeps between attempts and the loop that repeats an attempt until its time budget is
 * used up. Simulated time records each sleep without waiting. One test runs real threads against
 * the shared random generator and compares their numbers with a generator seeded alike.
 */
#include "lib/file/fileRetry.h"

#include <set>

#include <gmock/gmock.h>

#include "lib/misc/memory.h"
#include "lib/misc/random.h"
#include "tests/lib/misc/simulatedTime.h"
#include "tests/support/freshProcess.h"
#include "tests/support/race.h"

namespace {

using testing::ElementsAre;
using testing::FieldsAre;

TEST(FileRetry, ALongSleepIsTakenInSteps)
{
   const SimulatedTime time;
   EXPECT_EQ(FileSleeper(2000, 2000), 2000u);
   EXPECT_THAT(time.Sleeps(), ElementsAre(900, 900, 200));
}

TEST(FileRetry, RandomSleepsSpreadOverTheirRange)
{
   const SimulatedTime time;
   std::set<uint32_t> seen;
   for (int i = 0; i < 1000; i++) {
      const uint32_t slept = FileSleeper(10, 20);
      EXPECT_EQ(time.Sleeps().back(), slept);
      seen.insert(slept);
   }
   seen.erase(20); // It comes only by rounding.
   EXPECT_THAT(seen, ElementsAre(10, 11, 12, 13, 14, 15, 16, 17, 18, 19));
}

TEST(FileRetry, RacingThreadsDrawEachNumberOfOneGeneratorOnce)
{
   constexpr int kDraws = 20000;
   // The generator is seeded from the process id, and the comparison needs its sequence from the
   // very first number, so no earlier test may have drawn from it.
   IN_FRESH_PROCESS({
      const Replace noSleep(__imp_Sleep, [](DWORD) {});
      const Replace rushing(__imp_QueryPerformanceCounter, [](LARGE_INTEGER* counter) {
         // Sleep does nothing here, so the counter leaps ahead at each reading. Being
         // thread_local, it needs no lock.
         thread_local int64_t now = 0;
         counter->QuadPart = now += 1'000'000'000;
         return TRUE;
      });
      std::vector<uint32_t> drawn(kRacingThreads * kDraws);
      Race([&](int thread) {
         // Each thread fills its own slice of the vector.
         std::generate_n(&drawn[thread * kDraws], kDraws, [] { return FileSleeper(0, 512); });
      });

      const HeapPtr<RandomState> generator(Random_QuickSeed(GetCurrentProcessId()));
      std::vector<uint32_t> expected(drawn.size());
      std::ranges::generate(expected, [&] {
         // A 32-bit number scaled to the range 0 to 512 is divided by 2^32 / 2^9 = 2^23. Both
         // sides are sorted because the threads draw in no fixed order; a number drawn twice would
         // still show.
         return static_cast<uint32_t>(static_cast<float>(Random_Quick(generator.get())) / 0x1p23f);
      });
      std::ranges::sort(drawn);
      std::ranges::sort(expected);
      EXPECT_TRUE(drawn == expected);
   });
}

TEST(FileRetry, GivesUpWithTheFirstSleepThatUsesUpTheBudget)
{
   for (const DWORD error : {ERROR_SHARING_VIOLATION, ERROR_ACCESS_DENIED}) {
      const SimulatedTime time;
      size_t attempts = 0;
      const auto attempt = [&] {
         attempts++;
         SetLastError(error);
         return false;
      };
      EXPECT_THAT(FileRetry(2000, attempt), FieldsAre(error, true));
      // Every sleep is followed by another attempt, the last one included.
      EXPECT_EQ(attempts, time.Sleeps().size() + 1);
      EXPECT_GE(time.SleptMs(), 2000u);
      // Without its last sleep the total is still below the budget. With sleeps of 10 to 100 ms,
      // 2000 ms take between 20 and 200 of them.
      EXPECT_LT(time.SleptMs() - time.Sleeps().back(), 2000u);
      EXPECT_THAT(time.Sleeps(),
                  testing::Each(testing::AllOf(testing::Ge(10u), testing::Le(100u))));
   }
}

} // namespace
