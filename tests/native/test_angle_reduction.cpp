// The one-turn reductions of angle_reduction.hpp against the forms each caller wrote inline before
// they had one home, copied here verbatim: every caller's value must keep its bits, over edge
// values (signed zeros, subnormals, a hair either side of every multiple of the turn, huge values,
// infinities, NaN) and a few hundred thousand values drawn from every range of doubles.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "zuvra/native/angle_reduction.hpp"
#include "zuvra/native/constants.hpp"

namespace zn = zuvra::native;

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;

// The earlier forms, one per former home.
namespace before {

double normalize_degrees(double x) {  // coordinates.cpp
    const double r = x - std::floor(x / 360.0) * 360.0;
    if (r >= 360.0 || r < 0.0) {
        return 0.0;
    }
    return r;
}
double plain_turn_reduction(double x) { return x - 360.0 * std::floor(x / 360.0); }  // houses
double reduce_degrees(double a) { return a - std::floor(a / 360.0) * 360.0; }  // sidereal time
double heliacal_signed_elongation(double d) {                                  // heliacal.cpp
    const double e = d - std::floor(d / 360.0) * 360.0;
    return e > 180.0 ? e - 360.0 : e;
}
double argument_radians(double arcsec) {  // sidereal time
    const double x = arcsec * 4.84813681109536e-6;
    return x - std::floor(x / kTwoPi) * kTwoPi;
}
double placidus_hour_angle_turn(double ra_minus_reference) {  // house_cusps.cpp, solver
    return (ra_minus_reference + kPi) - kTwoPi * std::floor((ra_minus_reference + kPi) / kTwoPi);
}
double placidus_semi_arc_turn(double d) {  // house_cusps.cpp, cusps
    return d - kTwoPi * std::floor(d / kTwoPi);
}
double reduce_turn(double radians) {  // nutation.cpp
    double r = std::fmod(radians, kTwoPi);
    if (r < 0.0) {
        r += kTwoPi;
    }
    return r;
}
double wrap_azimuth(double theta) {  // penumbral.cpp
    double r = std::fmod(theta, kTwoPi);
    if (r < 0.0) {
        r += kTwoPi;
    }
    return r;
}
double penumbral_root_offset(double root_minus_m) {  // penumbral.cpp, azimuth roots
    double o = std::fmod(root_minus_m + kPi, kTwoPi);
    if (o < 0.0) {
        o += kTwoPi;
    }
    return o - kPi;
}
double penumbral_longitude(double atan2_deg) {  // penumbral.cpp, longitude_deg
    double l = std::fmod(atan2_deg + 180.0, 360.0);
    if (l < 0.0) {
        l += 360.0;
    }
    return l - 180.0;
}
double planetary_speed_turn(double difference) {  // planetary.cpp, longitude speed
    double a = std::fmod(difference + 540.0, 360.0);
    if (a < 0.0) {
        a += 360.0;
    }
    return a;
}
double wrap_degrees_360(double x) {  // sky_plane.cpp
    double a = std::abs(x) < 360.0 ? x : std::fmod(x, 360.0);
    if (a < 0.0) {
        a += 360.0;
    }
    if (a >= 360.0) {
        a -= 360.0;
    }
    return a;
}
double normalize_longitude(double lon) {  // bulk.cpp, normalize_longitude_bulk
    double a = std::fmod(lon + 180.0, 360.0);
    if (a < 0.0) {
        a += 360.0;
    }
    if (a >= 360.0) {
        a = 0.0;
    }
    return a - 180.0;
}
double wrap_difference_180(double d) {  // point_cloud.cpp
    d = std::fmod(d, 360.0);
    if (d > 180.0) {
        d -= 360.0;
    } else if (d <= -180.0) {
        d += 360.0;
    }
    return d;
}
double wrap_half_turn(double degrees) {  // event_searches.cpp
    while (degrees > 180.0) {
        degrees -= 360.0;
    }
    while (degrees <= -180.0) {
        degrees += 360.0;
    }
    return degrees;
}

}  // namespace before

std::uint64_t bits(double x) {
    std::uint64_t b = 0;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// Edge values: signed zeros, subnormals, tiny values, a hair either side of every multiple of the
// half and whole turn up to a few turns, huge values, infinities and NaN.
std::vector<double> edge_values() {
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> v = {0.0,
                             -0.0,
                             std::numeric_limits<double>::denorm_min(),
                             -std::numeric_limits<double>::denorm_min(),
                             std::numeric_limits<double>::min(),
                             -std::numeric_limits<double>::min(),
                             1e-300,
                             -1e-300,
                             1e-20,
                             -1e-20,
                             1e-15,
                             -1e-15,
                             1e15,
                             -1e15,
                             1e17,
                             -1e17,
                             1e300,
                             -1e300,
                             std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::lowest(),
                             inf,
                             -inf,
                             std::numeric_limits<double>::quiet_NaN(),
                             -std::numeric_limits<double>::quiet_NaN()};
    for (const double turn : {180.0, 360.0, kPi, kTwoPi}) {
        for (int k = -8; k <= 8; ++k) {
            const double m = k * turn;
            double below = m;
            double above = m;
            for (int step = 0; step < 4; ++step) {
                v.push_back(below);
                v.push_back(above);
                below = std::nextafter(below, -inf);
                above = std::nextafter(above, inf);
            }
        }
    }
    return v;
}

// Edge values, then uniform draws near the turns, log-uniform magnitudes over the whole double
// range with both signs, and raw bit patterns. `limit` drops values of larger magnitude (the
// one-turn-at-a-time wrap costs a step per turn).
std::vector<double> test_values(double limit) {
    std::vector<double> v;
    for (const double x : edge_values()) {
        if (!(std::abs(x) > limit)) {
            v.push_back(x);
        }
    }
    std::mt19937_64 rng(20240601);
    std::uniform_real_distribution<double> near(-1080.0, 1080.0);
    std::uniform_real_distribution<double> exponent(-320.0, 308.0);
    std::uniform_int_distribution<std::uint64_t> pattern;
    while (v.size() < 300000) {
        v.push_back(near(rng));
        const double magnitude = std::pow(10.0, exponent(rng));
        const double signed_magnitude = (rng() & 1) ? magnitude : -magnitude;
        if (std::abs(signed_magnitude) <= limit) {
            v.push_back(signed_magnitude);
        }
        double raw = 0.0;
        const std::uint64_t p = pattern(rng);
        std::memcpy(&raw, &p, sizeof raw);
        if (!(std::abs(raw) > limit)) {
            v.push_back(raw);
        }
    }
    return v;
}

template <class Before, class After>
void expect_same_bits(const char* name, Before before_form, After after_form, double limit) {
    std::size_t mismatches = 0;
    for (const double x : test_values(limit)) {
        const double a = before_form(x);
        const double b = after_form(x);
        if (bits(a) != bits(b)) {
            if (++mismatches <= 5) {
                ADD_FAILURE() << name << "(" << x << "): before " << a << ", after " << b;
            }
        }
    }
    EXPECT_EQ(mismatches, 0u) << name;
}

constexpr double kAll = std::numeric_limits<double>::infinity();

}  // namespace

