#pragma once
// Penumbral shadow geometry on the WGS-84 ellipsoid: shadow-cone rows and their validation, the
// clearance of a site inside a cone and its scan over a series of epochs, the generators of a cone
// and where they meet the Earth, the lawful azimuth interval (the arc of generators that reach the
// Earth) and the envelope candidates (the Earth points where a generator is equally deep in the
// cones of an earlier and a later epoch).
//
// Lengths are km in the Earth-fixed frame of the rows (ITRF), azimuths radians around the cone
// axis, measured from `basis_u` towards `basis_v`. Bad rows and arguments are
// std::invalid_argument; geometric impossibilities (a cone that misses the Earth, an arc without a
// limb, an Earth point too close to the Moon) are PenumbralGeometryError. Every message is fixed
// text.

#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "zuvra/native/angle_reduction.hpp"
#include "zuvra/native/vec3.hpp"

namespace zuvra::native {

// A geometric impossibility of the generator geometry: the error of the lawful azimuth interval
// and the envelope candidates, and of the steps they take, that the Python entries raise as
// ArithmeticError. Its kind is the standard runtime error, so native callers may catch either.
class PenumbralGeometryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Mean lunar radius, km: an Earth point of a generator must lie farther than this beyond the
// Moon's axial coordinate.
inline constexpr double PENUMBRAL_MOON_RADIUS_KM = 1737.4;

// A shadow cone at one epoch, flat: plane_point x, y, z (km, a point of the axis and the origin of
// the axial coordinate h), axis x, y, z (unit), cone_c0 (radius at plane_point, km), cone_c1
// (radius change per km of h). The radius at h is cone_c0 + cone_c1 h.
using ShadowRow = std::array<double, 8>;
// A ShadowRow followed by axis_projection (the Moon's axial coordinate, km), basis_u x, y, z and
// basis_v x, y, z (unit, orthogonal to the axis and to each other; azimuths 0 and pi/2).
using ShadowRowWithBasis = std::array<double, 15>;

// Throws std::invalid_argument on a non-finite plane point, axis or cone term, or an axis whose
// squared length is more than 1e-12 from 1.
void validate_shadow_row(const ShadowRow& row);
// The ShadowRow checks, then a finite axis projection and a unit basis (squared length within
// 1e-12 of 1), each vector within 1e-12 of axis-orthogonal and the two within 1e-12 of orthogonal.
void validate_shadow_row_with_basis(const ShadowRowWithBasis& row);

// How far (km) the site lies inside the cone: cone radius at the site's axial coordinate minus
// the site's distance from the axis; negative outside. No finiteness test.
double penumbral_site_clearance(const ShadowRow& row, double x, double y, double z);
double penumbral_site_clearance_at_point(const ShadowRow& row, const Vec3& site);

struct PenumbralClearanceScan {
    double sampled_maximum;  // greatest sampled clearance, km; -inf when none compares greater
    // (t previous, t, t next) around each interior sample not below either neighbour, in time
    // order: a plateau gives one triple per sample on it, a NaN clearance gives one.
    std::vector<std::array<double, 3>> local_maximum_brackets;
};

// The clearance of one site over a series of epochs (any time unit, at least three, finite and
// strictly increasing), one ShadowRow per epoch. Immutable once built; `scan` may run on several
// threads at once.
class PenumbralClearanceScanner {
public:
    // std::invalid_argument on fewer than three epochs, a row count that differs, a non-finite or
    // non-increasing epoch, or an invalid row (the first failure in index order). The checks poll
    // for cancellation once per epoch (cancellation.hpp).
    PenumbralClearanceScanner(std::vector<double> epochs, std::vector<ShadowRow> shadow_rows);

    std::size_t size() const { return epochs_.size(); }

