#include <cmath>
#include <stdexcept>

#include "zuvra/native/angle_reduction.hpp"
#include "zuvra/native/cancellation.hpp"
#include "zuvra/native/constants.hpp"
#include "zuvra/native/precession.hpp"
#include "zuvra/native/visibility.hpp"

namespace zuvra::native {

namespace {

// A star is taken as seen above this geometric altitude (degrees): the horizon lowered by the
// standard refraction of 34 arcminutes.
constexpr double MINIMUM_STAR_ALTITUDE = -0.5667;

// Argument checks shared by both searches, in the order callers see them.
void check_search_arguments(double jd_start, double lat, double lon, double arcus_visionis_val,
                            std::int32_t search_days) {
    if (!std::isfinite(jd_start)) {
        throw std::invalid_argument("jd_start must be finite");
    }
    if (!std::isfinite(lat) || lat < -90.0 || lat > 90.0) {
        throw std::invalid_argument("latitude must be finite and in [-90, 90]");
    }
    if (!std::isfinite(lon) || lon < -180.0 || lon > 180.0) {
        throw std::invalid_argument("longitude must be finite and in [-180, 180]");
    }
    if (!std::isfinite(arcus_visionis_val) || !(arcus_visionis_val > 0.0)) {
        throw std::invalid_argument("arcus_visionis must be positive and finite");
    }
    if (search_days < 1) {
        throw std::invalid_argument("search_days must be positive");
    }
}

// One day of a search: its local mean midnight and noon (UT), its delta-t and the elongation at
// its noon.
struct SearchDay {
    double midnight;
    double noon;
    double delta_t;
    double elongation;
};

struct DayVisibility {
    bool visible = false;
    double jd = 0.0;
    double star_altitude = 0.0;
};

class HeliacalDays {
public:
    HeliacalDays(const IEvaluator& star, const IEvaluator& sun, double jd_start, double lat,
                 double lon, double arcus_visionis_val, double delta_t,
                 const IEvaluator* earth_eval, double delta_t_rate, NutationEpochCache* cache)
        : star_(star),
          sun_(sun),
          jd_start_(jd_start),
          lat_(lat),
          lon_(lon),
          arcus_visionis_(arcus_visionis_val),
          delta_t_(delta_t),
          earth_eval_(earth_eval),
          delta_t_rate_(delta_t_rate),
          cache_(cache),
          day_shift_(lon / 360.0),
          day0_(std::floor(jd_start + day_shift_ + 0.5) - 0.5) {}

    // Days are counted in local mean time, so that each morning window (local mean midnight to
    // local mean noon) holds the morning twilight of the site at any longitude.
    SearchDay day(std::int32_t i) const {
        const double midnight = (static_cast<double>(i) + day0_) - day_shift_;
        const double noon = midnight + 0.5;
        const double delta_t = (noon - jd_start_) * delta_t_rate_ + delta_t_;
        return {midnight, noon, delta_t,
                heliacal_signed_elongation(star_, sun_, noon, delta_t, earth_eval_, cache_)};
    }

    // Whether the star stays above the minimum altitude all day at the site, judged at the noon of
    // day d from the star's true declination of date: at lower culmination (hour angle 180
    // degrees) sin alt = sin phi sin delta - cos phi cos delta = -cos(phi + delta), so the
    // geometric altitude there is |phi + delta| - 90 degrees. The star is asked at the epoch of
    // that day's elongation, and the nutation comes the same way, so nothing new is cached.
    bool never_sets(const SearchDay& d) const {
        const double jd_tt = d.delta_t / SECONDS_PER_DAY + d.noon;
        const State6 state = star_.evaluate(jd_tt);
        const NutationAngles nutation = cache_ != nullptr ? cache_->get(jd_tt)
                                                          : nutation_2000r06(jd_tt);
        const double dec = true_declination_of_date(position_of(state), jd_tt, nutation);
        return std::fabs(lat_ + dec) - 90.0 > MINIMUM_STAR_ALTITUDE;
    }

    // The Sun at -arcus_visionis in the morning window, not before jd_start, with the star above
    // the minimum altitude then.
    DayVisibility morning(const SearchDay& d) const {
        const SunAltitudeCrossing crossing = find_sun_at_alt(
            sun_, d.midnight, lat_, lon_, -arcus_visionis_, true, d.delta_t, earth_eval_);
        if (!crossing.found || crossing.jd < jd_start_) {
            return {};
        }
        const double star_alt = target_topocentric_altitude(star_, crossing.jd, lat_, lon_, 1013.25,
                                                            10.0, false, d.delta_t, nullptr);
        if (!(star_alt > MINIMUM_STAR_ALTITUDE)) {
            return {};
        }
        return {true, crossing.jd, star_alt};
    }

