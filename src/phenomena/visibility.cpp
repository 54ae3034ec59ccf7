#include "zuvra/native/visibility.hpp"

#include <cmath>
#include <exception>
#include <limits>

#include "zuvra/native/constants.hpp"
#include "zuvra/native/nutation.hpp"
#include "zuvra/native/precession.hpp"
#include "zuvra/native/roots.hpp"
#include "zuvra/native/rotation.hpp"
#include "zuvra/native/sidereal_time.hpp"

namespace zuvra::native {

namespace {

// The site's e^2 as the altitude formula writes it, to 15 significant digits: 16 units in the last
// place above WGS84_E2.
constexpr double ALTITUDE_WGS84_E2 = 0.00669437999014133;

// Limits a sine to [-1, 1] against rounding; NaN passes through, so a NaN site never reads as the
// zenith.
double clamp_sine(double s) {
    if (s > 1.0) {
        return 1.0;
    }
    if (s < -1.0) {
        return -1.0;
    }
    return s;
}

// Saemundsson's refraction in degrees for a geometric altitude in degrees, with the usual pressure
// and temperature factor.
double saemundsson_refraction(double alt, double pressure_mbar, double temperature_c) {
    return (1.02 / std::tan((alt + 10.3 / (alt + 5.11)) * DEG_TO_RAD)) / 60.0 *
           ((283.0 / (temperature_c + 273.0)) * (pressure_mbar / 1010.0));
}

// The rotation to the true equator of date and the Greenwich apparent sidereal time for one pair
// of epochs and one nutation. Both are pure functions of the four numbers, so the calling thread's
// last answer is reused when they repeat (a repeated altitude, a search asking again).
struct OrientationOfDate {
    double jd_tt = std::numeric_limits<double>::quiet_NaN();  // NaN: empty, never matches
    double jd_ut = 0.0;
    double dpsi = 0.0;
    double deps = 0.0;
    Mat3 true_of_date;  // N PB
    double gast_deg = 0.0;
};

const OrientationOfDate& orientation_of_date(double jd_tt, double jd_ut,
                                             const NutationAngles& nutation) {
    thread_local OrientationOfDate last;
    if (last.jd_tt == jd_tt && last.jd_ut == jd_ut && last.dpsi == nutation.dpsi &&
        last.deps == nutation.deps) {
        return last;
    }
    const Mat3 pb = bias_precession_matrix(jd_tt);
    const double eps_a = mean_obliquity_p03(jd_tt) * DEG_TO_RAD;
    last.true_of_date = Mat3::mul_mat(nutation_matrix(eps_a, nutation.dpsi, nutation.deps), pb);
    // The equation of the equinoxes takes the true obliquity.
    last.gast_deg = apparent_sidereal_time(jd_ut, nutation.dpsi * RAD_TO_DEG,
                                           (nutation.deps + eps_a) * RAD_TO_DEG);
    last.jd_tt = jd_tt;
    last.jd_ut = jd_ut;
    last.dpsi = nutation.dpsi;
    last.deps = nutation.deps;
    return last;
}

}  // namespace

Vec3 apply_aberration_from_evaluator(const Vec3& position, const IEvaluator& observer, double jd) {
    const State6 state = observer.evaluate(jd);
    if (position.norm() <= 1e-10) {
        return position;
    }
    return apply_aberration_velocity(position, velocity_of(state));
}

double target_topocentric_altitude(const IEvaluator& target, double jd_ut, double lat_deg,
                                   double lon_deg, double pressure_mbar, double temperature_c,
                                   bool use_refraction, double delta_t,
                                   const IEvaluator* earth_eval) {
    const double jd_tt = delta_t / SECONDS_PER_DAY + jd_ut;
    const State6 state = target.evaluate(jd_tt);
    Vec3 p = position_of(state);
    if (earth_eval != nullptr) {
        p = apply_aberration_from_evaluator(p, *earth_eval, jd_tt);
    }

    const NutationAngles nutation = nutation_2000r06(jd_tt);
    const OrientationOfDate orientation = orientation_of_date(jd_tt, jd_ut, nutation);
    const Mat3& m = orientation.true_of_date;
    // Local apparent sidereal time.
    const double theta = (orientation.gast_deg + lon_deg) * DEG_TO_RAD;

    const double phi = lat_deg * DEG_TO_RAD;
    const double sin_phi = std::sin(phi);
    const double cos_phi = std::cos(phi);
    const double n = WGS84_A_KM / std::sqrt(1.0 - ALTITUDE_WGS84_E2 * (sin_phi * sin_phi));

    // Topocentric vector in AU, on the true equator and equinox of date.
    const Vec3 true_of_date = Mat3::mul_vec(m, p);
    const Vec3 v{true_of_date.x / AU_KM - n * cos_phi * std::cos(theta) / AU_KM,
                 true_of_date.y / AU_KM - n * cos_phi * std::sin(theta) / AU_KM,
                 true_of_date.z / AU_KM - n * WGS84_ONE_MINUS_E2 * sin_phi / AU_KM};

    const double delta = std::asin(clamp_sine(v.z / v.norm()));
    const double hour_angle = theta - std::atan2(v.y, v.x);
    const double sin_alt = std::cos(hour_angle) * std::cos(delta) * cos_phi +
                           std::sin(delta) * sin_phi;
    const double alt = std::asin(clamp_sine(sin_alt)) * RAD_TO_DEG;

    if (use_refraction && alt > -5.0) {
        return alt + saemundsson_refraction(alt, pressure_mbar, temperature_c);
    }
    return alt;
}

SunAltitudeCrossing find_sun_at_alt(const IEvaluator& sun, double jd_midnight, double lat_deg,
                                    double lon_deg, double target_alt, bool morning, double delta_t,
                                    const IEvaluator* earth_eval) {
    const double start = morning ? jd_midnight : jd_midnight + 0.5;
    const double end = start + 0.5;
    const auto altitude = [&](double jd_ut) {
        return target_topocentric_altitude(sun, jd_ut, lat_deg, lon_deg, 1013.25, 10.0, false,
                                           delta_t, earth_eval);
    };
    const double a0 = altitude(start);
    const double a1 = altitude(end);
    // Written so that a NaN end altitude fails the test.
    const bool bracketed = morning ? (a0 <= target_alt && target_alt <= a1)
                                   : (a1 <= target_alt && target_alt <= a0);
    if (!bracketed) {
        return {};
    }
    // Brent's method asks again for epochs it already has: the two ends first, then, once the
    // bracket is down to adjacent doubles, the same root on every remaining iteration. The
    // altitude is a pure function of the epoch, so those answers are taken from here.
    struct Known {
        double jd;
        double alt;
    };
    Known ends[2] = {{start, a0}, {end, a1}};
    Known last = ends[1];
    const auto altitude_residual = [&](double jd_ut) {
        for (const Known& k : ends) {
            if (k.jd == jd_ut) {
                return k.alt - target_alt;
            }
        }
        if (last.jd != jd_ut) {
            last = {jd_ut, altitude(jd_ut)};
        }
        return last.alt - target_alt;
    };
    try {
        return {brent_root(altitude_residual, start, end, 1e-10, 100), true};
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace zuvra::native
