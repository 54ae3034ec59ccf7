#include "zuvra/native/penumbral.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <tuple>

#include "zuvra/native/cancellation.hpp"
#include "zuvra/native/constants.hpp"
#include "zuvra/native/int32_conversion.hpp"

namespace zuvra::native {

namespace {

// The azimuth grids step by one degree.
constexpr double ONE_DEGREE_RAD = DEG_TO_RAD;
// Values of the envelope objective (km) within this of zero count as roots.
constexpr double ROOT_VALUE_TOL = 1e-12;
// Cells are not subdivided below 1e-4 degree, nor deeper than 24 levels.
constexpr double LEAST_CELL_WIDTH_RAD = 1.7453292519943296e-6;
constexpr int SUBDIVISION_DEPTH_LIMIT = 24;
// The extremum and root searches here are golden-section and bisection with fixed step counts, not
// Brent's methods (brent_minimize, brent_root in roots.hpp): the envelope objective is costly and
// memoised per search, and a fixed count bounds its evaluations (and so the memo) for every row,
// where Brent's count varies with the function's shape and its tolerance test; the fixed sequence
// of steps also fixes each result's bits.
constexpr int BISECTION_EVALUATIONS = 56;
constexpr int GOLDEN_STEPS = 56;

Vec3 row_vec3(const double* values) { return {values[0], values[1], values[2]}; }

bool all_finite(const double* values, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(values[i])) {
            return false;
        }
    }
    return true;
}

// The golden ratio conjugate (sqrt(5) - 1) / 2.
double golden_ratio() { return (std::sqrt(5.0) - 1.0) * 0.5; }

// The same row re-expressed about the point of its axis nearest the Earth's centre, at axial
// coordinate s = -(plane_point . axis): plane point + s axis, cone_c0 + cone_c1 s and, with a
// basis, axis_projection - s. The cone, its generators and their Earth points are unchanged; what
// changes is the scale of the line/ellipsoid quadratic, whose qb^2 and qa qc grow with the square
// of the plane point's distance from the Earth and round with it (about 1e-5 km^2 with the plane
// point at the Moon, above the -1e-6 no-hit threshold, where a limb generator then misses). About
// the nearest point they stay near an Earth radius squared, whatever point the caller chose.
// Each moved term is one fused multiply-add, rounded once: the moved plane point is off the axis
// by a unit in the last place of its own (Earth-sized) coordinates, not of the caller's distance
// (the rounding of s itself only slides the point along the axis, and c0 and axis_projection
// follow the same s).
template <std::size_t N>
std::array<double, N> about_nearest_axis_point(const std::array<double, N>& row) {
    static_assert(N == std::tuple_size_v<ShadowRow> || N == std::tuple_size_v<ShadowRowWithBasis>);
    const double s = -dot(row_vec3(&row[0]), row_vec3(&row[3]));
    std::array<double, N> out = row;
    for (std::size_t i = 0; i < 3; ++i) {
        out[i] = std::fma(s, row[3 + i], row[i]);
    }
    out[6] = std::fma(row[7], s, row[6]);
    if constexpr (N == std::tuple_size_v<ShadowRowWithBasis>) {
        out[8] = row[8] - s;
    }
    return out;
}

// The generator of a cone row at azimuth theta (already wrapped): the line P + t D whose parameter
// t is the axial coordinate, since w is orthogonal to the unit axis.
struct Generator {
    Vec3 point;
    Vec3 direction;
};

Generator cone_generator(const ShadowRowWithBasis& row, double theta) {
    const Vec3 u = row_vec3(&row[9]);
    const Vec3 v = row_vec3(&row[12]);
    const Vec3 w = std::cos(theta) * u + std::sin(theta) * v;
    return {row_vec3(&row[0]) + row[6] * w, row_vec3(&row[3]) + row[7] * w};
}

// The coefficients of qa t^2 + 2 qb t + qc = 0 for the line against the ellipsoid, and the
// normalised discriminant (qb^2 - qa qc) / qa^2, its numerator one fused multiply-add on the
// rounded qb^2.
struct EllipsoidQuadratic {
    double qa;
    double qb;
    double disc;
};

