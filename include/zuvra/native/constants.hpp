#pragma once
// Physical and angular constants shared by the time-scale, Earth-orientation and ephemeris code,
// and the two conversions between a Julian date and seconds past J2000 built on them. Each is the
// double the computations use, written so that every translation unit sees the same bits.

namespace zuvra::native {

// Seconds in a day of the Julian dates (86400 SI seconds).
inline constexpr double SECONDS_PER_DAY = 86400.0;

// Speed of light in km/day, formed as the double product 299792.458 x 86400, which rounds to
// 25902068371.199997 (one unit in the last place below the double nearest 25902068371.2).
inline constexpr double SPEED_OF_LIGHT_KM_PER_DAY = 299792.458 * SECONDS_PER_DAY;

// pi/180 and 180/pi as doubles.
inline constexpr double DEG_TO_RAD = 0.017453292519943295;
inline constexpr double RAD_TO_DEG = 57.29577951308232;
// Arcseconds to radians (pi / 648000).
inline constexpr double ARCSEC_TO_RAD = 4.84813681109536e-6;
// Microarcseconds to radians.
inline constexpr double MICROARCSEC_TO_RAD = 4.84813681109536e-12;
// Half and full turn, pi and 2 pi.
inline constexpr double PI = 3.141592653589793;
inline constexpr double TWO_PI = 6.283185307179586;

// The astronomical unit, km (IAU 2012 Resolution B2).
inline constexpr double AU_KM = 149597870.7;

// The WGS-84 ellipsoid (NIMA TR8350.2): equatorial radius a = 6378.137 km, flattening
// f = 1/298.257223563; first eccentricity squared e^2 = f (2 - f) and 1 - e^2; the squared
// equatorial and polar radii a^2 and b^2 = (a (1 - f))^2, km^2.
inline constexpr double WGS84_A_KM = 6378.137;
inline constexpr double WGS84_E2 = 0.0066943799901413165;
inline constexpr double WGS84_ONE_MINUS_E2 = 0.9933056200098587;
inline constexpr double WGS84_EQUATORIAL_RADIUS_SQUARED_KM2 = 40680631.59076899;
inline constexpr double WGS84_POLAR_RADIUS_SQUARED_KM2 = 40408299.98466144;

// J2000.0 as a Julian date, and days per Julian century.
inline constexpr double J2000_JD = 2451545.0;
inline constexpr double DAYS_PER_JULIAN_CENTURY = 36525.0;

// Seconds past J2000 of the Julian date `jd`, (jd - 2451545) * 86400, and the Julian date of `s`
// seconds past J2000, s / 86400 + 2451545, both in the time scale of the input (TDB for the
// "ephemeris time" of NAIF kernels). Each rounds as written: the difference, then the product (or
// the quotient, then the sum).
inline constexpr double seconds_past_j2000(double jd) { return (jd - J2000_JD) * SECONDS_PER_DAY; }
inline constexpr double jd_from_seconds_past_j2000(double s) {
    return s / SECONDS_PER_DAY + J2000_JD;
}

// Frame bias of the ICRS relative to the mean equator and equinox of J2000 (IERS Conventions 2010,
// eqs. 5.21 and 5.33): xi0 = -0.016617", eta0 = -0.0068192", dalpha0 = -0.0146", in radians.
struct FrameBiasAngles {
    double xi0;
    double eta0;
    double dalpha0;
};
inline constexpr FrameBiasAngles FRAME_BIAS_ANGLES = {-8.056148938997159e-8, -3.3060414542221477e-8,
                                                      -7.078279744199226e-8};

}  // namespace zuvra::native
