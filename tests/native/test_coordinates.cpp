// The [0, 360) reduction, the one double-to-integer conversion of the calendar, and the shared
// constants: what Python does not reach directly.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "zuvra/native/calendar.hpp"
#include "zuvra/native/constants.hpp"
#include "zuvra/native/coordinates.hpp"
#include "zuvra/native/int32_conversion.hpp"

namespace zn = zuvra::native;

// Several whole turns are removed in either direction, and NaN or infinity give NaN rather than a
// number in range.
TEST(NormalizeDegrees, ReducesToZeroUpToButExcluding360) {
    EXPECT_EQ(zn::normalize_degrees(-1e-20), 0.0);  // the subtraction rounds to 360
    EXPECT_EQ(zn::normalize_degrees(720.0), 0.0);
    EXPECT_EQ(zn::normalize_degrees(-90.0), 270.0);
    EXPECT_EQ(zn::normalize_degrees(359.5), 359.5);
    EXPECT_EQ(zn::normalize_degrees(-720.25), 359.75);
    EXPECT_TRUE(std::isnan(zn::normalize_degrees(std::nan(""))));
    EXPECT_TRUE(std::isnan(zn::normalize_degrees(std::numeric_limits<double>::infinity())));
}

// Truncation is toward zero. -2147483648.9 truncates to INT32_MIN, which is in range, yet
// out-of-range values and NaN also return INT32_MIN, so that result alone does not tell the two
// apart.
TEST(Calendar, TruncationMapsNanAndOutOfRangeToInt32Min) {
    constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    EXPECT_EQ(zn::truncate_to_int32(-2.9), -2);
    EXPECT_EQ(zn::truncate_to_int32(2147483647.9), 2147483647);
    EXPECT_EQ(zn::truncate_to_int32(-2147483648.9), kMin);
    EXPECT_EQ(zn::truncate_to_int32(2147483648.0), kMin);
    EXPECT_EQ(zn::truncate_to_int32(-1e300), kMin);
    EXPECT_EQ(zn::truncate_to_int32(std::nan("")), kMin);
    // Extreme years and non-finite dates compute through without overflow.
    EXPECT_TRUE(std::isfinite(zn::julian_day(kMin, kMin, kMin, 0.0)));
    EXPECT_TRUE(std::isnan(zn::calendar_from_jd(std::nan("")).hour));
}

// exact_int32_truncation gives an empty optional outside the range, while saturate_to_int32 clamps
// by sign, sends NaN to INT32_MIN and truncates toward zero (-2.5 to -2).
TEST(Int32Conversion, ExactTruncationAndSaturationShareOneRangeTest) {
    constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    EXPECT_EQ(zn::exact_int32_truncation(-2147483648.9), kMin);
    EXPECT_FALSE(zn::exact_int32_truncation(-2147483649.0).has_value());
    EXPECT_FALSE(zn::exact_int32_truncation(std::numeric_limits<double>::infinity()).has_value());
    EXPECT_EQ(zn::saturate_to_int32(3e9), kMax);
    EXPECT_EQ(zn::saturate_to_int32(-3e9), kMin);
    EXPECT_EQ(zn::saturate_to_int32(std::nan("")), kMin);
    EXPECT_EQ(zn::saturate_to_int32(-2.5), -2);
}

TEST(Constants, SpeedOfLightIsTheDoubleProduct) {
    // The constant is the double one step below the one that the literal 25902068371.2 rounds to.
    EXPECT_EQ(zn::SPEED_OF_LIGHT_KM_PER_DAY, 25902068371.199997);
    EXPECT_EQ(std::nextafter(zn::SPEED_OF_LIGHT_KM_PER_DAY, 1e11), 25902068371.2);
}