EllipsoidQuadratic ellipsoid_quadratic(const Vec3& p, const Vec3& d) {
    const double qa = (d.x * d.x + d.y * d.y) / WGS84_EQUATORIAL_RADIUS_SQUARED_KM2 +
                      d.z * d.z / WGS84_POLAR_RADIUS_SQUARED_KM2;
    if (qa <= 0.0 || !std::isfinite(qa)) {
        throw PenumbralGeometryError("ellipsoid-intersection line has no finite direction");
    }
    const double qb = (p.x * d.x + p.y * d.y) / WGS84_EQUATORIAL_RADIUS_SQUARED_KM2 +
                      p.z * d.z / WGS84_POLAR_RADIUS_SQUARED_KM2;
    const double qc = (p.x * p.x + p.y * p.y) / WGS84_EQUATORIAL_RADIUS_SQUARED_KM2 +
                      p.z * p.z / WGS84_POLAR_RADIUS_SQUARED_KM2 - 1.0;
    const double disc = std::fma(-qa, qc, qb * qb) / (qa * qa);
    return {qa, qb, disc};
}

// Discriminants below this (km^2 / |D|^2) are a miss; above it a near-tangent line counts as a
// touch and its roots use the discriminant clamped at zero.
constexpr double NO_HIT_DISCRIMINANT = -1e-6;

[[noreturn]] void throw_too_close_to_moon() {
    throw PenumbralGeometryError(
        "penumbral generator has no physical Earth intersection beyond the Moon");
}

// Geodetic latitude of a point on the ellipsoid from its surface normal, and its longitude in
// [-180, 180) (0 on the polar axis), in degrees.
double geodetic_latitude_deg(const Vec3& x) {
    return std::atan2(x.z / WGS84_POLAR_RADIUS_SQUARED_KM2,
                      std::hypot(x.x, x.y) / WGS84_EQUATORIAL_RADIUS_SQUARED_KM2) *
           RAD_TO_DEG;
}

double longitude_deg(const Vec3& x) {
    if (std::hypot(x.x, x.y) == 0.0) {
        return 0.0;
    }
    return fmod_reduce_degrees(std::atan2(x.y, x.x) * RAD_TO_DEG + 180.0) - 180.0;
}

// The clearance difference of the envelope search: how much deeper the Earth point of the
// generator at theta lies in the earlier cone than in the later one (km). The point is the nearer
// Earth intersection beyond the Moon, or the chord midpoint when no intersection lies beyond it.
double envelope_clearance_difference(const ShadowRowWithBasis& row, const ShadowRow& before,
                                     const ShadowRow& after, double theta) {
    const double t = fmod_reduce_radians(theta);
    const Generator g = cone_generator(row, t);
    const EllipsoidIntersection hit = line_wgs84_intersection(g.point, g.direction);
    const double moon = row[8];
    Vec3 earth_point;
    std::optional<double> w;
    if (hit.hit) {
        if (hit.t_near >= moon) {
            w = hit.t_near;
        } else if (hit.t_far >= moon) {
            w = hit.t_far;
        }
    }
    if (w) {
        if (*w - moon <= PENUMBRAL_MOON_RADIUS_KM) {
            throw_too_close_to_moon();
        }
        earth_point = g.point + *w * g.direction;
    } else {
        const auto midpoint = penumbral_generator_intersection(row, t, true);
        if (!midpoint) {
            throw PenumbralGeometryError("penumbral envelope root escaped its cone arc");
        }
        earth_point = midpoint->xyz_itrf_km;
    }
    return penumbral_site_clearance_at_point(before, earth_point) -
           penumbral_site_clearance_at_point(after, earth_point);
}

// Golden-section search for a minimum of g on [lo, hi], 56 steps; returns the final midpoint.
// A NaN comparison keeps the upper part of the bracket.
template <class G>
double golden_minimum(G&& g, double lo, double hi) {
    const double r = golden_ratio();
    double x1 = hi - r * (hi - lo);
    double x2 = (hi - lo) * r + lo;
    double g1 = g(x1);
    double g2 = g(x2);
    for (int step = 0; step < GOLDEN_STEPS; ++step) {
        if (g2 >= g1) {
            hi = x2;
            x2 = x1;
            g2 = g1;
            x1 = hi - r * (hi - lo);
            g1 = g(x1);
        } else {
            lo = x1;
            x1 = x2;
            g1 = g2;
            x2 = (hi - lo) * r + lo;
            g2 = g(x2);
        }
    }
    return (hi + lo) * 0.5;
}

