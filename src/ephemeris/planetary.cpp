/*
 * Computes apparent geocentric ecliptic places of the ten listed bodies from SPK segment
 * evaluators. prepare loads every public and per-body segment into memo_, and resolve then turns
 * specs into raw evaluator pointers; resolve throws unless prepare has loaded every spec first.
 * geometric_stage builds barycentric and geocentric states from the public states at the epoch,
 * then iterates the light time of each requested body along its own route. apparent_places applies
 * deflection, aberration by Earth's velocity and the rotation into the ecliptic of date. Longitude
 * speed comes either from the analytic rate of the geometric state or from a central difference of
 * two longitude-only runs.
 */
#include "zuvra/native/planetary.hpp"

#include <array>
#include <cmath>
#include <stdexcept>

#include "zuvra/native/angle_reduction.hpp"
#include "zuvra/native/constants.hpp"
#include "zuvra/native/coordinates.hpp"
#include "zuvra/native/rotation.hpp"
#include "zuvra/native/text.hpp"

namespace zuvra::native {

namespace {

constexpr double LIGHT_TIME_TOLERANCE_DAYS = 1e-14;
// Vectors shorter than this are treated as zero length and left undeflected.
constexpr double SMALL_LENGTH_KM = 1e-10;
// Cosine limit between the deflector direction and the image. Below it the body lies within about
// 0.026 degrees of the point opposite the deflector, and no deflection is applied.
constexpr double OPPOSITION_THRESHOLD = -0.9999999;
// Squared projected distance below which the analytic longitude rate is reported as 0.
constexpr double POLE_AXIS_THRESHOLD_KM2 = 1e-18;

// The ten bodies and the public summands that make their barycentric states.
struct BodyDefinition {
    std::string_view name;
    // Index into the public states p. A body's barycentric state is p[first], plus p[second] when
    // second is not negative.
    int first;
    int second;  // -1: none
};
// This order fixes the SUN, MOON, JUPITER and SATURN indices below and the results of body_index.
constexpr std::array<BodyDefinition, 10> BODIES{{
    {"Sun", 0, -1},
    {"Moon", 1, 3},
    {"Mercury", 4, 5},
    {"Venus", 6, 7},
    {"Mars", 8, -1},
    {"Jupiter", 9, -1},
    {"Saturn", 10, -1},
    {"Uranus", 11, -1},
    {"Neptune", 12, -1},
    {"Pluto", 13, -1},
}};
constexpr std::size_t SUN = 0;
constexpr std::size_t MOON = 1;
constexpr std::size_t JUPITER = 5;
constexpr std::size_t SATURN = 6;

// Schwarzschild radii 2GM/c^2 (km) and ERFA's suggested deflection limiters (eraAtciqn).
struct Deflector {
    std::size_t body;
    double mu_km;
    double limiter;
};
// The order must match the positions array in deflect: Sun, Jupiter, Saturn.
constexpr std::array<Deflector, 3> DEFLECTORS{{
    {SUN, 2.95325008, 6e-6},
    {JUPITER, 0.00282, 3e-9},
    {SATURN, 0.000838, 3e-10},
}};

// Linear search. An unknown name throws, and the name is passed through valid_utf8 for the
// message.
std::size_t body_index(std::string_view name) {
    for (std::size_t i = 0; i < BODIES.size(); ++i) {
        if (BODIES[i].name == name) {
            return i;
        }
    }
    throw std::runtime_error("admitted evaluator received unsupported body: " + valid_utf8(name));
}

State6 add(const State6& a, const State6& b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z, a.vx + b.vx, a.vy + b.vy, a.vz + b.vz};
}
State6 subtract(const State6& a, const State6& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z, a.vx - b.vx, a.vy - b.vy, a.vz - b.vz};
}
State6 state_of(const PositionVelocity& pv) {
    return {pv.position.x, pv.position.y, pv.position.z,
            pv.velocity.x, pv.velocity.y, pv.velocity.z};
}

