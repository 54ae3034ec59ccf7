/*
 * Converts between Cartesian vectors and spherical angles in degrees, turns geodetic WGS84
 * positions into Cartesian kilometres, and rotates ecliptic angles to equatorial ones and back
 * about the x axis by a given obliquity.
 */
#include "zuvra/native/coordinates.hpp"

#include <algorithm>
#include <cmath>

#include "zuvra/native/constants.hpp"

namespace zuvra::native {

namespace {

// asin of a ratio clamped to [-1, 1], in degrees.
double clamped_asin_deg(double q) {
    // Rounding can push a computed sine slightly past ±1, where asin would return NaN.
    return std::asin(std::max(std::min(q, 1.0), -1.0)) * RAD_TO_DEG;
}

}  // namespace

Vec3 radec_to_vec3(double ra_deg, double dec_deg, double dist) {
    const double ra = ra_deg * DEG_TO_RAD;
    const double dec = dec_deg * DEG_TO_RAD;
    const double c = std::cos(dec) * dist;
    return {std::cos(ra) * c, std::sin(ra) * c, std::sin(dec) * dist};
}

SphericalPosition vec3_to_lonlat_signed(const Vec3& v) {
    const double r = std::sqrt((v.x * v.x + v.y * v.y) + v.z * v.z);
    // A zero vector has no direction; all zeros are returned rather than dividing by r.
    if (r == 0.0) {
        return {0.0, 0.0, 0.0};
    }
    // atan2 keeps the quadrant, giving a signed longitude before any normalising.
    return {std::atan2(v.y, v.x) * RAD_TO_DEG, clamped_asin_deg(v.z / r), r};
}

SphericalPosition vec3_to_radec(const Vec3& v) {
    SphericalPosition p = vec3_to_lonlat_signed(v);
    p.longitude_deg = normalize_degrees(p.longitude_deg);
    return p;
}

Vec3 geodetic_to_cartesian_wgs84(double lon_deg, double lat_deg, double elevation_m) {
    const double lon = lon_deg * DEG_TO_RAD;
    const double lat = lat_deg * DEG_TO_RAD;
    const double s = std::sin(lat);
    // n is the prime-vertical radius of curvature, in the kilometres of WGS84_A_KM, which is why
    // elevation is converted from metres.
    const double n = WGS84_A_KM / std::sqrt(1.0 - (s * WGS84_E2) * s);
    const double h_km = elevation_m / 1000.0;
    const double k = std::cos(lat) * (n + h_km);
    return {std::cos(lon) * k, k * std::sin(lon), (n * WGS84_ONE_MINUS_E2 + h_km) * s};
}

AnglePair ecliptic_to_equatorial(double lon_deg, double lat_deg, double obliquity_deg) {
    const double lon = lon_deg * DEG_TO_RAD;
    const double lat = lat_deg * DEG_TO_RAD;
    const double eps = obliquity_deg * DEG_TO_RAD;
    const double se = std::sin(eps);
    const double ce = std::cos(eps);
    const double sl = std::sin(lon);
    const double sin_dec = (std::cos(lat) * se) * sl + std::sin(lat) * ce;
    // Both atan2 arguments are the rotated components divided by cos(lat), which is positive away
    // from the poles, so the quadrant is kept.
    const double ra = std::atan2(sl * ce - std::tan(lat) * se, std::cos(lon)) * RAD_TO_DEG;
    return {normalize_degrees(ra), clamped_asin_deg(sin_dec)};
}

AnglePair equatorial_to_ecliptic(double ra_deg, double dec_deg, double obliquity_deg) {
    const double ra = ra_deg * DEG_TO_RAD;
    const double dec = dec_deg * DEG_TO_RAD;
    const double eps = obliquity_deg * DEG_TO_RAD;
    const double se = std::sin(eps);
    const double ce = std::cos(eps);
    const double sa = std::sin(ra);
    // The inverse rotation: the obliquity terms have the opposite sign from those in
    // ecliptic_to_equatorial.
    const double sin_lat = std::sin(dec) * ce - (std::cos(dec) * se) * sa;
    const double lon = std::atan2(std::tan(dec) * se + sa * ce, std::cos(ra)) * RAD_TO_DEG;
    return {normalize_degrees(lon), clamped_asin_deg(sin_lat)};
}

}  // namespace zuvra::native
