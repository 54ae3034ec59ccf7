#pragma once
// Julian day and calendar date in the proleptic Gregorian calendar (no switch to the Julian
// calendar before 1582 October 15). The formulas are those of Meeus, Astronomical Algorithms,
// ch. 7, with the Gregorian correction applied to every date. No state, no checks: months, days and
// hours outside their usual ranges are computed through as the formulas give.

#include <cstdint>

#include "zuvra/native/int32_conversion.hpp"

namespace zuvra::native {

struct CalendarDate {
    std::int32_t year;
    std::int32_t month;  // 1 = January
    std::int32_t day;
    double hour;  // hours of the day, fractional
    friend bool operator==(const CalendarDate&, const CalendarDate&) = default;
};

// The calendar arithmetic narrows its floors with truncate_to_int32 (int32_conversion.hpp): NaN
// and values outside the 32-bit range give INT32_MIN.

// Julian date (days, in the time scale of the input) of the calendar date at `hour` hours.
double julian_day(std::int32_t year, std::int32_t month, std::int32_t day, double hour = 0.0);

// Calendar date and hour of the Julian date `jd`.
CalendarDate calendar_from_jd(double jd);

}  // namespace zuvra::native