// Deflection by the Sun, Jupiter and Saturn; the Sun and the Moon are not deflected, and no body
// is deflected by itself. The length of D is kept.
Vec3 deflect(std::size_t body, const Vec3& d, const GeometricStage& stage) {
    if (body == SUN || body == MOON) {
        return d;
    }
    const double n = d.norm();
    if (n < SMALL_LENGTH_KM) {
        return d;
    }
    // Each deflector acts on the direction already bent by the one before it.
    const std::array<const Vec3*, 3> positions{&stage.sun, &stage.jupiter, &stage.saturn};
    Vec3 u{d.x / n, d.y / n, d.z / n};
    for (std::size_t k = 0; k < DEFLECTORS.size(); ++k) {
        // Skips self-deflection, so Jupiter is bent only by the Sun and Saturn.
        if (DEFLECTORS[k].body == body) {
            continue;
        }
        u = deflect_direction(u, d, *positions[k], DEFLECTORS[k].mu_km, DEFLECTORS[k].limiter);
    }
    return u * n;
}

// Longitude, latitude and distance in the ecliptic of date: M * D, then the frame rotation about
// x by the obliquity.
ApparentCoordinates ecliptic_place(const Vec3& d, double obliquity_deg, const Mat3& m,
                                   bool longitude_only) {
    // y and z are rotated by +eps about x into the ecliptic; with eps 0, q is unchanged and lon is
    // atan2(q.y, q.x).
    const double eps = obliquity_deg * DEG_TO_RAD;
    const double ce = std::cos(eps);
    const double se = std::sin(eps);
    const Vec3 q = Mat3::mul_vec(m, d);
    const double x = q.x;
    const double y = ce * q.y + se * q.z;
    const double z = ce * q.z - se * q.y;
    ApparentCoordinates out;
    out.lon_deg = normalize_degrees(std::atan2(y, x) * RAD_TO_DEG);
    // In longitude-only mode a zero vector is not rejected, and atan2(0, 0) gives longitude 0.
    if (longitude_only) {
        return out;
    }
    const double dist = std::sqrt(x * x + y * y + z * z);
    if (dist == 0.0) {
        throw std::runtime_error(
            "native planetary evaluator received a zero-magnitude equatorial vector");
    }
    double r = z / dist;
    // The negated comparisons also clamp a NaN ratio, which ends up as 1.0.
    if (!(r < 1.0)) {
        r = 1.0;
    }
    if (!(r > -1.0)) {
        r = -1.0;
    }
    out.lat_deg = std::asin(r) * RAD_TO_DEG;
    out.dist_km = dist;
    return out;
}

// d(lon)/dt of the geometric geocentric state in the ecliptic of date (rotation by eps only).
double analytic_longitude_speed(const State6& g, double obliquity_deg) {
    const double eps = obliquity_deg * DEG_TO_RAD;
    // Only y is rotated, since a rotation about x leaves x unchanged and the rate uses just x and
    // ye.
    const double ye = std::sin(eps) * g.z + std::cos(eps) * g.y;
    const double vye = std::sin(eps) * g.vz + std::cos(eps) * g.vy;
    const double r2 = g.x * g.x + ye * ye;
    if (r2 <= POLE_AXIS_THRESHOLD_KM2) {
        return 0.0;
    }
    // d/dt atan2(ye, x) = (x*vye - ye*vx) / (x^2 + ye^2), per time unit of the velocities. For
    // example, x=1, ye=0, vye=1, vx=0 gives 1 rad, about 57.30 degrees.
    return (vye * g.x - ye * g.vx) / r2 * RAD_TO_DEG;
}

// Deflection, aberration by Earth's barycentric velocity and the ecliptic place of each request.
std::vector<ApparentCoordinates> apparent_places(const GeometricStage& stage, double obliquity_deg,
                                                 const Mat3& rotation_matrix, bool longitude_only) {
    std::vector<ApparentCoordinates> out;
    out.reserve(stage.body_index.size());
    // Output follows stage.body_index, which is the order of the requested bodies. Deflection is
    // applied before aberration.
    for (std::size_t k = 0; k < stage.body_index.size(); ++k) {
        const Vec3 deflected = deflect(stage.body_index[k], stage.light_time_corrected[k], stage);
        const Vec3 apparent = apply_aberration_velocity(deflected, stage.earth_velocity);
        out.push_back(ecliptic_place(apparent, obliquity_deg, rotation_matrix, longitude_only));
    }
    return out;
}

}  // namespace

void BodyRoutes::add(std::string name, SegmentRoute route) {
    // Duplicate names are ignored, so the first route added for a name stays.
    if (index_of(name) == npos) {
        entries_.emplace_back(std::move(name), std::move(route));
    }
}