// Before and after rows that differ by no more than rounding cannot separate an envelope: their
// clearance difference is rounding noise at every azimuth, and its "roots" spread over the whole
// arc. The bound, with u = eps / 2 and the rows' magnitudes as given (plane point P, cone terms
// c0, c1): a row as given is rounded by up to u |P| in its plane point, u |c0| and u per axis
// component (1.8 u L at an Earth point, L below); its re-expression about the nearest axis point
// adds u |P'| and u |c0'| at the moved magnitudes (|P'| <= |P|, |c0'| <= |c0| + |c1| |P|); one
// clearance at an Earth point X (|X| <= a, the WGS-84 equatorial radius, so |X - P'| <= L =
// a + |P'|) rounds by about 11 u L + 3 u |c0'|. Over two rows and the two clearances of the
// difference this stays below 15 eps S, where S = a + max over the two rows of
// |P| (1 + |c1|) + |c0|; rows whose cones differ by at most 16 eps S are refused (5e-11 km for
// rows about the nearest point, 1.4e-9 km for rows given at the Moon). The cones are compared
// about their nearest axis points by a first-order bound of how far the difference moves a
// clearance at an Earth point: the offset of the plane points across the axis, the change of
// radius at one axial coordinate (sliding a plane point along its axis with c0 following is no
// change), and the turn of the axis and the change of slope over the lever L. Real cones 1e-6 s
// either side of an epoch differ by about 4e-6 km.
double rounding_scale_of_row(const ShadowRow& row) {
    return row_vec3(&row[0]).norm() * (1.0 + std::abs(row[7])) + std::abs(row[6]);
}

bool rows_differ_beyond_rounding(const ShadowRow& before, const ShadowRow& after,
                                 const ShadowRow& before_nearest, const ShadowRow& after_nearest) {
    const double scale = WGS84_A_KM +
                         std::max(rounding_scale_of_row(before), rounding_scale_of_row(after));
    const double allowed = 16.0 * std::numeric_limits<double>::epsilon() * scale;
    const Vec3 axis = row_vec3(&before_nearest[3]);
    const Vec3 offset = row_vec3(&after_nearest[0]) - row_vec3(&before_nearest[0]);
    const double along = dot(offset, axis);
    const double across = (offset - along * axis).norm();
    const double slope = before_nearest[7];
    const double radius = std::abs(after_nearest[6] - before_nearest[6] - slope * along);
    const double lever = WGS84_A_KM + std::max(row_vec3(&before_nearest[0]).norm(),
                                               row_vec3(&after_nearest[0]).norm());
    const double turn = (row_vec3(&after_nearest[3]) - axis).norm();
    const double difference =
        across + radius +
        lever * ((1.0 + std::abs(slope)) * turn + std::abs(after_nearest[7] - slope));
    return difference > allowed;
}

}  // namespace

void validate_shadow_row(const ShadowRow& row) {
    if (!all_finite(&row[0], 3)) {
        throw std::invalid_argument("penumbral shadow plane point must be finite");
    }
    double sum = 0.0;
    for (int i = 3; i < 6; ++i) {
        if (!std::isfinite(row[i])) {
            throw std::invalid_argument("penumbral shadow axis must be finite");
        }
        sum += row[i] * row[i];
    }
    if (!std::isfinite(sum) || std::abs(sum - 1.0) > 1e-12) {
        throw std::invalid_argument("penumbral shadow axis must be unit length");
    }
    if (!std::isfinite(row[6]) || !std::isfinite(row[7])) {
        throw std::invalid_argument("penumbral shadow cone terms must be finite");
    }
}

void validate_shadow_row_with_basis(const ShadowRowWithBasis& row) {
    ShadowRow head;
    std::copy_n(row.begin(), head.size(), head.begin());
    validate_shadow_row(head);
    if (!std::isfinite(row[8])) {
        throw std::invalid_argument("penumbral shadow axis projection must be finite");
    }
    const Vec3 axis = row_vec3(&row[3]);
    for (const std::size_t first : {std::size_t{9}, std::size_t{12}}) {
        if (!all_finite(&row[first], 3)) {
            throw std::invalid_argument("penumbral shadow basis must be finite");
        }
        const Vec3 b = row_vec3(&row[first]);
        if (std::abs(dot(b, b) - 1.0) > 1e-12) {
            throw std::invalid_argument("penumbral shadow basis must be unit length");
        }
        if (std::abs(dot(b, axis)) > 1e-12) {
            throw std::invalid_argument("penumbral shadow basis must be axis-orthogonal");
        }
    }
    if (std::abs(dot(row_vec3(&row[9]), row_vec3(&row[12]))) > 1e-12) {
        throw std::invalid_argument("penumbral shadow basis must be orthogonal");
    }
}

