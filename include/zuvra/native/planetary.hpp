#pragma once
// Apparent geocentric ecliptic positions and longitude speeds of the Sun, the Moon and the planets
// from the segments of one open SPK kernel: light time, gravitational light deflection by the Sun,
// Jupiter and Saturn, annual aberration, then the caller's rotation to the equator of date and
// the rotation by the obliquity into the ecliptic of date.
//
// Units: epochs are TDB Julian dates; positions km; velocities km/day; angles degrees.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zuvra/native/spk.hpp"
#include "zuvra/native/vec3.hpp"

namespace zuvra::native {

// The chain of segments from the solar-system barycentre to a body; its state is the sum of the
// segments' states in list order.
using SegmentRoute = std::vector<SegmentSpec>;
// Body name -> route, in the order the caller gave them; a name appears once.
class BodyRoutes {
public:
    // Adds the pair unless the name is already present (the first entry given wins).
    void add(std::string name, SegmentRoute route);
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    // The position of `name` among the entries, or npos.
    std::size_t index_of(std::string_view name) const;
    const std::vector<std::pair<std::string, SegmentRoute>>& entries() const { return entries_; }

private:
    std::vector<std::pair<std::string, SegmentRoute>> entries_;
};

// Public route specs, in this order: Sun, Earth-Moon barycentre, Earth about the EMB, Moon about
// the EMB, Mercury system barycentre, Mercury about it, Venus system barycentre, Venus about it,
// Mars, Jupiter, Saturn, Uranus, Neptune, Pluto.
inline constexpr std::size_t PUBLIC_ROUTE_SPEC_COUNT = 14;
inline constexpr int LIGHT_TIME_MAX_PASSES = 3;

struct PlanetaryApparentPosition {
    std::string name;
    double lon_deg = 0.0;                // apparent ecliptic longitude of date, [0, 360)
    double lat_deg = 0.0;                // apparent ecliptic latitude of date, [-90, 90]
    double dist_km = 0.0;                // length of the rotated apparent vector
    double lon_speed_deg_per_day = 0.0;  // longitude speed
    bool retrograde = false;             // lon_speed_deg_per_day < 0
};

struct ApparentCoordinates {
    double lon_deg = 0.0;
    double lat_deg = 0.0;  // 0 in longitude-only mode
    double dist_km = 0.0;  // 0 in longitude-only mode
};

// Geocentric place of each requested body after light time, and what the apparent stage needs.
struct GeometricStage {
    std::vector<std::size_t> body_index;     // per requested body: its row in the body table
    std::vector<Vec3> light_time_corrected;  // D per requested body, km
    std::vector<State6> geometric;           // G per requested body, at t, km and km/day
    Vec3 earth_velocity;                     // km/day, barycentric, at t
    Vec3 sun;                                // geocentric geometric positions of the deflectors
    Vec3 jupiter;
    Vec3 saturn;
};

// Always held by a std::shared_ptr; shares ownership of its kernel handle. Every segment evaluator
// it uses is kept in its memo for its lifetime, so closing or evicting in the handle does not
// affect segments it has already used. Several threads may evaluate at once: the memo mutex is
// held only for a look-up or an insert, never while loading or evaluating.
class NativePlanetaryEvaluator {
public:
    // std::runtime_error "NativePlanetaryEvaluator requires a live NativeSpkKernelHandle" for an
    // empty handle. A closed handle is accepted.
    explicit NativePlanetaryEvaluator(std::shared_ptr<NativeSpkKernelHandle> handle);

    NativePlanetaryEvaluator(const NativePlanetaryEvaluator&) = delete;
    NativePlanetaryEvaluator& operator=(const NativePlanetaryEvaluator&) = delete;

    // One result per name of `bodies`, in order, with the analytic longitude speed from the
    // geometric geocentric state.
    std::vector<PlanetaryApparentPosition> evaluate_all_planets_apparent_geocentric_ecliptic(
        const std::vector<std::string>& bodies, const std::vector<SegmentSpec>& public_specs,
        const BodyRoutes& body_specs, double epoch_tdb, double obliquity_deg,
        const Mat3& rotation_matrix);

    // The same places with the longitude speed as the central difference of the longitudes at
    // two rate epochs, divided by 2 * rate_step_days (short way round).
    std::vector<PlanetaryApparentPosition> evaluate_all_planets_apparent_with_speed(
        const std::vector<std::string>& bodies, const std::vector<SegmentSpec>& public_specs,
        const BodyRoutes& body_specs, double epoch_tdb, double obliquity_deg,
        const Mat3& rotation_matrix, double rate_step_days, double rate_minus_epoch_tdb,
        double rate_minus_obliquity_deg, const Mat3& rate_minus_rotation_matrix,
        double rate_plus_epoch_tdb, double rate_plus_obliquity_deg,
        const Mat3& rate_plus_rotation_matrix);

    // The geometric and apparent stages at one epoch, without the preparation (which the caller
    // has run); lat_deg and dist_km are 0 in longitude-only mode.
    std::vector<ApparentCoordinates> evaluate_apparent_coordinates(
        const std::vector<std::string>& bodies, const std::vector<SegmentSpec>& public_specs,
        const BodyRoutes& body_specs, double epoch, double obliquity_deg,
        const Mat3& rotation_matrix, bool longitude_only);

    // Makes sure the memo holds the evaluator of `spec`; errors of the handle propagate.
    void ensure_segment_evaluator(const SegmentSpec& spec);
    // Sum of the segments' states at the one-part epoch jd.
    State6 route_state(const SegmentRoute& route, double jd);

private:
    // The memo's evaluators of one call's specs, looked up once: entries are never removed while
    // this evaluator lives, so the pointers stay valid for the call.
    struct ResolvedRoutes {
        std::array<const SpkSegmentEvaluator*, PUBLIC_ROUTE_SPEC_COUNT> publics{};
        std::vector<std::vector<const SpkSegmentEvaluator*>> bodies;  // as body_specs.entries()
    };

    void prepare(const std::vector<SegmentSpec>& public_specs, const BodyRoutes& body_specs);
    ResolvedRoutes resolve(const std::vector<SegmentSpec>& public_specs,
                           const BodyRoutes& body_specs);
    GeometricStage geometric_stage(const std::vector<std::string>& bodies,
                                   const BodyRoutes& body_specs, const ResolvedRoutes& routes,
                                   double t) const;

    std::shared_ptr<NativeSpkKernelHandle> handle_;
    std::mutex memo_mutex_;
    std::unordered_map<SegmentSpec, std::shared_ptr<SpkSegmentEvaluator>, SegmentSpecHash> memo_;
};

// Gravitational light deflection of the geocentric direction to a body at geocentric position
// `body` (km) by a deflector at geocentric position `deflector` (km) with Schwarzschild radius
// `mu` (km) and deflection limiter `limiter` (phi^2/2 as in ERFA's eraLd). Returns the deflected
// unit direction, renormalised. IERS Conventions (2010) eq. 7.2 / Klioner (2003) eq. 70.
Vec3 deflect_direction(const Vec3& direction, const Vec3& body, const Vec3& deflector, double mu,
                       double limiter);

}  // namespace zuvra::native