std::size_t BodyRoutes::index_of(std::string_view name) const {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].first == name) {
            return i;
        }
    }
    return npos;
}

Vec3 deflect_direction(const Vec3& u, const Vec3& body, const Vec3& deflector, double mu,
                       double limiter) {
    // l is the observer-to-deflector distance, and deflector positions are observer-relative, as
    // is body.
    const double l = deflector.norm();
    if (l < SMALL_LENGTH_KM) {
        return u;
    }
    const Vec3 towards{deflector.x / l, deflector.y / l, deflector.z / l};
    if (dot(towards, u) < OPPOSITION_THRESHOLD) {
        return u;
    }
    // e: deflector to observer; q: deflector to body. The image moves away from the deflector
    // by (mu / L) (e (u.q) - q (u.e)) / (1 + q.e), the denominator limited as in eraLd.
    const Vec3 e = towards * -1.0;
    const Vec3 to_body = body - deflector;
    const double qn = to_body.norm();
    if (qn < SMALL_LENGTH_KM) {
        return u;
    }
    const Vec3 q = to_body * (1.0 / qn);
    const double qdqpe = dot(q, q + e);
    // qdqpe = q.q + q.e = 1 + q.e. It nears 0 when the body lies straight behind the deflector, so
    // the limiter bounds w. For the Sun at about 1.496e8 km, mu / l is about 1.97e-8 rad before
    // this factor.
    const double w = mu / l / (qdqpe > limiter ? qdqpe : limiter);
    const Vec3 shifted = u + (e * dot(u, q) - q * dot(u, e)) * w;
    const double n = shifted.norm();
    // Renormalised so the result stays a unit vector.
    return {shifted.x / n, shifted.y / n, shifted.z / n};
}

NativePlanetaryEvaluator::NativePlanetaryEvaluator(std::shared_ptr<NativeSpkKernelHandle> handle)
    : handle_(std::move(handle)) {
    if (!handle_) {
        throw std::runtime_error("NativePlanetaryEvaluator requires a live NativeSpkKernelHandle");
    }
}

// Loading runs outside the lock, so handle I/O does not block memo readers. If two threads race on
// one spec, try_emplace keeps the first evaluator and the second is dropped.
void NativePlanetaryEvaluator::ensure_segment_evaluator(const SegmentSpec& spec) {
    {
        std::lock_guard lock(memo_mutex_);
        if (memo_.contains(spec)) {
            return;
        }
    }
    auto evaluator = handle_->load_segment_evaluator(spec.start_i, spec.end_i, spec.data_type);
    std::lock_guard lock(memo_mutex_);
    memo_.try_emplace(spec, std::move(evaluator));
}

State6 NativePlanetaryEvaluator::route_state(const SegmentRoute& route, double jd) {
    // Sums position and velocity over the route's segments. memo_.at throws for any spec that has
    // not been loaded.
    State6 sum;
    for (const SegmentSpec& spec : route) {
        std::shared_ptr<SpkSegmentEvaluator> evaluator;
        {
            std::lock_guard lock(memo_mutex_);
            evaluator = memo_.at(spec);
        }
        sum = add(sum, state_of(evaluator->position_and_velocity(jd, 0.0)));
    }
    return sum;
}

void NativePlanetaryEvaluator::prepare(const std::vector<SegmentSpec>& public_specs,
                                       const BodyRoutes& body_specs) {
    // Public states are addressed by fixed index, up to 13 for Pluto and 1 and 2 for Earth, so the
    // count is checked before loading.
    if (public_specs.size() != PUBLIC_ROUTE_SPEC_COUNT) {
        throw std::runtime_error("admitted planetary evaluator requires 14 public route specs");
    }
    for (const SegmentSpec& spec : public_specs) {
        ensure_segment_evaluator(spec);
    }
    for (const auto& [name, route] : body_specs.entries()) {
        for (const SegmentSpec& spec : route) {
            ensure_segment_evaluator(spec);
        }
    }
}

