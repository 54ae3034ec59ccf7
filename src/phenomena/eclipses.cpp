/*
 * Finds solar and lunar eclipses from a Sun and a Moon evaluator. Roots of a wrapped longitude
 * residual (offset 0 for solar, 180 for lunar) give syzygies. Each root is moved to greatest
 * eclipse at the minimum of the squared chord between unit directions, and kept only when the
 * separation there lies below a limit built from semi-diameters and parallaxes. Lunar searches use
 * the negated Sun vector, the anti-Sun direction, throughout. find_syzygy_candidates validates its
 * inputs and returns separation extrema within a maximum separation, spaced at least one step
 * apart.
 */
#include "zuvra/native/eclipses.hpp"

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>

#include "zuvra/native/constants.hpp"
#include "zuvra/native/coordinates.hpp"
#include "zuvra/native/event_searches.hpp"
#include "zuvra/native/roots.hpp"

namespace zuvra::native {

namespace {

// asin(r / d) in degrees, the quotient clamped to [-1, 1] (NaN taken as 1).
double asin_degrees(double radius_km, double distance_km) {
    double q = radius_km / distance_km;
    // Catches a zero distance (the quotient is infinite) and 0/0 (NaN), so both give 90 degrees
    // instead of a NaN from asin.
    if (q >= 1.0 || std::isnan(q)) {
        q = 1.0;
    }
    // A negative quotient, from a negative radius or distance, stops at -1, or -90 degrees.
    q = std::max(q, -1.0);
    return std::asin(q) * RAD_TO_DEG;
}

// The Sun and the Moon at one epoch, the Sun evaluated first.
struct SunMoon {
    Vec3 sun;
    Vec3 moon;
};

SunMoon sun_moon(const IEvaluator& sun, const IEvaluator& moon, double t) {
    const State6 s = sun.evaluate(t);
    const State6 m = moon.evaluate(t);
    // Only positions are kept; the velocities of both states are dropped.
    return {position_of(s), position_of(m)};
}

double longitude_residual(const IEvaluator& sun, const IEvaluator& moon, double t, double offset) {
    const SunMoon p = sun_moon(sun, moon, t);
    return wrap_half_turn(vec3_to_radec(p.sun).longitude_deg - vec3_to_radec(p.moon).longitude_deg -
                          offset);
}

// First and last contact: zeros of g within `window` days of t, where g changes sign strictly;
// t itself where it does not, and for both when the search fails.
void find_contacts(const ScalarFunction& g, double t, double window, Event& event) {
    try {
        const double g_before = g(t - window);
        const double g_mid = g(t);
        // A strict sign change is needed: a product of exactly zero, an end landing on a root,
        // leaves that contact at t.
        if (g_before * g_mid < 0.0) {
            event.t_start = brent_root(g, t - window, t, 1e-12, 100);
        }
        if (g_mid * g(t + window) < 0.0) {
            event.t_end = brent_root(g, t, t + window, 1e-12, 100);
        }
    } catch (const std::bad_alloc&) {
        // Running out of memory propagates rather than being reported as a failed contact search.
        throw;
    } catch (const std::exception&) {
        // Any other failure sets both contacts to t, even one already found before the throw.
        event.t_start = t;
        event.t_end = t;
    }
}

}  // namespace

std::vector<Event> find_solar_eclipses(const IEvaluator& sun, const IEvaluator& moon,
                                       double jd_start, double jd_end, double r_sun_km,
                                       double r_moon_km, double dt_days) {
    const ScalarFunction residual = [&sun, &moon](double t) {
        return longitude_residual(sun, moon, t, 0.0);
    };
    // Greatest eclipse on the squared chord, whose minimum is the separation's: the separation's
    // rounding near its minimum leaves it up to some 0.14 s uncertain (1900-2050).
    const ScalarFunction chord_squared = [&sun, &moon](double t) {
        const SunMoon p = sun_moon(sun, moon, t);
        return unit_chord_squared(p.sun, p.moon);
    };
    // The discs overlap as seen from some point of the Earth: the semi-diameters widened by the
    // Moon's parallax less the Sun's, with the Earth's equatorial radius, summed in that order.
    const auto limit = [r_sun_km, r_moon_km](const SunMoon& p) {
        const double d_sun = p.sun.norm();
        const double d_moon = p.moon.norm();
        // For example, distances of 384400 km and 1.496e8 km with radii 1737.4 km and 696000 km
        // give semi-diameters of about 0.259 and 0.267 degrees. To these the Earth-radius terms
        // add the Moon's parallax, about 0.95 degrees, and subtract the Sun's, about 0.002.
        return asin_degrees(r_moon_km, d_moon) + asin_degrees(r_sun_km, d_sun) +
               asin_degrees(WGS84_A_KM, d_moon) - asin_degrees(WGS84_A_KM, d_sun);
    };
    const ScalarFunction contact = [&sun, &moon, &limit](double t) {
        const SunMoon p = sun_moon(sun, moon, t);
        return angular_separation(p.sun, p.moon) - limit(p);
    };

    std::vector<Event> events;
    for (const double c : find_roots(residual, jd_start, jd_end, dt_days, 1e-12)) {
        const double t = minimum_near(chord_squared, c, 1e-10);
        const SunMoon p = sun_moon(sun, moon, t);
        const double sep = angular_separation(p.sun, p.moon);
        // The negated test also skips a NaN separation or limit, which a plain sep >= limit would
        // let through.
        if (!(sep < limit(p))) {
            continue;
        }
        // Start, greatest and end all begin at t; find_contacts overwrites only the contacts it
        // brackets within 0.2 day.
        Event event{"Solar Eclipse", t, t, t, sep, ""};
        find_contacts(contact, t, 0.2, event);
        events.push_back(event);
    }
    return events;
}

std::vector<Event> find_lunar_eclipses(const IEvaluator& sun, const IEvaluator& moon,
                                       double jd_start, double jd_end, double r_sun_km,
                                       double r_moon_km, double r_earth_km, double dt_days) {
    const ScalarFunction residual = [&sun, &moon](double t) {
        return longitude_residual(sun, moon, t, 180.0);
    };
    const ScalarFunction chord_squared = [&sun, &moon](double t) {
        const SunMoon p = sun_moon(sun, moon, t);
        // Negating the Sun vector measures the Moon against the anti-Sun point, where the shadow's
        // axis lies.
        return unit_chord_squared(-p.sun, p.moon);
    };
    // Penumbral limit: the Moon's parallax enlarged by 1.01, the Sun's semi-diameter and
    // parallax, the Moon's semi-diameter, summed in that order.
    const auto limit = [r_sun_km, r_moon_km, r_earth_km](const SunMoon& p) {
        const double d_sun = p.sun.norm();
        const double d_moon = p.moon.norm();
        // With the distances of the solar example and r_earth_km of 6378, the terms are about
        // 0.960, 0.267, 0.002 and 0.259, about 1.49 degrees in all.
        return 1.01 * asin_degrees(r_earth_km, d_moon) + asin_degrees(r_sun_km, d_sun) +
               asin_degrees(r_earth_km, d_sun) + asin_degrees(r_moon_km, d_moon);
    };
    const ScalarFunction contact = [&sun, &moon, &limit](double t) {
        const SunMoon p = sun_moon(sun, moon, t);
        return angular_separation(-p.sun, p.moon) - limit(p);
    };

    std::vector<Event> events;
    for (const double c : find_roots(residual, jd_start, jd_end, dt_days, 1e-12)) {
        const double t = minimum_near(chord_squared, c, 1e-10);
        const SunMoon p = sun_moon(sun, moon, t);
        const double sep = angular_separation(-p.sun, p.moon);
        if (!(sep < limit(p))) {
            continue;
        }
        Event event{"Lunar Eclipse", t, t, t, sep, ""};
        find_contacts(contact, t, 0.2, event);
        events.push_back(event);
    }
    return events;
}

std::vector<double> find_syzygy_candidates(const std::shared_ptr<IEvaluator>& sun,
                                           const std::shared_ptr<IEvaluator>& moon,
                                           double jd_start_tt, double jd_end_tt, bool lunar,
                                           double max_separation_deg, double step_days) {
    if (!sun || !moon) {
        throw std::invalid_argument("eclipse syzygy candidates require Sun and Moon evaluators");
    }
    if (!std::isfinite(jd_start_tt) || !std::isfinite(jd_end_tt)) {
        throw std::invalid_argument("eclipse syzygy candidate bounds must be finite");
    }
    if (!std::isfinite(max_separation_deg) || max_separation_deg <= 0.0 ||
        max_separation_deg > 10.0) {
        throw std::invalid_argument(
            "eclipse syzygy candidate separation must be in (0, 10] degrees");
    }
    if (!std::isfinite(step_days) || step_days <= 0.0 || step_days > 5.0) {
        throw std::invalid_argument("eclipse syzygy candidate step must be in (0, 5] days");
    }
    std::vector<double> candidates;
    // The scan needs at least two steps in the span: with step_days 5, a span shorter than 10 days
    // returns no candidates.
    if (jd_start_tt > jd_end_tt || 2.0 * step_days > jd_end_tt - jd_start_tt) {
        return candidates;
    }
    // The lambda holds plain references, so it relies on the caller's shared pointers outliving
    // this call.
    const IEvaluator& s = *sun;
    const IEvaluator& m = *moon;
    const ScalarFunction separation = [&s, &m, lunar](double t) {
        const SunMoon p = sun_moon(s, m, t);
        return angular_separation(lunar ? -p.sun : p.sun, p.moon);
    };
    const std::vector<double> extrema =
        find_extrema(separation, jd_start_tt, jd_end_tt, step_days, 1e-9);
    candidates.reserve(extrema.size());
    for (const double e : extrema) {
        // Extrema above the limit, the separation's maxima among them, are dropped.
        if (separation(e) > max_separation_deg) {
            continue;
        }
        // Compared with the last kept candidate, not the previous extremum: with step 1, extrema
        // at 10.0 and 10.5 keep only 10.0.
        if (!candidates.empty() && std::abs(e - candidates.back()) < step_days) {
            continue;
        }
        candidates.push_back(e);
    }
    return candidates;
}

}  // namespace zuvra::native
