#pragma once
// Visibility: the altitude of a body above a WGS-84 site, the instant the Sun reaches an altitude,
// the signed ecliptic elongation of a star from the Sun, heliacal rising and setting, the arcus
// visionis, and two physical-visibility kernels (direct-extinction interpolation and photopic /
// scotopic response weights).
//
// Epochs: jd_ut is a UT Julian date; evaluators are asked at jd_tt = delta_t / 86400 + jd_ut with
// delta_t = TT - UT in seconds. The same jd_ut drives the sidereal time (no UT1 correction, no
// polar motion). Evaluator positions are km in the kernels' inertial frame (ICRS axes); angles are
// degrees unless a name says otherwise. Nothing here takes a lock of its own: the evaluators'
// memos, the per-thread nutation ring and a NutationEpochCache's mutex are the only shared state
// touched (the altitude also keeps the calling thread's last rotation of date and sidereal time,
// which no other thread sees).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "zuvra/native/evaluator.hpp"
#include "zuvra/native/nutation.hpp"
#include "zuvra/native/vec3.hpp"

namespace zuvra::native {

// ---------------------------------------------------------------------------------------------
// Topocentric altitude and the Sun at an altitude

// `position` aberrated for an observer moving with the velocity (km/day) of `observer` at `jd`
// (relativistic annual aberration, apply_aberration_velocity of rotation.hpp). The observer is
// evaluated first, so a non-finite jd fails with the evaluator's std::invalid_argument; a position
// of length 1e-10 or less comes back unchanged.
Vec3 apply_aberration_from_evaluator(const Vec3& position, const IEvaluator& observer, double jd);

// Altitude in degrees of `target` above the site at geodetic latitude `lat_deg` and east longitude
// `lon_deg` on the WGS-84 ellipsoid at zero height, at the UT Julian date `jd_ut`. The target's
// position (evaluated at jd_tt and used as given: light time and centre are the evaluator's) is
// aberrated with the velocity of `earth_eval` when one is given (the site's diurnal velocity is not
// used), rotated by N PB of precession.hpp (IAU 2006 bias-precession, the registered IAU 2000A
// nutation) into the true equator of date, moved to the site at the local apparent sidereal time,
// and read as an altitude. With `use_refraction` and a geometric altitude above -5 degrees,
// Saemundsson's refraction (Meeus, Astronomical Algorithms, 2nd ed., eq. 16.4) scaled by
// (283 / (273 + T)) (P / 1010) is added. A NaN latitude or longitude gives a NaN altitude. Errors
// of the evaluators ("native evaluator epoch must be finite") and of the nutation series propagate.
double target_topocentric_altitude(const IEvaluator& target, double jd_ut, double lat_deg,
                                   double lon_deg, double pressure_mbar, double temperature_c,
                                   bool use_refraction, double delta_t,
                                   const IEvaluator* earth_eval);

struct SunAltitudeCrossing {
    double jd = 0.0;  // UT Julian date
    bool found = false;
};

// The instant at which the Sun's geometric altitude (no refraction) reaches `target_alt` degrees
// within the half day that starts at jd_midnight (morning, the altitude rising) or at
// jd_midnight + 0.5 (evening, the altitude falling); the window is fixed in UT whatever the
// longitude. Not found when the window's end altitudes do not bracket the target (or either is not
// a number). The crossing is refined by brent_root (tolerance 1e-10 d, at most 100 iterations);
// any error inside that root search is reported as not found, while errors of the two window-end
// altitudes propagate.
SunAltitudeCrossing find_sun_at_alt(const IEvaluator& sun, double jd_midnight, double lat_deg,
                                    double lon_deg, double target_alt, bool morning, double delta_t,
                                    const IEvaluator* earth_eval);

// ---------------------------------------------------------------------------------------------
// Heliacal rising and setting

struct HeliacalEvent {
    std::string event_kind;  // "heliacal_rising" or "heliacal_setting"
    double jd_ut = 0.0;      // UT Julian date at which the Sun reaches -arcus_visionis
    bool is_found = false;
    double arcus_visionis = 0.0;  // degrees, as given to the search
    double elongation = 0.0;      // signed elongation of the event's day (at its TT noon), degrees
    double star_altitude = 0.0;   // geometric altitude of the star at jd_ut, degrees
    std::int32_t day_offset = 0;  // day index counted from the first day of the search
};

// Longitude of the star minus that of the Sun on the true ecliptic and equinox of date, degrees in
// (-180, 180]; negative when the star is west of the Sun (it rises before it). Both are evaluated
// at jd_tt; the Sun (never the star) is aberrated with the velocity of `earth_eval` when one is
// given. The nutation comes from `cache` when one is given, else from the per-thread ring.
double heliacal_signed_elongation(const IEvaluator& star, const IEvaluator& sun, double jd_ut,
                                  double delta_t, const IEvaluator* earth_eval,
                                  NutationEpochCache* cache);

// Day-by-day search in local mean days of the site, so that each morning window holds the site's
// dawn at any longitude. With s = lon / 360, day0 = floor(jd_start + s + 0.5) - 0.5 is 0h of the
// local mean date of jd_start; day i has the local mean midnight m_i = (i + day0) - s (a UT date),
// the morning window m_i to m_i + 0.5 of find_sun_at_alt, noon_i = m_i + 0.5 (where the elongation
// is taken) and delta_t_i = delta_t + (noon_i - jd_start) * delta_t_rate (seconds per day). At
// longitude 0 these are the days of 0h UT. A day is visible when the Sun reaches -arcus_visionis in
// its morning window, not earlier than jd_start, and the star's geometric altitude then exceeds
// -0.5667 degrees. The rising is the first visible day whose elongation is not >= 0. A star that
// never sets at the site has neither event: when its geometric altitude at lower culmination,
// |lat + dec| - 90 degrees with dec its declination on the true equator of date at noon_0 (the
// epoch of day 0's elongation, the same nutation), exceeds -0.5667 degrees, both searches return
// the not-found record after day 0's elongation.
// std::invalid_argument, before any work: "jd_start must be finite", "latitude must be finite and
// in [-90, 90]", "longitude must be finite and in [-180, 180]", "arcus_visionis must be positive
// and finite", "search_days must be positive". A record with every field zero but its kind when
// nothing is found.
// Kept limit: a day is a candidate only once the star is west of the Sun in ecliptic longitude, so
// a star far from the ecliptic that is seen before its conjunction in longitude is reported late:
// from 34 S, 61-63 days after libswe's swe_heliacal_ut for Canopus, 18-19 days for Sirius. A search
// started while the star is already seen in the morning reports that first morning (Sirius from
// Cairo from 1 October 2026: day 0, 41 degrees up): start from the conjunction.
HeliacalEvent search_heliacal_rising(const IEvaluator& star, const IEvaluator& sun, double jd_start,
                                     double lat, double lon, double arcus_visionis_val,
                                     std::int32_t search_days, double delta_t,
                                     const IEvaluator* earth_eval,
                                     double delta_t_rate_seconds_per_day,
                                     NutationEpochCache* cache);

// The last visible day, as above, among the candidates with elongation < 0 and |elongation| >=
// threshold; the search stops at the first non-candidate day with |elongation| < factor * threshold
// once a day is held. Also refuses "setting_elongation_threshold must be positive and finite" and
// "setting_visibility_factor must be in (0, 1]".
// Kept limit: records are kept only while the star is west of the Sun, so the setting found is the
// last visible morning before the star's opposition, not its last morning visibility: Aldebaran
// from 30 N (arcus visionis 10) is reported on the morning before its opposition, still 9.2-9.3
// degrees up, and is seen on the mornings after it.
HeliacalEvent search_heliacal_setting(const IEvaluator& star, const IEvaluator& sun,
                                      double jd_start, double lat, double lon,
                                      double arcus_visionis_val, std::int32_t search_days,
                                      double delta_t, const IEvaluator* earth_eval,
                                      double setting_elongation_threshold,
                                      double setting_visibility_factor,
                                      double delta_t_rate_seconds_per_day,
                                      NutationEpochCache* cache);

// ---------------------------------------------------------------------------------------------
// Arcus visionis and physical-visibility kernels

// The Sun's depression (degrees) needed for a star of magnitude `mag` to be seen: a base by
// magnitude (5 at -4 and brighter, 6.5, 7.5, 9, 10, 11, 12, 13 at the steps -2, -1, 0, ..., 4, then
// 14.5), plus 0.8 per magnitude of limiting magnitude below 6.5 and 4 per unit of extinction
// coefficient above 0.25; never below 3 (a NaN gives 3).
double arcus_visionis(double mag, double limiting_mag, double extinction_k);

struct DirectExtinctionRow {
    std::vector<double> magnitudes;     // per spectral bin
    std::vector<double> transmissions;  // 10^(-0.4 m) per spectral bin
};

// A table of direct-extinction magnitudes, one row per airmass or sample, spectral_bin_count values
// per row (row r, bin i at r * spectral_bin_count + i).
class PhysicalVisibilityDirectExtinctionKernel {
public:
    // std::invalid_argument "direct-extinction storage must contain complete nonempty rows" for a
    // zero count, empty storage or a partial row; "direct-extinction storage must be finite and
    // nonnegative" for any other value.
    PhysicalVisibilityDirectExtinctionKernel(std::vector<double> storage,
                                             std::size_t spectral_bin_count);