NativePlanetaryEvaluator::ResolvedRoutes NativePlanetaryEvaluator::resolve(
    const std::vector<SegmentSpec>& public_specs, const BodyRoutes& body_specs) {
    // Raw pointers stay valid while memo_ holds the shared evaluators. resolved.bodies follows
    // body_specs.entries() order, so index_of results index it directly.
    ResolvedRoutes resolved;
    resolved.bodies.reserve(body_specs.entries().size());
    std::lock_guard lock(memo_mutex_);
    for (std::size_t i = 0; i < PUBLIC_ROUTE_SPEC_COUNT; ++i) {
        // memo_.at throws std::out_of_range for any spec that prepare has not loaded.
        resolved.publics[i] = memo_.at(public_specs[i]).get();
    }
    for (const auto& [name, route] : body_specs.entries()) {
        auto& evaluators = resolved.bodies.emplace_back();
        evaluators.reserve(route.size());
        for (const SegmentSpec& spec : route) {
            evaluators.push_back(memo_.at(spec).get());
        }
    }
    return resolved;
}

GeometricStage NativePlanetaryEvaluator::geometric_stage(const std::vector<std::string>& bodies,
                                                         const BodyRoutes& body_specs,
                                                         const ResolvedRoutes& routes,
                                                         double t) const {
    std::array<State6, PUBLIC_ROUTE_SPEC_COUNT> p;
    for (std::size_t i = 0; i < PUBLIC_ROUTE_SPEC_COUNT; ++i) {
        p[i] = state_of(routes.publics[i]->position_and_velocity(t, 0.0));
    }
    // Earth's barycentric state is the sum of public states 1 and 2, and every geocentric state
    // subtracts it.
    const State6 earth = add(p[1], p[2]);
    std::array<State6, BODIES.size()> barycentric;
    std::array<State6, BODIES.size()> geocentric;
    for (std::size_t b = 0; b < BODIES.size(); ++b) {
        // For example, Moon is p[1] + p[3], and Sun is p[0] alone.
        barycentric[b] = BODIES[b].second < 0 ? p[BODIES[b].first]
                                              : add(p[BODIES[b].first], p[BODIES[b].second]);
        geocentric[b] = subtract(barycentric[b], earth);
    }

    const Vec3 earth_position = position_of(earth);
    const std::size_t n = bodies.size();
    std::vector<double> tau(n);
    GeometricStage stage;
    stage.body_index.resize(n);
    stage.light_time_corrected.resize(n);
    stage.geometric.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t b = body_index(bodies[k]);
        stage.body_index[k] = b;
        // The first guess is the instantaneous Earth-to-body vector from the public states. At 1
        // AU, tau is 1.496e8 / 2.590e10 km/day, about 0.005776 days or 499 s.
        stage.light_time_corrected[k] = position_of(barycentric[b]) - earth_position;
        tau[k] = stage.light_time_corrected[k].norm() / SPEED_OF_LIGHT_KM_PER_DAY;
        stage.geometric[k] = geocentric[b];
    }

    // The route of each requested body, looked up as the first pass reaches it: a missing one is
    // reported after the bodies before it have been evaluated at their retarded epochs.
    std::vector<const std::vector<const SpkSegmentEvaluator*>*> route_of(n);
    // Each pass re-evaluates every body's route at t - tau, while Earth stays at its position at
    // t. The loop ends when a whole pass stays within tolerance, or after LIGHT_TIME_MAX_PASSES
    // passes with the last iterate kept. An empty request skips it.
    for (int pass = 0; n > 0 && pass < LIGHT_TIME_MAX_PASSES; ++pass) {
        bool converged = true;
        for (std::size_t k = 0; k < n; ++k) {
            if (pass == 0) {
                const std::size_t entry = body_specs.index_of(bodies[k]);
                if (entry == BodyRoutes::npos) {
                    throw std::runtime_error("missing admitted route specs for body: " + bodies[k]);
                }
                route_of[k] = &routes.bodies[entry];
            }
            Vec3 retarded{0.0, 0.0, 0.0};
            for (const SpkSegmentEvaluator* segment : *route_of[k]) {
                // The route's segment positions are summed to give the body's position at the
                // retarded epoch.
                retarded = retarded + segment->position(t - tau[k], 0.0);
            }
            const Vec3 d = retarded - earth_position;
            const double next_tau = d.norm() / SPEED_OF_LIGHT_KM_PER_DAY;
            if (std::abs(next_tau - tau[k]) >= LIGHT_TIME_TOLERANCE_DAYS) {
                converged = false;
            }
            tau[k] = next_tau;
            stage.light_time_corrected[k] = d;
        }
        if (converged) {
            break;
        }
    }

    stage.earth_velocity = velocity_of(earth);
    // Deflector positions are the geometric geocentric ones at t, not light-time corrected.
    stage.sun = position_of(geocentric[SUN]);
    stage.jupiter = position_of(geocentric[JUPITER]);
    stage.saturn = position_of(geocentric[SATURN]);
    return stage;
}

