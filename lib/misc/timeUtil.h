// Dates of the Gregorian calendar. One that the calendar lacks, such as 30 February or any day of
// month 13, counts as lying between the real days around it.

#pragma once

#include <cstdint>

struct TimeUtil_Date {
   uint32_t year;  // in full, such as 2024
   uint32_t month; // 1 to 12
   uint32_t day;   // 1 to 31
   uint32_t hour;
   uint32_t minute;
   uint32_t second;
};

struct TimeUtil_OptionalDate {
   uint32_t isSet; // anything but 0
   uint32_t year;
   uint32_t month;
   uint32_t day;
};

// The local time, or else UTC.
void TimeUtil_GetNow(bool local, TimeUtil_Date* date);

bool TimeUtil_DateTimeLess(const TimeUtil_Date* left, const TimeUtil_Date* right);

// Leaves the time of day alone.
void TimeUtil_AddDays(TimeUtil_Date* date, uint32_t days);

// The days from today, in local time, to the date: 0 unless it lies ahead, and at most 4097.
int TimeUtil_DaysUntil(const TimeUtil_Date* date);

// The days from one date to another, negative when that is earlier, and at most INT_MAX either
// way. Times of day are ignored.
int TimeUtil_DaysBetween(const TimeUtil_Date* from, const TimeUtil_Date* to);

// A date that is not set comes after all that are.
bool TimeUtil_OptionalDateLess(const TimeUtil_OptionalDate* left,
                               const TimeUtil_OptionalDate* right);
