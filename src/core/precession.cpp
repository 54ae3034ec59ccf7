/*
 * Rotates vectors from the reference frame to the true equator and equinox of date, and reads true
 * ecliptic longitude and declination in degrees. bias_precession_matrix picks one of two
 * bias-precession models by the distance from J2000. true_of_date multiplies that result on the
 * left by a nutation matrix, which is built from the mean obliquity and from nutation angles the
 * caller supplies.
 */
#include "zuvra/native/precession.hpp"

#include <array>
#include <cmath>

#include "zuvra/native/constants.hpp"

namespace zuvra::native {

namespace {

// Julian centuries of TT from J2000, the t that every model here takes.
double centuries_since_j2000(double jd_tt) { return (jd_tt - J2000_JD) / DAYS_PER_JULIAN_CENTURY; }

// IAU 2006 mean obliquity in arcseconds, powers by repeated multiplication, terms left to right.
double mean_obliquity_arcsec(double t) {
    // At t = 1 this gives 84381.406 − 46.836769 − 0.0001831 + 0.0020034 − … ≈ 84334.5711
    // arcseconds.
    const double t2 = t * t;
    const double t3 = t2 * t;
    const double t4 = t3 * t;
    const double t5 = t4 * t;
    return 84381.406 - 46.836769 * t - 0.0001831 * t2 + 0.0020034 * t3 - 5.76e-7 * t4 -
           4.34e-8 * t5;
}

// Long-term precession, Vondrak, Capitaine & Wallace, A&A 534, A22 (2011), with the corrigendum
// A&A 541, C1 (2012): periodic terms of the ecliptic pole (P_A, Q_A) and of the equator pole
// (X, Y). Each row: period in Julian centuries, then the cosine coefficients and the sine
// coefficients, arcseconds.
struct PolePeriodicTerm {
    double period;
    double first_cos;
    double second_cos;
    double first_sin;
    double second_sin;
};

constexpr std::array<PolePeriodicTerm, 8> ECLIPTIC_POLE_TERMS = {{
    {708.15, -5486.751211, -684.66156, 667.66673, -5523.863691},
    {2309.0, -17.127623, 2446.28388, -2354.886252, -549.74745},
    {1620.0, -617.517403, 399.671049, -428.152441, -310.998056},
    {492.2, 413.44294, -356.652376, 376.202861, 421.535876},
    {1183.0, 78.614193, -186.387003, 184.778874, -36.776172},
    {622.0, -180.732815, -316.80007, 335.321713, -145.278396},
    {882.0, -87.676083, 198.296701, -185.138669, -34.74445},
    {547.0, 46.140315, 101.135679, -120.97283, 22.885731},
}};

constexpr std::array<PolePeriodicTerm, 14> EQUATOR_POLE_TERMS = {{
    {256.75, -819.940624, 75004.344875, 81491.287984, 1558.515853},
    {708.15, -8444.676815, 624.033993, 787.163481, 7774.939698},
    {274.2, 2600.009459, 1251.136893, 1251.296102, -2219.534038},
    {241.45, 2755.17563, -1102.212834, -1257.950837, -2523.969396},
    {2309.0, -167.659835, -2660.66498, -2966.79973, 247.850422},
    {492.2, 871.855056, 699.291817, 639.744522, -846.485643},
    {396.1, 44.769698, 153.16722, 131.600209, -1393.124055},
    {288.9, -512.313065, -950.865637, -445.040117, 368.526116},
    {231.1, -819.415595, 499.754645, 584.522874, 749.045012},
    {1610.0, -538.071099, -145.18821, -89.756563, 444.704518},
    {620.0, -189.793622, 558.116553, 524.42963, 235.934465},
    {157.87, -402.922932, -23.923029, -13.549067, 374.049623},
    {220.3, 179.516345, -165.405086, -210.157124, -171.33018},
    {1200.0, -9.814756, 9.344131, -44.919798, -22.899655},
}};

// first collects P_A or X, and second collects Q_A or Y.
struct PeriodicSums {
    double first = 0.0;
    double second = 0.0;
};

template <std::size_t N>
PeriodicSums periodic_sums(const std::array<PolePeriodicTerm, N>& terms, double t) {
    const double w = TWO_PI * t;
    PeriodicSums sums;
    for (const PolePeriodicTerm& term : terms) {
        // The argument is 2π·t/period, so each term completes one cycle every period centuries. At
        // t = 0 every sine is 0 and only the cosine coefficients count. Terms are added in table
        // order.
        const double arg = w / term.period;
        const double c = std::cos(arg);
        const double s = std::sin(arg);
        sums.first = sums.first + c * term.first_cos;
        sums.first = sums.first + s * term.first_sin;
        sums.second = sums.second + c * term.second_cos;
        sums.second = sums.second + s * term.second_sin;
    }
    return sums;
}

// Third component of a unit vector with the given first two, or 0 where none exists.
double pole_third_component(double a, double b) {
    // A negative remainder, where a² + b² exceeds 1, gives 0 instead of the NaN that sqrt would
    // return.
    const double w = 1.0 - a * a - b * b;
    return w < 0.0 ? 0.0 : std::sqrt(w);
}

Mat3 long_term_bias_precession(double t) {
    const PeriodicSums equator = periodic_sums(EQUATOR_POLE_TERMS, t);
    const double x =
        (((-1.52e-7 * t - 0.00037173) * t + 0.4252841) * t + 5453.282155 + equator.first) *
        ARCSEC_TO_RAD;
    const double y =
        (((2.31e-7 * t - 0.00018725) * t - 0.7675452) * t - 73750.93035 + equator.second) *
        ARCSEC_TO_RAD;
    const Vec3 equator_pole{x, y, pole_third_component(x, y)};

    const PeriodicSums ecliptic = periodic_sums(ECLIPTIC_POLE_TERMS, t);
    const double p =
        (((1.01e-7 * t - 0.00028913) * t - 0.1189) * t + 5851.607687 + ecliptic.first) *
        ARCSEC_TO_RAD;
    const double q = (((-4.37e-7 * t - 2e-7) * t + 1.1689818) * t - 1600.8863 + ecliptic.second) *
                     ARCSEC_TO_RAD;
    const double z = pole_third_component(p, q);
    const double eps0 = 0.4090926006005829;  // 84381.406 arcseconds
    const double se = std::sin(eps0);
    const double ce = std::cos(eps0);
    // The ecliptic pole is (p, −q, z) rotated about x by eps0, which puts it in the same
    // equatorial frame as equator_pole.
    const Vec3 ecliptic_pole{p, -q * ce - z * se, -q * se + z * ce};

    // The equinox lies on both the equator and the ecliptic, so it runs along the cross product of
    // their poles. middle completes the right-handed triad, and it is already unit length because
    // both of its inputs are unit vectors and orthogonal.
    const Vec3 equinox = cross(equator_pole, ecliptic_pole).unit();
    const Vec3 middle = cross(equator_pole, equinox);
    const std::array<Vec3, 3> rows = {equinox, middle, equator_pole};

    const auto& [xi0, eta0, dalpha0] = FRAME_BIAS_ANGLES;
    Mat3 pb;
    // Each row is multiplied on the right by the frame bias matrix taken to first order in the
    // three bias angles. That matrix has 1 on the diagonal and ±dalpha0, ±xi0, ±eta0 off it, and
    // the product is not re-orthonormalized.
    for (int i = 0; i < 3; ++i) {
        const double r0 = rows[i].x;
        const double r1 = rows[i].y;
        const double r2 = rows[i].z;
        pb.data[i][0] = r0 - r1 * dalpha0 + r2 * xi0;
        pb.data[i][1] = r0 * dalpha0 + r1 + r2 * eta0;
        pb.data[i][2] = -r0 * xi0 - r1 * eta0 + r2;
    }
    return pb;
}

Mat3 fukushima_williams_bias_precession(double t) {
    const double gamma_bar =
        (((((2.6e-8 * t - 2.788e-6) * t - 0.00031238) * t + 0.4932044) * t + 10.556378) * t -
         0.052928) *
        ARCSEC_TO_RAD;
    const double phi_bar =
        (((((-1.76e-8 * t - 4.4e-7) * t + 0.00053289) * t + 0.0511268) * t - 46.811016) * t +
         84381.412819) *
        ARCSEC_TO_RAD;
    const double psi_bar =
        (((((-1.48e-8 * t - 2.6452e-5) * t - 0.00018522) * t + 1.5584175) * t + 5038.481484) * t -
         0.041775) *
        ARCSEC_TO_RAD;
    const double eps_a = mean_obliquity_arcsec(t) / 3600.0 * DEG_TO_RAD;
    // rot_z(gamma_bar) acts on a vector first and rot_x(-eps_a) last. The nesting fixes this
    // order, and it matters because rotations do not commute.
    return Mat3::mul_mat(Mat3::rot_x(-eps_a), Mat3::mul_mat(Mat3::rot_z(-psi_bar),
                                                            Mat3::mul_mat(Mat3::rot_x(phi_bar),
                                                                          Mat3::rot_z(gamma_bar))));
}

}  // namespace

double mean_obliquity_p03(double jd_tt) {
    // Returns degrees, unlike the radians used inside this file.
    return mean_obliquity_arcsec(centuries_since_j2000(jd_tt)) / 3600.0;
}

Mat3 nutation_matrix(double eps_mean, double dpsi, double deps) {
    const double s1 = std::sin(eps_mean);
    const double c1 = std::cos(eps_mean);
    const double s2 = std::sin(eps_mean + deps);
    const double c2 = std::cos(eps_mean + deps);
    const double sp = std::sin(-dpsi);
    const double cp = std::cos(-dpsi);
    Mat3 n;
    // With dpsi = deps = 0, sp is 0 and cp is 1, and each row becomes a row of the identity
    // because c1² + s1² = 1.
    n.data[0] = {cp, sp * c1, sp * s1};
    n.data[1] = {-sp * c2, cp * c1 * c2 + s2 * s1, cp * s1 * c2 - s2 * c1};
    n.data[2] = {-sp * s2, cp * c1 * s2 - c2 * s1, cp * s1 * s2 + c2 * c1};
    return n;
}

Mat3 bias_precession_matrix(double jd_tt) {
    const double t = centuries_since_j2000(jd_tt);
    // Up to and including 50 centuries (5000 years) from J2000, the polynomial model is used.
    // Beyond that the long-term periodic model applies. A NaN t fails this test and also goes to
    // the long-term model.
    if (std::fabs(t) <= 50.0) {
        return fukushima_williams_bias_precession(t);
    }
    return long_term_bias_precession(t);
}

namespace {

// v rotated to the true equator and equinox of date, N(eps_A, dpsi, deps) PB(jd_tt) v, with the
// mean obliquity eps_A (radians) it used.
struct TrueOfDate {
    Vec3 v;
    double eps_a;
};

TrueOfDate true_of_date(const Vec3& v, double jd_tt, const NutationAngles& nutation) {
    const double t = centuries_since_j2000(jd_tt);
    const double eps_a = mean_obliquity_arcsec(t) / 3600.0 * DEG_TO_RAD;
    // Nutation is applied after bias-precession, so the product is N·PB. eps_A is returned so that
    // callers can build the true obliquity from the same value.
    const Mat3 m = Mat3::mul_mat(nutation_matrix(eps_a, nutation.dpsi, nutation.deps),
                                 bias_precession_matrix(jd_tt));
    return {Mat3::mul_vec(m, v), eps_a};
}

}  // namespace

double true_ecliptic_longitude_of_date(const Vec3& v, double jd_tt,
                                       const NutationAngles& nutation) {
    const TrueOfDate r = true_of_date(v, jd_tt, nutation);
    // Rotating about x by the true obliquity eps_A + deps turns the equatorial y and z into
    // ecliptic y. The angle comes out between −180 and 180 degrees and is not reduced to 0–360.
    const double eps = r.eps_a + nutation.deps;
    return std::atan2(std::sin(eps) * r.v.z + std::cos(eps) * r.v.y, r.v.x) * RAD_TO_DEG;
}

double true_declination_of_date(const Vec3& v, double jd_tt, const NutationAngles& nutation) {
    const Vec3 d = true_of_date(v, jd_tt, nutation).v;
    // Using hypot of x and y makes the angle independent of the length of v, so v need not be a
    // unit vector.
    return std::atan2(d.z, std::hypot(d.x, d.y)) * RAD_TO_DEG;
}

}  // namespace zuvra::native