std::vector<ApparentCoordinates> NativePlanetaryEvaluator::evaluate_apparent_coordinates(
    const std::vector<std::string>& bodies, const std::vector<SegmentSpec>& public_specs,
    const BodyRoutes& body_specs, double epoch, double obliquity_deg, const Mat3& rotation_matrix,
    bool longitude_only) {
    // This path does not call prepare, so it relies on an earlier call having loaded every spec.
    const GeometricStage stage =
        geometric_stage(bodies, body_specs, resolve(public_specs, body_specs), epoch);
    return apparent_places(stage, obliquity_deg, rotation_matrix, longitude_only);
}

std::vector<PlanetaryApparentPosition>
NativePlanetaryEvaluator::evaluate_all_planets_apparent_geocentric_ecliptic(
    const std::vector<std::string>& bodies, const std::vector<SegmentSpec>& public_specs,
    const BodyRoutes& body_specs, double epoch_tdb, double obliquity_deg,
    const Mat3& rotation_matrix) {
    prepare(public_specs, body_specs);
    const GeometricStage stage =
        geometric_stage(bodies, body_specs, resolve(public_specs, body_specs), epoch_tdb);
    const auto places = apparent_places(stage, obliquity_deg, rotation_matrix, false);
    std::vector<PlanetaryApparentPosition> out;
    out.reserve(bodies.size());
    for (std::size_t k = 0; k < bodies.size(); ++k) {
        // The speed is the analytic rate of the unaberrated geometric state. A negative rate sets
        // the final flag.
        const double speed = analytic_longitude_speed(stage.geometric[k], obliquity_deg);
        out.push_back({bodies[k], places[k].lon_deg, places[k].lat_deg, places[k].dist_km, speed,
                       speed < 0.0});
    }
    return out;
}

std::vector<PlanetaryApparentPosition>
NativePlanetaryEvaluator::evaluate_all_planets_apparent_with_speed(
    const std::vector<std::string>& bodies, const std::vector<SegmentSpec>& public_specs,
    const BodyRoutes& body_specs, double epoch_tdb, double obliquity_deg,
    const Mat3& rotation_matrix, double rate_step_days, double rate_minus_epoch_tdb,
    double rate_minus_obliquity_deg, const Mat3& rate_minus_rotation_matrix,
    double rate_plus_epoch_tdb, double rate_plus_obliquity_deg,
    const Mat3& rate_plus_rotation_matrix) {
    prepare(public_specs, body_specs);
    // Routes are resolved once and shared by the centre, minus and plus runs.
    const ResolvedRoutes routes = resolve(public_specs, body_specs);
    const auto run = [&](double epoch, double obliquity, const Mat3& rotation,
                         bool longitude_only) {
        return apparent_places(geometric_stage(bodies, body_specs, routes, epoch), obliquity,
                               rotation, longitude_only);
    };
    const auto centre = run(epoch_tdb, obliquity_deg, rotation_matrix, false);
    const auto minus =
        run(rate_minus_epoch_tdb, rate_minus_obliquity_deg, rate_minus_rotation_matrix, true);
    const auto plus =
        run(rate_plus_epoch_tdb, rate_plus_obliquity_deg, rate_plus_rotation_matrix, true);
    std::vector<PlanetaryApparentPosition> out;
    out.reserve(bodies.size());
    for (std::size_t k = 0; k < bodies.size(); ++k) {
        // Adding 540 and later subtracting 180 carries the difference across the 0/360 seam. For
        // example, plus 1 and minus 359 give 182 and then +2 degrees, so speed is 2 / (2 *
        // rate_step_days).
        const double a = fmod_reduce_degrees(plus[k].lon_deg - minus[k].lon_deg + 540.0);
        const double speed = (a - 180.0) / (2.0 * rate_step_days);
        out.push_back({bodies[k], centre[k].lon_deg, centre[k].lat_deg, centre[k].dist_km, speed,
                       speed < 0.0});
    }
    return out;
}

}  // namespace zuvra::native
