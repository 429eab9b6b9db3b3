#include "lib/misc/timeUtil.h"

#include <chrono>
#include <random>

#include <gmock/gmock.h>

#include "tests/support/replace.h"

DECLARE_IMPORT(GetLocalTime);
DECLARE_IMPORT(GetSystemTime);

namespace {

using namespace std::chrono;
using testing::FieldsAre;

TimeUtil_Date Day(uint32_t year, uint32_t month, uint32_t day)
{
   return {year, month, day, 0, 0, 0};
}

TimeUtil_Date Day(sys_days day)
{
   const year_month_day date(day);
   return Day(int{date.year()}, unsigned{date.month()}, unsigned{date.day()});
}

int DaysBetween(TimeUtil_Date from, TimeUtil_Date to)
{
   return TimeUtil_DaysBetween(&from, &to);
}

TEST(TimeUtil, DayArithmeticAgreesWithTheStandardCalendar)
{
   std::mt19937 random(1582);
   for (sys_days start = 1896y / January / 1; start < 2105y / January / 1; start += days(1)) {
      for (const int count : {0, 1, static_cast<int>(random() % 5000)}) {
         const TimeUtil_Date end = Day(start + days(count));
         TimeUtil_Date date = Day(start);
         date.hour = 23;
         ASSERT_EQ(DaysBetween(date, end), count);
         ASSERT_EQ(DaysBetween(end, date), -count);
         TimeUtil_AddDays(&date, count);
         ASSERT_THAT(date, FieldsAre(end.year, end.month, end.day, 23, 0, 0));
      }
   }
}

TEST(TimeUtil, ADateThatDoesNotExistLiesBetweenItsRealNeighbours)
{
   const struct {
      TimeUtil_Date odd;
      sys_days next;
   } kCases[] = {
      {Day(2023, 2, 29), 2023y / March / 1},        {Day(2024, 5, 0), 2024y / May / 1},
      {Day(2024, 5, UINT32_MAX), 2024y / June / 1}, {Day(2024, 0, 15), 2024y / January / 1},
      {Day(2024, 13, 1), 2025y / January / 1},      {Day(2024, UINT32_MAX, 0), 2025y / January / 1},
   };
   for (auto [odd, next] : kCases) {
      const TimeUtil_Date after = Day(next);
      EXPECT_EQ(DaysBetween(odd, odd), 0);
      EXPECT_EQ(DaysBetween(odd, after), 1);
      EXPECT_EQ(DaysBetween(Day(next - days(1)), odd), 1);
      TimeUtil_AddDays(&odd, 1);
      EXPECT_THAT(odd, FieldsAre(after.year, after.month, after.day, 0, 0, 0));
   }
   EXPECT_EQ(DaysBetween(Day(0, 1, 1), Day(UINT32_MAX, 13, 1)), INT_MAX);
   EXPECT_EQ(DaysBetween(Day(UINT32_MAX, 13, 1), Day(0, 1, 1)), -INT_MAX);
}

TEST(TimeUtil, NowComesFromTheChosenClockAndDaysAreCountedFromTheLocalOne)
{
   Replace local(__imp_GetLocalTime,
                 [](SYSTEMTIME* now) { *now = {2024, 2, 3, 28, 23, 30, 5, 9}; });
   Replace utc(__imp_GetSystemTime, [](SYSTEMTIME* now) { *now = {2024, 2, 4, 29, 7, 30, 5, 9}; });
   TimeUtil_Date now;
   TimeUtil_GetNow(true, &now);
   EXPECT_THAT(now, FieldsAre(2024, 2, 28, 23, 30, 5));
   TimeUtil_GetNow(false, &now);
   EXPECT_THAT(now, FieldsAre(2024, 2, 29, 7, 30, 5));

   const sys_days today = 2024y / February / 28;
   for (const auto& [ahead, expected] :
        {std::pair{-1, 0}, {0, 0}, {2, 2}, {4096, 4096}, {4098, 4097}}) {
      const TimeUtil_Date date = Day(today + days(ahead));
      EXPECT_EQ(TimeUtil_DaysUntil(&date), expected);
   }
}

TEST(TimeUtil, EachFieldOutranksAllThatFollowIt)
{
   const TimeUtil_Date kAscending[] = {
      {1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 2}, {1, 1, 1, 1, 2, 0}, {1, 1, 1, 2, 0, 0},
      {1, 1, 2, 0, 0, 0}, {1, 2, 1, 0, 0, 0}, {2, 1, 1, 0, 0, 0}, {UINT32_MAX, 1, 1, 0, 0, 0},
   };
   for (const TimeUtil_Date& left : kAscending) {
      for (const TimeUtil_Date& right : kAscending) {
         EXPECT_EQ(TimeUtil_DateTimeLess(&left, &right), &left < &right);
      }
   }
}

TEST(TimeUtil, ADateThatIsNotSetComesLast)
{
   const TimeUtil_OptionalDate kAscending[] = {
      {2, 1, 1, 1}, {1, 1, 1, 2}, {1, 1, 2, 1}, {1, 2, 1, 1}, {0, 0, 0, 0}, {0, 9, 9, 9},
   };
   for (const TimeUtil_OptionalDate& left : kAscending) {
      for (const TimeUtil_OptionalDate& right : kAscending) {
         EXPECT_EQ(TimeUtil_OptionalDateLess(&left, &right), left.isSet && &left < &right);
      }
   }
}

} // namespace