TEST(AngleReduction, FloorFormsKeepEveryCallersBits) {
    expect_same_bits("normalize_degrees", before::normalize_degrees, zn::normalize_degrees, kAll);
    expect_same_bits("plain_turn_reduction", before::plain_turn_reduction, zn::floor_reduce_degrees,
                     kAll);
    expect_same_bits("reduce_degrees", before::reduce_degrees, zn::floor_reduce_degrees, kAll);
    expect_same_bits(
        "heliacal elongation", before::heliacal_signed_elongation,
        [](double d) {
            const double e = zn::floor_reduce_degrees(d);
            return e > 180.0 ? e - 360.0 : e;
        },
        kAll);
    expect_same_bits(
        "argument_radians", before::argument_radians,
        [](double arcsec) { return zn::floor_reduce_radians(arcsec * zn::ARCSEC_TO_RAD); }, kAll);
    expect_same_bits(
        "Placidus hour angle", before::placidus_hour_angle_turn,
        [](double x) { return zn::floor_reduce_radians(x + zn::PI); }, kAll);
    expect_same_bits("Placidus semi-arc", before::placidus_semi_arc_turn, zn::floor_reduce_radians,
                     kAll);
}

TEST(AngleReduction, FmodFormsKeepEveryCallersBits) {
    expect_same_bits("reduce_turn", before::reduce_turn, zn::fmod_reduce_radians, kAll);
    expect_same_bits("wrap_azimuth", before::wrap_azimuth, zn::fmod_reduce_radians, kAll);
    expect_same_bits(
        "penumbral root offset", before::penumbral_root_offset,
        [](double x) { return zn::fmod_reduce_radians(x + zn::PI) - zn::PI; }, kAll);
    expect_same_bits(
        "penumbral longitude", before::penumbral_longitude,
        [](double x) { return zn::fmod_reduce_degrees(x + 180.0) - 180.0; }, kAll);
    expect_same_bits(
        "planetary speed", before::planetary_speed_turn,
        [](double x) { return zn::fmod_reduce_degrees(x + 540.0); }, kAll);
    expect_same_bits("wrap_degrees_360", before::wrap_degrees_360, zn::wrap_degrees_360, kAll);
    expect_same_bits(
        "normalize_longitude_bulk", before::normalize_longitude,
        [](double x) { return zn::wrap_degrees_360(x + 180.0) - 180.0; }, kAll);
    expect_same_bits("wrap_difference_180", before::wrap_difference_180, zn::wrap_difference_180,
                     kAll);
}

TEST(AngleReduction, OneTurnAtATimeWrapKeepsItsBitsWhereItIsMeantToRun) {
    expect_same_bits("wrap_half_turn", before::wrap_half_turn, zn::wrap_half_turn, 1e5);
}

// The forms kept side by side differ where their rounding differs; these are the values that say
// which form a caller has.
TEST(AngleReduction, FormsDifferWhereTheirRoundingDiffers) {
    EXPECT_EQ(zn::normalize_degrees(-1e-20), 0.0);
    EXPECT_EQ(zn::floor_reduce_degrees(-1e-20), 360.0);
    EXPECT_EQ(zn::fmod_reduce_degrees(-1e-20), 360.0);
    EXPECT_EQ(zn::wrap_degrees_360(-1e-20), 0.0);
    EXPECT_EQ(zn::floor_reduce_radians(-1e-20), zn::TWO_PI);
    EXPECT_EQ(zn::fmod_reduce_radians(-1e-20), zn::TWO_PI);
    // The exact remainder against the rounded floor form for a large angle: 1e17 = 360 q + 280.
    EXPECT_EQ(zn::fmod_reduce_degrees(1e17), 280.0);
    EXPECT_NE(zn::floor_reduce_degrees(1e17), 280.0);
    // Both half-turn wraps give (-180, 180]; only the remainder form bounds its work.
    EXPECT_EQ(zn::wrap_difference_180(-180.0), 180.0);
    EXPECT_EQ(zn::wrap_half_turn(-180.0), 180.0);
    EXPECT_EQ(zn::wrap_difference_180(1e17), 280.0 - 360.0);
    EXPECT_TRUE(std::isnan(zn::wrap_difference_180(std::numeric_limits<double>::infinity())));
}