double penumbral_site_clearance_at_point(const ShadowRow& row, const Vec3& site) {
    const Vec3 axis = row_vec3(&row[3]);
    const Vec3 d = site - row_vec3(&row[0]);
    const double h = dot(axis, d);
    const double rho = (d - h * axis).norm();
    return h * row[7] + row[6] - rho;
}

double penumbral_site_clearance(const ShadowRow& row, double x, double y, double z) {
    return penumbral_site_clearance_at_point(row, Vec3{x, y, z});
}

PenumbralClearanceScanner::PenumbralClearanceScanner(std::vector<double> epochs,
                                                     std::vector<ShadowRow> shadow_rows)
    : shadow_rows_(std::move(shadow_rows)), epochs_(std::move(epochs)) {
    if (epochs_.size() < 3 || epochs_.size() != shadow_rows_.size()) {
        throw std::invalid_argument(
            "penumbral clearance scanner requires at least three paired epochs and shadows");
    }
    CancellationPoller polls;
    for (std::size_t i = 0; i < epochs_.size(); ++i) {
        polls.poll();
        if (!std::isfinite(epochs_[i])) {
            throw std::invalid_argument("penumbral clearance epochs must be finite");
        }
        if (i > 0 && !(epochs_[i] > epochs_[i - 1])) {
            throw std::invalid_argument("penumbral clearance epochs must be strictly increasing");
        }
        validate_shadow_row(shadow_rows_[i]);
    }
}

PenumbralClearanceScan PenumbralClearanceScanner::scan(const Vec3& site, double witness_epoch,
                                                       const ShadowRow& witness_shadow_row) const {
    if (!std::isfinite(site.x) || !std::isfinite(site.y) || !std::isfinite(site.z)) {
        throw std::invalid_argument("penumbral clearance site must be finite");
    }
    if (!std::isfinite(witness_epoch)) {
        throw std::invalid_argument("penumbral clearance witness epoch must be finite");
    }
    if (witness_epoch < epochs_.front() || witness_epoch > epochs_.back()) {
        throw std::invalid_argument(
            "penumbral clearance witness epoch must lie inside the scanner interval");
    }
    validate_shadow_row(witness_shadow_row);

    // The epochs are strictly increasing, so the witness goes in at its place in time (where a
    // stable sort would put it) and the scan stays linear. An equal epoch keeps its own row.
    const std::size_t n = epochs_.size();
    const std::size_t place = static_cast<std::size_t>(
        std::lower_bound(epochs_.begin(), epochs_.end(), witness_epoch) - epochs_.begin());
    const bool witness_sampled = !(place < n && epochs_[place] == witness_epoch);
    std::vector<double> times;
    std::vector<double> clearances;
    times.reserve(n + 1);
    clearances.reserve(n + 1);
    CancellationPoller polls;
    for (std::size_t i = 0; i <= n; ++i) {
        polls.poll();
        if (witness_sampled && i == place) {
            times.push_back(witness_epoch);
            clearances.push_back(penumbral_site_clearance_at_point(witness_shadow_row, site));
        }
        if (i < n) {
            times.push_back(epochs_[i]);
            clearances.push_back(penumbral_site_clearance_at_point(shadow_rows_[i], site));
        }
    }

    PenumbralClearanceScan result{-std::numeric_limits<double>::infinity(), {}};
    for (const double c : clearances) {
        if (c > result.sampled_maximum) {
            result.sampled_maximum = c;
        }
    }
    for (std::size_t i = 1; i + 1 < clearances.size(); ++i) {
        polls.poll();  // a plateau appends a bracket at every sample
        // Not less than either neighbour: a plateau gives a triple per sample, NaN gives one.
        if (!(clearances[i] < clearances[i - 1]) && !(clearances[i] < clearances[i + 1])) {
            result.local_maximum_brackets.push_back({times[i - 1], times[i], times[i + 1]});
        }
    }
    return result;
}

EllipsoidIntersection line_wgs84_intersection(const Vec3& point, const Vec3& direction) {
    const EllipsoidQuadratic q = ellipsoid_quadratic(point, direction);
    EllipsoidIntersection out{q.disc, q.qa, q.qb, 0.0, 0.0, false};
    if (q.disc < NO_HIT_DISCRIMINANT) {
        return out;
    }
    const double s = std::sqrt(std::max(q.disc, 0.0));
    const double mid = -q.qb / q.qa;
    out.t_near = mid - s;
    out.t_far = mid + s;
    out.hit = true;
    return out;
}