    // Row `low` moved towards row `high` by `fraction`, bin by bin, and its transmissions.
    // std::out_of_range "direct-extinction interpolation bracket is invalid" unless
    // low <= high < rows and fraction is in [0, 1].
    DirectExtinctionRow interpolate(std::size_t low, std::size_t high, double fraction) const;

    std::size_t spectral_bin_count() const { return spectral_bin_count_; }
    std::size_t row_count() const { return storage_.size() / spectral_bin_count_; }

private:
    std::vector<double> storage_;
    std::size_t spectral_bin_count_;
};

struct ResolvedResponseWeights {
    double ratio;                  // resolved scotopic-to-photopic ratio
    std::vector<double> photopic;  // per spectral bin, summing to 1 after the warp
    std::vector<double> scotopic;
};

// The base photopic and scotopic weights of each spectral bin (by its start wavelength, nm) warped
// by the colour correction exp(-0.4 ln 10 m), m the band magnitude interpolated linearly between
// the bracketing band wavelengths (domain [first, last)), normalised by their compensated sums; the
// ratio is the base ratio times the scotopic over the photopic sum. std::invalid_argument for
// mismatched lengths and non-finite or unordered inputs, std::out_of_range "spectral wavelength is
// outside the color-warp domain", std::runtime_error for a non-finite correction or a sum that is
// not positive and finite.
ResolvedResponseWeights physical_visibility_resolve_response_weights(
    std::span<const double> band_wavelength_nm, std::span<const double> band_differential_magnitude,
    std::span<const double> spectral_bin_start_nm, double base_scotopic_to_photopic_ratio,
    std::span<const double> base_photopic, std::span<const double> base_scotopic);

}  // namespace zuvra::native
