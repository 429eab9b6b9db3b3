#include "lib/misc/timeUtil.h"

#include <windows.h>

#include <algorithm>
#include <climits>
#include <tuple>

namespace {

constexpr uint32_t kFebruary = 2;
constexpr uint32_t kMonths = 12;
constexpr uint8_t kMonthLengths[kMonths] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr int kMaxDaysUntil = 4097;

template <typename Date>
auto TimeUtilDay(const Date* date)
{
   return std::tuple(date->year, date->month, date->day);
}

bool TimeUtilIsLeapYear(uint32_t year)
{
   return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// A month that does not exist has no days.
uint32_t TimeUtilMonthLength(uint32_t year, uint32_t month)
{
   if (month < 1 || month > kMonths) {
      return 0;
   }
   return kMonthLengths[month - 1] + (month == kFebruary && TimeUtilIsLeapYear(year));
}

bool TimeUtilIsRealDay(const TimeUtil_Date* date)
{
   return date->day >= 1 && date->day <= TimeUtilMonthLength(date->year, date->month);
}

// The number of real days from the start of the year 0 up to and including the date.
int64_t TimeUtilDayNumber(const TimeUtil_Date* date)
{
   const int64_t year = date->year;
   int64_t days = year * 365 + (year + 3) / 4 - (year + 99) / 100 + (year + 399) / 400;
   for (uint32_t month = 1; month < date->month && month <= kMonths; month++) {
      days += TimeUtilMonthLength(date->year, month);
   }
   return days + std::min(date->day, TimeUtilMonthLength(date->year, date->month));
}

// How many days must be added to the earlier date to reach or pass the later one.
int TimeUtilDaysForward(const TimeUtil_Date* earlier, const TimeUtil_Date* later)
{
   const int64_t days =
      TimeUtilDayNumber(later) - TimeUtilDayNumber(earlier) + !TimeUtilIsRealDay(later);
   return static_cast<int>(std::min<int64_t>(days, INT_MAX));
}

} // namespace

void TimeUtil_GetNow(bool local, TimeUtil_Date* date)
{
   SYSTEMTIME now;
   if (local) {
      GetLocalTime(&now);
   } else {
      GetSystemTime(&now);
   }
   *date = {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

bool TimeUtil_DateTimeLess(const TimeUtil_Date* left, const TimeUtil_Date* right)
{
   return std::tuple(TimeUtilDay(left), left->hour, left->minute, left->second) <
          std::tuple(TimeUtilDay(right), right->hour, right->minute, right->second);
}

void TimeUtil_AddDays(TimeUtil_Date* date, uint32_t days)
{
   for (;;) {
      const uint32_t length = TimeUtilMonthLength(date->year, date->month);
      const uint32_t leftInMonth = length - std::min(date->day, length);
      if (days <= leftInMonth) {
         date->day += days;
         return;
      }
      days -= leftInMonth + 1;
      date->day = 1;
      if (date->month < kMonths) {
         date->month++;
      } else {
         date->month = 1;
         date->year++;
      }
   }
}

int TimeUtil_DaysUntil(const TimeUtil_Date* date)
{
   TimeUtil_Date today;
   TimeUtil_GetNow(true, &today);
   return std::clamp(TimeUtil_DaysBetween(&today, date), 0, kMaxDaysUntil);
}

int TimeUtil_DaysBetween(const TimeUtil_Date* from, const TimeUtil_Date* to)
{
   if (TimeUtilDay(from) == TimeUtilDay(to)) {
      return 0;
   }
   return TimeUtilDay(from) < TimeUtilDay(to) ? TimeUtilDaysForward(from, to)
                                              : -TimeUtilDaysForward(to, from);
}

bool TimeUtil_OptionalDateLess(const TimeUtil_OptionalDate* left,
                               const TimeUtil_OptionalDate* right)
{
   return left->isSet && (!right->isSet || TimeUtilDay(left) < TimeUtilDay(right));
}