double penumbral_signed_half_chord_sq(const ShadowRowWithBasis& row, double theta) {
    const Generator g = cone_generator(row, fmod_reduce_radians(theta));
    const EllipsoidQuadratic q = ellipsoid_quadratic(g.point, g.direction);
    return q.disc * dot(g.direction, g.direction);
}

std::optional<PenumbralEnvelopeCandidate> penumbral_generator_intersection(
    const ShadowRowWithBasis& row, double theta, bool any_root) {
    const double t = fmod_reduce_radians(theta);
    const Generator g = cone_generator(row, t);
    const EllipsoidQuadratic q = ellipsoid_quadratic(g.point, g.direction);
    if (q.disc < NO_HIT_DISCRIMINANT) {
        return std::nullopt;
    }
    const double s = std::sqrt(std::max(q.disc, 0.0));
    double u = -q.qb / q.qa;
    const double moon = row[8];
    if (!any_root) {
        if (u - s >= moon) {
            u = u - s;
        } else {
            u = u + s;
            if (u < moon) {
                return std::nullopt;
            }
        }
    }
    if (moon > u) {
        return std::nullopt;
    }
    if (u - moon <= PENUMBRAL_MOON_RADIUS_KM) {
        throw_too_close_to_moon();
    }
    const Vec3 x = g.point + u * g.direction;
    return PenumbralEnvelopeCandidate{t, x, geodetic_latitude_deg(x), longitude_deg(x),
                                      q.disc * dot(g.direction, g.direction)};
}

std::pair<double, double> penumbral_azimuth_extremum(const ShadowRowWithBasis& row, bool maximise) {
    int best = 0;
    double best_value = 0.0;
    for (int k = 0; k < 360; ++k) {
        const double value = penumbral_signed_half_chord_sq(row, k * ONE_DEGREE_RAD);
        if (!std::isfinite(value)) {
            throw PenumbralGeometryError("penumbral azimuth objective must remain finite");
        }
        if (k == 0 || (maximise ? value > best_value : value < best_value)) {
            best = k;
            best_value = value;
        }
    }
    const double sign = maximise ? -1.0 : 1.0;
    const double azimuth = fmod_reduce_radians(golden_minimum(
        [&](double theta) { return sign * penumbral_signed_half_chord_sq(row, theta); },
        (best - 1) * ONE_DEGREE_RAD, (best + 1) * ONE_DEGREE_RAD));
    return {azimuth, penumbral_signed_half_chord_sq(row, azimuth)};
}

double penumbral_limb_endpoint(const ShadowRowWithBasis& row, double maximum_azimuth,
                               double direction) {
    const double m = maximum_azimuth;
    const auto chord = [&](double theta) { return penumbral_signed_half_chord_sq(row, theta); };
    std::optional<double> beyond;
    for (int i = 1; i <= 360; ++i) {
        const double a = m + i * direction * ONE_DEGREE_RAD;
        if (chord(a) <= 0.0) {
            beyond = a;
            break;
        }
    }
    if (!beyond) {
        throw PenumbralGeometryError("partial penumbral cone arc has no limb endpoint");
    }
    double c = direction < 0.0 ? *beyond : m;
    double e = direction < 0.0 ? m : *beyond;
    double f = chord(c);
    const double l = chord(e);
    double root;
    if (f == 0.0) {
        root = fmod_reduce_radians(c);
    } else if (l == 0.0) {
        root = fmod_reduce_radians(e);
    } else if (l * f > 0.0) {
        throw PenumbralGeometryError("periodic azimuth root requires a sign-changing bracket");
    } else {
        for (int j = 0;; ++j) {
            const double mid = (c + e) * 0.5;
            if (j > 51) {
                root = fmod_reduce_radians(mid);
                break;
            }
            const double r = chord(mid);
            if (r * f <= 0.0) {
                e = mid;
            } else {
                c = mid;
                f = r;
            }
            if (r == 0.0) {
                root = fmod_reduce_radians(mid);
                break;
            }
        }
    }
    // The root as a signed offset from m in [-pi, pi), then moved to the side of m searched.
    double o = fmod_reduce_radians(root - m + PI) - PI;
    if (direction < 0.0 && o > 0.0) {
        o -= TWO_PI;
    } else if (direction > 0.0 && o < 0.0) {
        o += TWO_PI;
    }
    return m + o;
}

