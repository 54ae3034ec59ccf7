/*
 * Converts between calendar dates with an hour of day and Julian day numbers, applying the
 * Gregorian correction both ways, so noon of 2000 January 1 maps to 2451545.0 and back.
 */
#include "zuvra/native/calendar.hpp"

#include <cmath>
#include <limits>

namespace zuvra::native {

// Intermediate integers are held in 64 bits so that no sum of 32-bit values can overflow; the
// results are narrowed to 32 bits at the end (modulo 2^32), as 32-bit arithmetic would wrap them.

double julian_day(std::int32_t year, std::int32_t month, std::int32_t day, double hour) {
    std::int64_t y = year;
    std::int64_t m = month;
    // January and February count as months 13 and 14 of the previous year, so a leap day falls at
    // the end of the counted year.
    if (month <= 2) {
        y = y - 1;
        m = m + 12;
    }
    const std::int64_t a = truncate_to_int32(std::floor(static_cast<double>(y) / 100.0));
    // Gregorian correction from the century a: for 2000 January (y = 1999), a = 19 and b = 2 - 19
    // + 4 = -13.
    const std::int64_t b =
        truncate_to_int32(std::floor(static_cast<double>(a) * 0.25) + static_cast<double>(2 - a));
    return std::floor(static_cast<double>(m + 1) * 30.6001) +
           std::floor(static_cast<double>(y + 4716) * 365.25) + static_cast<double>(day) +
           static_cast<double>(b) - 1524.5 + hour / 24.0;
}

CalendarDate calendar_from_jd(double jd) {
    const double shifted = jd + 0.5;
    const double z = std::floor(shifted);
    const std::int64_t alpha = truncate_to_int32(std::floor((z - 1867216.25) / 36524.25));
    const std::int64_t a = truncate_to_int32((z + 1.0) + static_cast<double>(alpha) -
                                             std::floor(static_cast<double>(alpha) * 0.25));
    const std::int64_t b = a + 1524;
    const std::int64_t c = truncate_to_int32(std::floor((static_cast<double>(b) - 122.1) / 365.25));
    const std::int64_t d = truncate_to_int32(std::floor(static_cast<double>(c) * 365.25));
    const std::int64_t diff = b - d;
    const std::int64_t e = truncate_to_int32(std::floor(static_cast<double>(diff) / 30.6001));
    const double hour = (shifted - z) * 24.0;
    const std::int64_t day =
        truncate_to_int32(static_cast<double>(diff) - std::floor(static_cast<double>(e) * 30.6001));
    // For JD 2451545.0, c = 6715 and e = 14, giving month 1 and, because January belongs to the
    // following year, year 2000.
    const std::int64_t month = e < 14 ? e - 1 : e - 13;
    const std::int64_t year = c - 4716 + (month <= 2 ? 1 : 0);
    return {static_cast<std::int32_t>(year), static_cast<std::int32_t>(month),
            static_cast<std::int32_t>(day), hour};
}

}  // namespace zuvra::native
