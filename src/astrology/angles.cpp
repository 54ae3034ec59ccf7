// The local angles from ARMC, obliquity and latitude, and their reduction from two Julian dates.

#include <cmath>

#include "angular_distance.hpp"
#include "zuvra/native/constants.hpp"
#include "zuvra/native/coordinates.hpp"
#include "zuvra/native/houses.hpp"
#include "zuvra/native/nutation.hpp"
#include "zuvra/native/precession.hpp"
#include "zuvra/native/sidereal_time.hpp"

namespace zuvra::native {

namespace {

// Of the two antipodal candidates x and x + 180, the one nearer to `reference` (x on a tie).
double nearer_candidate(double x, double reference) {
    const double y = normalize_degrees(x + 180.0);
    const double chosen = angular_distance(y, reference) < angular_distance(x, reference) ? y : x;
    return normalize_degrees(chosen);
}

}  // namespace

double mc_from_armc(double armc, double obliquity) {
    const double theta = armc * DEG_TO_RAD;
    const double eps = obliquity * DEG_TO_RAD;
    return normalize_degrees(std::atan2(std::sin(theta), std::cos(eps) * std::cos(theta)) *
                             RAD_TO_DEG);
}

// The atan2 below gives the horizon's intersection with the ecliptic up to a half turn; the MC,
// not ARMC, decides the half, because the ascendant lies within 90 degrees of ecliptic longitude
// after the MC even where ARMC and MC are far apart.
double asc_from_armc(double armc, double obliquity, double lat) {
    const double theta = armc * DEG_TO_RAD;
    const double eps = obliquity * DEG_TO_RAD;
    const double phi = lat * DEG_TO_RAD;
    const double reference = normalize_degrees(mc_from_armc(armc, obliquity) + 90.0);
    const double x =
        normalize_degrees(std::atan2(-std::cos(theta), std::tan(phi) * std::sin(eps) +
                                                           std::cos(eps) * std::sin(theta)) *
                          RAD_TO_DEG);
    return nearer_candidate(x, reference);
}

double vertex_from_armc(double armc, double obliquity, double lat) {
    const double phi = lat * DEG_TO_RAD;
    if (std::abs(std::sin(phi)) < 1e-9) {
        return 0.0;
    }
    const double theta = armc * DEG_TO_RAD;
    const double eps = obliquity * DEG_TO_RAD;
    const double reference = normalize_degrees(mc_from_armc(armc, obliquity) - 90.0);
    const double cot_phi = std::cos(phi) / std::sin(phi);
    const double x = normalize_degrees(
        std::atan2(-std::cos(theta), std::cos(eps) * std::sin(theta) - cot_phi * std::sin(eps)) *
        RAD_TO_DEG);
    return nearer_candidate(x, reference);
}

double east_point_from_armc(double armc, double obliquity) {
    const double a = normalize_degrees(armc + 90.0) * DEG_TO_RAD;
    const double eps = obliquity * DEG_TO_RAD;
    return normalize_degrees(std::atan2(std::cos(eps) * std::sin(a), std::cos(a)) * RAD_TO_DEG);
}

LocalAngles reduce_local_angles(double jd_ut, double jd_tt, double lat, double lon) {
    const NutationAngles nutation = nutation_2000r06(jd_tt);
    const double dpsi_deg = nutation.dpsi * RAD_TO_DEG;
    const double true_obliquity = mean_obliquity_p03(jd_tt) + nutation.deps * RAD_TO_DEG;
    const double armc =
        normalize_degrees(apparent_sidereal_time(jd_ut, dpsi_deg, true_obliquity) + lon);
    LocalAngles angles{};
    angles.armc = armc;
    angles.true_obliquity = true_obliquity;
    angles.dpsi = dpsi_deg;
    angles.east_point = east_point_from_armc(armc, true_obliquity);
    angles.vertex = vertex_from_armc(armc, true_obliquity, lat);
    angles.asc = asc_from_armc(armc, true_obliquity, lat);
    angles.mc = mc_from_armc(armc, true_obliquity);
    return angles;
}

}  // namespace zuvra::native