namespace {

// The lawful interval of a row already about its nearest axis point.
PenumbralAzimuthInterval lawful_interval_about_nearest_point(const ShadowRowWithBasis& row) {
    const auto [m, vmax] = penumbral_azimuth_extremum(row, true);
    const auto [n, vmin] = penumbral_azimuth_extremum(row, false);
    (void)n;
    if (vmax <= 0.0) {
        throw PenumbralGeometryError("penumbral cone has no strict WGS-84 intersection");
    }
    if (vmin >= 0.0) {
        return {m, m + TWO_PI, 1.0};
    }
    const double start = penumbral_limb_endpoint(row, m, -1.0);
    const double end = penumbral_limb_endpoint(row, m, 1.0);
    if (start < m && m < end) {
        return {start, end, 0.0};
    }
    throw PenumbralGeometryError("lawful penumbral arc does not contain its maximum");
}

// The envelope search of rows already about their nearest axis points.
AzimuthRootSearch envelope_search_about_nearest_points(const ShadowRowWithBasis& row,
                                                       const ShadowRow& before,
                                                       const ShadowRow& after) {
    AzimuthRootSearch search;
    search.objective = [row, before, after](double theta) {
        return envelope_clearance_difference(row, before, after, theta);
    };
    return search;
}

}  // namespace

PenumbralAzimuthInterval penumbral_lawful_azimuth_interval(const ShadowRowWithBasis& row) {
    return lawful_interval_about_nearest_point(about_nearest_axis_point(row));
}

double penumbral_envelope_objective(AzimuthRootSearch& search, double theta) {
    const double key = std::nearbyint(theta * 1e15) / 1e15;
    if (const auto found = search.memo.find(key); found != search.memo.end()) {
        return found->second;
    }
    ++search.evaluations;
    const double value = search.objective(theta);
    if (!std::isfinite(value)) {
        throw PenumbralGeometryError("azimuth root objective must remain finite");
    }
    search.memo.emplace(key, value);
    return value;
}

double azimuth_root_bisection(AzimuthRootSearch& search, double a, double b, double fa, double fb) {
    if (std::abs(fa) <= ROOT_VALUE_TOL) {
        return a;
    }
    if (std::abs(fb) <= ROOT_VALUE_TOL) {
        return b;
    }
    if (fa * fb > 0.0) {
        throw PenumbralGeometryError("azimuth root bisection lost its sign bracket");
    }
    for (int evaluations = 0;; ++evaluations) {
        const double mid = (a + b) * 0.5;
        if (evaluations == BISECTION_EVALUATIONS) {
            return mid;
        }
        const double fm = penumbral_envelope_objective(search, mid);
        if (fm * fa <= 0.0) {
            b = mid;
        } else {
            a = mid;
            fa = fm;
        }
        if (std::abs(fm) <= ROOT_VALUE_TOL) {
            return mid;
        }
    }
}

void subdivide_azimuth_root_interval(AzimuthRootSearch& search, double a, double b, double fa,
                                     double fb, int depth) {
    const double mid = (a + b) * 0.5;
    const double fm = penumbral_envelope_objective(search, mid);
    const bool left = fm * fa < 0.0;
    const bool right = fm * fb < 0.0;
    const bool near = std::abs(fa) <= ROOT_VALUE_TOL || std::abs(fm) <= ROOT_VALUE_TOL ||
                      std::abs(fb) <= ROOT_VALUE_TOL;
    // A midpoint strictly outside the range of its ends hides an extremum; an exactly flat side
    // does not, so a constant objective is not split down to the width limit.
    const bool outside = (fb - fm) * (fm - fa) < 0.0;
    const bool dipped = std::abs(fm) <= 0.8 * std::min(std::abs(fa), std::abs(fb));
    // A cell that is zero to within the tolerance at both ends and the middle is a leaf: its
    // points are roots already, and splitting it would only list more points of the same plateau
    // (an identically zero difference would otherwise be split everywhere to the width limit).
    const bool zero_plateau = std::abs(fa) <= ROOT_VALUE_TOL && std::abs(fm) <= ROOT_VALUE_TOL &&
                              std::abs(fb) <= ROOT_VALUE_TOL;
    const bool suspicious = !zero_plateau && (left || right || near || outside || dipped);
    if (suspicious && b - a > LEAST_CELL_WIDTH_RAD && depth < SUBDIVISION_DEPTH_LIMIT) {
        subdivide_azimuth_root_interval(search, a, mid, fa, fm, depth + 1);
        subdivide_azimuth_root_interval(search, mid, b, fm, fb, depth + 1);
        return;
    }
    if (left) {
        search.roots.push_back(azimuth_root_bisection(search, a, mid, fa, fm));
    } else if (std::abs(fa) <= ROOT_VALUE_TOL) {
        search.roots.push_back(a);
    }
    if (right) {
        search.roots.push_back(azimuth_root_bisection(search, mid, b, fm, fb));
    } else if (std::abs(fm) <= ROOT_VALUE_TOL) {
        search.roots.push_back(mid);
    }
    if (std::abs(fb) <= ROOT_VALUE_TOL) {
        search.roots.push_back(b);
    }
}

