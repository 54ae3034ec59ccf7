#pragma once
// Solar and lunar eclipses and eclipse syzygy candidates from the positions of the Sun and the
// Moon as two evaluators give them: one frame, one centre (km), epochs in the evaluators' time
// scale (days), angles in degrees. The anti-Sun is the negated Sun position.
//
// The searches are geocentric and global: given geocentric evaluators they find every eclipse
// seen from somewhere on the Earth, with its greatest phase (the minimum of the separation at the
// Earth's centre) and its first and last contacts (solar: of the Moon's penumbra with the Earth;
// lunar: of the Moon with the Earth's penumbra), to the accuracy of a spherical Earth (solar: of
// the WGS-84 equatorial radius; lunar: of r_earth_km). The solar test is the overlap of the two
// discs widened by the Moon's parallax less the Sun's; the lunar test is the Moon touching the
// Earth's penumbra, with the conventional 1.01 enlargement of the Moon's parallax (Danjon's
// allowance for the atmosphere).
// Topocentric evaluators do not give a site's local circumstances: the parallax terms would count
// the Earth twice, and nothing tests that the Sun or the Moon is above the horizon. For a site,
// the caller tests the topocentric discs with angular_separation and the Sun's altitude.
//
// Semi-diameters and parallaxes are asin(r / distance) in degrees with the quotient clamped to
// [-1, 1] (a NaN quotient taken as 1). No function here takes a lock of its own.

#include <memory>
#include <string>
#include <vector>

#include "zuvra/native/evaluator.hpp"

namespace zuvra::native {

struct Event {
    std::string type;      // "Solar Eclipse" or "Lunar Eclipse"
    double t_mid = 0.0;    // epoch of the separation minimum
    double t_start = 0.0;  // first contact, t_mid when none was found
    double t_end = 0.0;    // last contact, t_mid when none was found
    double value = 0.0;    // separation at t_mid: Sun to Moon, or anti-Sun to Moon
    std::string description;
};

// Each sign change c of the wrapped longitude difference Sun - Moon (find_roots, step dt_days,
// so the oppositions are tried too and rejected) is moved to the minimum of the Sun-Moon
// separation near it, taken on unit_chord_squared of the two directions (event_searches.hpp),
// which keeps their precision where the separation's acos rounds (minimum_near, tolerance 1e-10:
// within a day, else within 0.1 day, else c itself), and kept when the separation is below the
// limit s_moon + s_sun + p_moon - p_sun there, summed in that order, the parallaxes
// p = asin(R / distance) with the WGS-84 equatorial radius R = 6378.137 km. Contacts are the
// zeros of separation - limit, the limit recomputed at each epoch, within 0.2 day of t_mid; an
// error while they are sought (other than an allocation failure) leaves both at t_mid. Errors of
// the root scan and of the evaluation at t_mid pass through.
std::vector<Event> find_solar_eclipses(const IEvaluator& sun, const IEvaluator& moon,
                                       double jd_start, double jd_end, double r_sun_km,
                                       double r_moon_km, double dt_days);

// As find_solar_eclipses about each opposition (the longitude residual minus 180), with the
// anti-Sun to Moon separation (its minimum on their squared chord) and the limit
// L = 1.01 p_moon + s_sun + p_sun + s_moon, where p is the parallax asin(r_earth_km / distance).
std::vector<Event> find_lunar_eclipses(const IEvaluator& sun, const IEvaluator& moon,
                                       double jd_start, double jd_end, double r_sun_km,
                                       double r_moon_km, double r_earth_km, double dt_days);

// Epochs of the minima of the angle between the Moon and the Sun (lunar: the anti-Sun), by
// find_extrema with step step_days and tolerance 1e-9, kept when the angle is at most
// max_separation_deg and the epoch lies at least step_days after the last one kept. Checks, in
// order, before any evaluation (std::invalid_argument): "eclipse syzygy candidates require Sun and
// Moon evaluators", "eclipse syzygy candidate bounds must be finite", "eclipse syzygy candidate
// separation must be in (0, 10] degrees", "eclipse syzygy candidate step must be in (0, 5] days".
// Empty without evaluation when jd_start_tt > jd_end_tt or the span is shorter than 2 step_days.
std::vector<double> find_syzygy_candidates(const std::shared_ptr<IEvaluator>& sun,
                                           const std::shared_ptr<IEvaluator>& moon,
                                           double jd_start_tt, double jd_end_tt, bool lunar,
                                           double max_separation_deg, double step_days);

}  // namespace zuvra::native