    // The site's clearance at every epoch plus a witness sample (witness_epoch inside
    // [first, last], its own row), in time order; the witness is left out when it equals an epoch
    // (its row is still validated). Linear in the number of epochs.
    PenumbralClearanceScan scan(const Vec3& site, double witness_epoch,
                                const ShadowRow& witness_shadow_row) const;

private:
    std::vector<ShadowRow> shadow_rows_;
    std::vector<double> epochs_;
};

// The line X(t) = P + t D against the ellipsoid (x^2 + y^2)/a^2 + z^2/b^2 = 1.
struct EllipsoidIntersection {
    double discriminant;  // (qb^2 - qa qc) / qa^2, unclamped: km^2 / |D|^2
    double qa;
    double qb;
    double t_near;  // line parameters of the two intersections; set only on a hit
    double t_far;
    bool hit;  // discriminant >= -1e-6
};

// PenumbralGeometryError "ellipsoid-intersection line has no finite direction" when qa is not
// finite and positive.
EllipsoidIntersection line_wgs84_intersection(const Vec3& point, const Vec3& direction);

// The signed squared half-chord (km^2) that the generator at azimuth theta cuts from the
// ellipsoid: positive when it cuts, zero when it touches, negative when it misses.
double penumbral_signed_half_chord_sq(const ShadowRowWithBasis& row, double theta);

struct PenumbralEnvelopeCandidate {
    double azimuth_rad;               // generator azimuth in [0, 2 pi)
    Vec3 xyz_itrf_km;                 // the Earth point, km
    double latitude_deg;              // geodetic latitude
    double longitude_deg;             // in [-180, 180); 0 on the polar axis
    double signed_half_chord_sq_km2;  // of the generator, unclamped
};

// The Earth point of the generator at theta beyond the Moon: the nearer intersection at or beyond
// the Moon's axial coordinate, or with any_root the chord midpoint; nothing when the generator
// misses (discriminant below -1e-6) or meets the Earth only before the Moon. PenumbralGeometryError
// when the point lies within the Moon's radius of it.
std::optional<PenumbralEnvelopeCandidate> penumbral_generator_intersection(
    const ShadowRowWithBasis& row, double theta, bool any_root);

// The azimuth in [0, 2 pi) of the largest (maximise) or smallest signed half-chord and the value
// there: the first extreme one-degree sample, refined by 56 golden-section steps over the two
// degrees around it (419 evaluations in all).
std::pair<double, double> penumbral_azimuth_extremum(const ShadowRowWithBasis& row, bool maximise);

// The limb azimuth (half-chord zero) reached from the maximum m in one-degree steps in `direction`
// (-1 or +1), then refined by bisection; returned unwrapped, below m for -1 and above for +1.
double penumbral_limb_endpoint(const ShadowRowWithBasis& row, double maximum_azimuth,
                               double direction);

struct PenumbralAzimuthInterval {
    double start_rad;
    double end_rad;
    double full_circle;  // 1.0 when every generator meets the Earth, else 0.0
};

// The arc of azimuths whose generators meet the Earth: [m, m + 2 pi] around the deepest cut m when
// all do, else between the two limb azimuths around m. Expects a validated row. Works on the row
// re-expressed about its axis point nearest the Earth's centre, s = -(plane_point . axis): plane
// point + s axis, cone_c0 + cone_c1 s, axis_projection - s (the same cone), so the result does
// not depend on which axis point the caller took as plane point; far from the Earth the terms of
// the line/ellipsoid quadratic would round by more than its -1e-6 no-hit threshold. The generator
// functions above take their row as given.
PenumbralAzimuthInterval penumbral_lawful_azimuth_interval(const ShadowRowWithBasis& row);

// A root search over azimuth for a difference that may touch zero without crossing it and may have
// roots very close to the ends of its interval: one-degree cells subdivided where they look
// suspicious, a golden-section check of every interior extremum of the grid and a geometric
// approach to both ends, all through one memo keyed by the azimuth rounded to 1e-15 rad.
struct AzimuthRootSearch {
    std::function<double(double)> objective;  // the unmemoised objective
    std::vector<double> roots;                // filled by every stage
    std::map<double, double> memo;            // rounded azimuth -> value
    std::size_t evaluations = 0;              // calls of `objective`
};

// The memoised objective; PenumbralGeometryError "azimuth root objective must remain finite".
double penumbral_envelope_objective(AzimuthRootSearch& search, double theta);
// Roots in [a, b] (radians, finite, a < b), wrapped into [0, 2 pi), increasing, without
// duplicates within 1e-4 degree (also across the seam).
std::vector<double> penumbral_azimuth_roots(AzimuthRootSearch& search, double a, double b);
// Appends the roots of the cell [a, b] with end values fa, fb to search.roots.
void subdivide_azimuth_root_interval(AzimuthRootSearch& search, double a, double b, double fa,
                                     double fb, int depth);
// A root of [a, b] by bisection of at most 56 evaluations; an end within 1e-12 of zero is the root.
// PenumbralGeometryError "azimuth root bisection lost its sign bracket".
double azimuth_root_bisection(AzimuthRootSearch& search, double a, double b, double fa, double fb);
// The angles wrapped into [0, 2 pi) and sorted, each kept only when more than tol above the last
// kept one; the last is dropped when it lies within tol of the first across the seam.
std::vector<double> unique_periodic_angles(std::vector<double> angles, double tol);

// The search for the envelope of a cone (row) between the cones before and after it: its objective
// is the clearance in `before` minus the clearance in `after` (km) of the Earth point of the
// generator at an azimuth (the nearer intersection beyond the Moon, else the chord midpoint). The
// three rows are re-expressed about their axis points nearest the Earth's centre, as for the
// lawful interval.
// PenumbralGeometryError "penumbral envelope root escaped its cone arc" when the generator has no
// Earth point at all, and the errors of the generator intersection.
AzimuthRootSearch penumbral_envelope_search(const ShadowRowWithBasis& row, const ShadowRow& before,
                                            const ShadowRow& after);

// The envelope candidates of a cone (row) between the cones of the epochs before and after it:
// the Earth points of the generators in the lawful interval where the clearances for before and
// after are equal, in increasing azimuth. Validates the three rows as given first
// (std::invalid_argument), then works on them re-expressed about their axis points nearest the
// Earth's centre, as the lawful interval does: the candidates do not depend on the plane points.
// A root is any azimuth where the difference is within 1e-12 km of zero, an absolute tolerance:
// for before and after rows less than about 2 microseconds apart the difference is so flat that
// this band spans more than 1e-4 degree, and one envelope point comes out as several candidates.
// Before and after rows whose cones differ by no more than rounding (equal rows, one cone given
// about two axis points) leave a difference that is rounding noise everywhere: they are refused
// with std::invalid_argument "penumbral envelope before and after rows must differ beyond
// rounding", after the rows' own checks and before any geometry. The bound is 16 eps (a + the
// larger of |plane point| (1 + |cone_c1|) + |cone_c0| of the two rows as given), a the WGS-84
// equatorial radius: 5e-11 km for rows about the nearest axis point; real cones 1e-6 s either
// side of an epoch differ by about 4e-6 km.
std::vector<PenumbralEnvelopeCandidate> penumbral_envelope_candidates(const ShadowRowWithBasis& row,
                                                                      const ShadowRow& before,
                                                                      const ShadowRow& after);

}  // namespace zuvra::native