namespace {

// The azimuth grid of a root search: one-degree cells (at least one) over the span, and the
// objective at their ends.
struct AzimuthGrid {
    std::vector<double> points;
    std::vector<double> values;
    std::size_t cells() const { return points.size() - 1; }
};

// Stage 1: the grid sampled, then each of its cells subdivided where it may hold a root.
AzimuthGrid sample_and_subdivide_grid(AzimuthRootSearch& search, double a, double span) {
    // span is finite and positive; a count beyond the int32 range cannot arise for an azimuth arc.
    const std::int32_t cells = std::max(truncate_to_int32(std::ceil(span / ONE_DEGREE_RAD)), 1);
    const auto count = static_cast<std::size_t>(cells);
    const double h = span / cells;
    AzimuthGrid grid{std::vector<double>(count + 1), std::vector<double>(count + 1)};
    for (std::size_t j = 0; j <= count; ++j) {
        grid.points[j] = static_cast<double>(j) * h + a;
        grid.values[j] = penumbral_envelope_objective(search, grid.points[j]);
    }
    for (std::size_t k = 0; k < count; ++k) {
        subdivide_azimuth_root_interval(search, grid.points[k], grid.points[k + 1], grid.values[k],
                                        grid.values[k + 1], 0);
    }
    return grid;
}

// Stage 2: interior extrema of the grid, refined by a golden-section search over their two cells:
// a difference that touches zero between samples without changing sign is found here.
void refine_grid_extrema(AzimuthRootSearch& search, const AzimuthGrid& grid) {
    const auto f = [&](double theta) { return penumbral_envelope_objective(search, theta); };
    const std::size_t count = grid.cells();
    for (std::size_t k = 1; k + 1 <= count && count > 1; ++k) {
        const double l0 = grid.values[k - 1];
        const double l1 = grid.values[k];
        const double l2 = grid.values[k + 1];
        const double lo = grid.points[k - 1];
        const double hi = grid.points[k + 1];
        double m;
        double fm;
        bool accepted;
        if (l1 >= l0 && l1 >= l2) {
            m = golden_minimum([&](double theta) { return -f(theta); }, lo, hi);
            fm = f(m);
            accepted = fm >= -ROOT_VALUE_TOL;
        } else if (l1 <= l0 && l1 <= l2) {
            m = golden_minimum(f, lo, hi);
            fm = f(m);
            accepted = fm <= ROOT_VALUE_TOL;
        } else {
            continue;
        }
        if (!accepted) {
            continue;
        }
        const bool left = fm * l0 <= 0.0;
        const bool right = fm * l2 <= 0.0;
        if (left) {
            search.roots.push_back(azimuth_root_bisection(search, lo, m, l0, fm));
        }
        if (right) {
            search.roots.push_back(azimuth_root_bisection(search, m, hi, fm, l2));
        }
        // A touching zero that neither neighbour brackets is itself the root.
        if (!left && !right && std::abs(fm) <= ROOT_VALUE_TOL) {
            search.roots.push_back(m);
        }
    }
}

// Stage 3: both ends approached geometrically, down to 2^-44 of the end cell, for roots that sit
// closer to an end than any grid or subdivision point.
void approach_domain_ends(AzimuthRootSearch& search, double a, double b, double span) {
    const double reach = std::min(span * 0.5, ONE_DEGREE_RAD);
    std::vector<double> offsets{0.0, reach};
    for (int i = 1; i <= 44; ++i) {
        offsets.push_back(std::ldexp(reach, -i));
    }
    std::sort(offsets.begin(), offsets.end());
    offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
    for (const auto& [base, sign] : {std::pair{a, 1.0}, std::pair{b, -1.0}}) {
        std::vector<double> xs;
        std::vector<double> fs;
        xs.reserve(offsets.size());
        fs.reserve(offsets.size());
        for (const double offset : offsets) {
            xs.push_back(base + sign * offset);
            fs.push_back(penumbral_envelope_objective(search, xs.back()));
        }
        for (std::size_t j = 0; j + 1 < xs.size(); ++j) {
            const bool increasing = xs[j] <= xs[j + 1];
            const double lo = increasing ? xs[j] : xs[j + 1];
            const double hi = increasing ? xs[j + 1] : xs[j];
            const double flo = increasing ? fs[j] : fs[j + 1];
            const double fhi = increasing ? fs[j + 1] : fs[j];
            if (flo * fhi < 0.0) {
                if (std::abs(flo) <= ROOT_VALUE_TOL) {
                    search.roots.push_back(lo);
                } else if (std::abs(fhi) <= ROOT_VALUE_TOL) {
                    search.roots.push_back(hi);
                } else {
                    search.roots.push_back(azimuth_root_bisection(search, lo, hi, flo, fhi));
                }
            } else if (std::abs(flo) <= ROOT_VALUE_TOL) {
                search.roots.push_back(lo);
            } else if (std::abs(fhi) <= ROOT_VALUE_TOL) {
                search.roots.push_back(hi);
            }
        }
    }
}

}  // namespace

