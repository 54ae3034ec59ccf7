#include "zuvra/native/sidereal_time.hpp"

#include <cmath>

#include "zuvra/native/angle_reduction.hpp"
#include "zuvra/native/constants.hpp"

namespace zuvra::native {

namespace {

constexpr double ERA_AT_J2000 = 0.779057273264;  // turns
constexpr double ERA_RATE = 1.0027378119113546;  // turns per UT day

double rotation_angle_degrees(double jd_ut) {
    const double u = (jd_ut - J2000_JD) * ERA_RATE + ERA_AT_J2000;
    return (u - std::floor(u)) * 360.0;
}

// A fundamental argument given in arcseconds, in radians reduced to [0, 2 pi] by the floor form.
double argument_radians(double arcsec) { return floor_reduce_radians(arcsec * ARCSEC_TO_RAD); }

}  // namespace

double earth_rotation_angle(double jd_ut) { return rotation_angle_degrees(jd_ut); }

double greenwich_mean_sidereal_time(double jd_ut) {
    const double era = rotation_angle_degrees(jd_ut);
    const double t = (jd_ut - J2000_JD) / DAYS_PER_JULIAN_CENTURY;
    const double t2 = t * t;
    const double t3 = t2 * t;
    const double t4 = t3 * t;
    const double t5 = t4 * t;
    const double p =
        (((1.3915817 * t2 + (4612.156534 * t + 0.014506)) - 4.4e-7 * t3) - 2.9956e-5 * t4) -
        3.68e-8 * t5;
    return floor_reduce_degrees(era + p / 3600.0);
}

double apparent_sidereal_time(double jd_ut, double nutation_longitude, double obliquity) {
    const double t = (jd_ut - J2000_JD) / DAYS_PER_JULIAN_CENTURY;
    // Mean longitude of the Moon's node, the Moon's argument of latitude and its elongation from
    // the Sun (IERS Conventions 2003, eq. 5.43; the last two to first order in t).
    const double om =
        argument_radians(((0.007702 * t + 7.4722) * t - 6962890.5431) * t + 450160.398036);
    const double f = argument_radians(1739527262.8478 * t + 335779.526232);
    const double d = argument_radians(1602961601.209 * t + 1072260.703692);
    const double s = 2.0 * f - 2.0 * d;

    // Complementary terms, arcseconds; the two largest summed first.
    double ct = 1.175e-5 * std::sin(3.0 * om + s) +
                (6.352e-5 * std::sin(2.0 * om) + 0.00264096 * std::sin(om));
    ct += 1.121e-5 * std::sin(om + s);
    ct += -4.55e-6 * std::sin(2.0 * om + s);
    ct += 2.02e-6 * std::sin(2.0 * f + 3.0 * om);
    ct += 1.98e-6 * std::sin(2.0 * f + om);
    ct += -1.72e-6 * std::sin(3.0 * om);
    ct += -8.7e-7 * t * std::sin(om);

    const double a = (ct / 3600.0 + std::cos(obliquity * DEG_TO_RAD) * nutation_longitude) +
                     greenwich_mean_sidereal_time(jd_ut);
    return floor_reduce_degrees(a);
}

}  // namespace zuvra::native