    HeliacalEvent event(const char* kind, const SearchDay& d, const DayVisibility& seen,
                        std::int32_t i) const {
        return {kind, seen.jd, true, arcus_visionis_, d.elongation, seen.star_altitude, i};
    }

private:
    const IEvaluator& star_;
    const IEvaluator& sun_;
    double jd_start_;
    double lat_;
    double lon_;
    double arcus_visionis_;
    double delta_t_;
    const IEvaluator* earth_eval_;
    double delta_t_rate_;
    NutationEpochCache* cache_;
    double day_shift_;  // east longitude in days: local mean time minus UT
    double day0_;       // 0h of the local mean date of jd_start, counted as UT
};

HeliacalEvent not_found(const char* kind) {
    HeliacalEvent event;
    event.event_kind = kind;
    return event;
}

}  // namespace

double heliacal_signed_elongation(const IEvaluator& star, const IEvaluator& sun, double jd_ut,
                                  double delta_t, const IEvaluator* earth_eval,
                                  NutationEpochCache* cache) {
    const double jd_tt = delta_t / SECONDS_PER_DAY + jd_ut;
    const State6 star_state = star.evaluate(jd_tt);
    const State6 sun_state = sun.evaluate(jd_tt);
    const Vec3 star_position{star_state.x, star_state.y, star_state.z};
    Vec3 sun_position{sun_state.x, sun_state.y, sun_state.z};
    if (earth_eval != nullptr) {
        sun_position = apply_aberration_from_evaluator(sun_position, *earth_eval, jd_tt);
    }
    const NutationAngles nutation = cache != nullptr ? cache->get(jd_tt) : nutation_2000r06(jd_tt);
    const double ls = true_ecliptic_longitude_of_date(star_position, jd_tt, nutation);
    const double lsun = true_ecliptic_longitude_of_date(sun_position, jd_tt, nutation);
    const double d = ls - lsun;
    const double e = floor_reduce_degrees(d);
    return e > 180.0 ? e - 360.0 : e;
}

HeliacalEvent search_heliacal_rising(const IEvaluator& star, const IEvaluator& sun, double jd_start,
                                     double lat, double lon, double arcus_visionis_val,
                                     std::int32_t search_days, double delta_t,
                                     const IEvaluator* earth_eval,
                                     double delta_t_rate_seconds_per_day,
                                     NutationEpochCache* cache) {
    constexpr const char* KIND = "heliacal_rising";
    check_search_arguments(jd_start, lat, lon, arcus_visionis_val, search_days);
    const HeliacalDays days(star, sun, jd_start, lat, lon, arcus_visionis_val, delta_t, earth_eval,
                            delta_t_rate_seconds_per_day, cache);
    for (std::int32_t i = 0; i < search_days; ++i) {
        poll_cancellation();
        const SearchDay d = days.day(i);
        if (i == 0 && days.never_sets(d)) {
            return not_found(KIND);  // never out of sight, so never first seen
        }
        if (d.elongation >= 0.0) {  // east of the Sun (a NaN elongation stays a candidate)
            continue;
        }
        const DayVisibility seen = days.morning(d);
        if (seen.visible) {
            return days.event(KIND, d, seen, i);
        }
    }
    return not_found(KIND);
}

HeliacalEvent search_heliacal_setting(const IEvaluator& star, const IEvaluator& sun,
                                      double jd_start, double lat, double lon,
                                      double arcus_visionis_val, std::int32_t search_days,
                                      double delta_t, const IEvaluator* earth_eval,
                                      double setting_elongation_threshold,
                                      double setting_visibility_factor,
                                      double delta_t_rate_seconds_per_day,
                                      NutationEpochCache* cache) {
    constexpr const char* KIND = "heliacal_setting";
    check_search_arguments(jd_start, lat, lon, arcus_visionis_val, search_days);
    if (!std::isfinite(setting_elongation_threshold) || !(setting_elongation_threshold > 0.0)) {
        throw std::invalid_argument("setting_elongation_threshold must be positive and finite");
    }
    if (!std::isfinite(setting_visibility_factor) || !(setting_visibility_factor > 0.0) ||
        setting_visibility_factor > 1.0) {
        throw std::invalid_argument("setting_visibility_factor must be in (0, 1]");
    }
    const HeliacalDays days(star, sun, jd_start, lat, lon, arcus_visionis_val, delta_t, earth_eval,
                            delta_t_rate_seconds_per_day, cache);
    const double stop_below = setting_visibility_factor * setting_elongation_threshold;
    bool held = false;
    HeliacalEvent last = not_found(KIND);
    for (std::int32_t i = 0; i < search_days; ++i) {
        poll_cancellation();
        const SearchDay d = days.day(i);
        if (i == 0 && days.never_sets(d)) {
            return not_found(KIND);  // never out of sight, so never last seen
        }
        const bool candidate = d.elongation < 0.0 &&
                               std::fabs(d.elongation) >= setting_elongation_threshold;
        if (!candidate) {
            // Once the star has been seen, an approach this close to the Sun ends the apparition.
            if (held && std::fabs(d.elongation) < stop_below) {
                return last;
            }
            continue;
        }
        const DayVisibility seen = days.morning(d);
        if (seen.visible) {
            last = days.event(KIND, d, seen, i);
            held = true;
        }
    }
    return last;
}

}  // namespace zuvra::native