// The three stages share one root list and one memo; the roots they append are then reduced to
// one per 1e-4 degree.
std::vector<double> penumbral_azimuth_roots(AzimuthRootSearch& search, double a, double b) {
    if (!std::isfinite(a) || !std::isfinite(b) || a >= b) {
        throw PenumbralGeometryError("azimuth root domain must be finite and ordered");
    }
    const double span = b - a;
    const AzimuthGrid grid = sample_and_subdivide_grid(search, a, span);
    refine_grid_extrema(search, grid);
    approach_domain_ends(search, a, b, span);
    return unique_periodic_angles(search.roots, LEAST_CELL_WIDTH_RAD);
}

std::vector<double> unique_periodic_angles(std::vector<double> angles, double tol) {
    for (double& angle : angles) {
        angle = fmod_reduce_radians(angle);
    }
    std::sort(angles.begin(), angles.end());
    std::vector<double> kept;
    for (const double angle : angles) {
        if (kept.empty() || angle - kept.back() > tol) {
            kept.push_back(angle);
        }
    }
    if (kept.size() >= 2 &&
        std::min(kept.back() - kept.front(), kept.front() + TWO_PI - kept.back()) <= tol) {
        kept.pop_back();
    }
    return kept;
}

AzimuthRootSearch penumbral_envelope_search(const ShadowRowWithBasis& row, const ShadowRow& before,
                                            const ShadowRow& after) {
    return envelope_search_about_nearest_points(about_nearest_axis_point(row),
                                                about_nearest_axis_point(before),
                                                about_nearest_axis_point(after));
}

std::vector<PenumbralEnvelopeCandidate> penumbral_envelope_candidates(const ShadowRowWithBasis& row,
                                                                      const ShadowRow& before,
                                                                      const ShadowRow& after) {
    validate_shadow_row_with_basis(row);
    validate_shadow_row(before);
    validate_shadow_row(after);
    const ShadowRow before_nearest = about_nearest_axis_point(before);
    const ShadowRow after_nearest = about_nearest_axis_point(after);
    if (!rows_differ_beyond_rounding(before, after, before_nearest, after_nearest)) {
        throw std::invalid_argument(
            "penumbral envelope before and after rows must differ beyond rounding");
    }
    const ShadowRowWithBasis nearest = about_nearest_axis_point(row);
    const PenumbralAzimuthInterval interval = lawful_interval_about_nearest_point(nearest);
    AzimuthRootSearch search =
        envelope_search_about_nearest_points(nearest, before_nearest, after_nearest);
    const std::vector<double> azimuths = unique_periodic_angles(
        penumbral_azimuth_roots(search, interval.start_rad, interval.end_rad), 1e-9);
    std::vector<PenumbralEnvelopeCandidate> candidates;
    for (const double azimuth : azimuths) {
        if (auto candidate = penumbral_generator_intersection(nearest, azimuth, false)) {
            candidates.push_back(*candidate);
        }
    }
    return candidates;
}

}  // namespace zuvra::native
