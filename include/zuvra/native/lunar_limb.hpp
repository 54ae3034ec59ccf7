#pragma once
// Lunar-limb profiles from LOLA point clouds: Cartesian points in km in a Moon-centred body-fixed
// frame, their filters, spherical coordinates, projection onto the plane of the sky, the farthest
// point per position-angle bin (the raw limb profile), convex hulls and ray-hull crossings, and
// bulk formulas on parallel coordinate arrays. Distances in km, angles in degrees.
//
// Conventions of every function here:
// - The projection of p = (x, y, z) on a direction u is dot(p, u) = (x*u.x + y*u.y) + z*u.z.
//   Directions are used as given: only the two projections validate their sky basis.
// - Sky basis: `observer_dir` points from the body centre to the observer; `sky_east` and
//   `sky_north` span the plane of the sky. Depth is dot(p, observer_dir); east and north are the
//   projections on sky_east and sky_north. The handedness of the basis is not tested.
// - Position angle (PA): atan2(east, north) in degrees, from north through east, in [0, 360).
//   Degrees per radian 57.29577951308232, radians per degree 0.017453292519943295.
// - Lengths below 1e-15 km count as zero where a direction is undefined.
// - The loops over points or bins poll for cancellation (cancellation.hpp): Cancelled thrown by an
//   installed check abandons the call, and no partial result is returned.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "zuvra/native/angle_reduction.hpp"
#include "zuvra/native/constants.hpp"
#include "zuvra/native/vec3.hpp"

namespace zuvra::native::lola {

inline constexpr double TINY_LENGTH_KM = 1e-15;
// The most position-angle bins `project_max_radius_per_pa_bin` accepts (2^18).
inline constexpr std::uint64_t MAX_PA_BINS = 262144;
// Clouds of at least this many points (two ranges of 8192, the units of the binning loop) are
// binned by several threads of the worker pool, as many as their work pays for.
inline constexpr std::size_t PARALLEL_BINNING_MIN_POINTS = 16384;

// Longitude (atan2(y, x), in [-180, 180], not reduced to [0, 360)), latitude in [-90, 90] and
// distance from the origin, one entry per point.
struct SphericalCoords {
    std::vector<double> lon_deg;
    std::vector<double> lat_deg;
    std::vector<double> radius_km;
};

// One entry per point: east and north sky coordinates, the sky-plane radius (orthographic, or the
// perspective-equivalent radius for an observer at a finite distance) and the PA in [0, 360).
struct SkyPlaneProjection {
    std::vector<double> east_km;
    std::vector<double> north_km;
    std::vector<double> radius_km;
    std::vector<double> pa_deg;
};

// The farthest point of each occupied PA bin, bins ascending. Centres lie on the unwrapped PA axis
// of the requested interval (possibly outside [0, 360)).
struct SkyPlanePaBinMaxima {
    std::vector<std::uint64_t> bin_indices;
    std::vector<double> bin_centers_unwrapped_deg;
    std::vector<double> radii_km;
    std::vector<std::uint64_t> point_indices;
    std::uint64_t bin_count = 0;                    // bins of the interval, occupied or not
    std::uint64_t admitted_source_point_count = 0;  // points that fell into a bin
};

// The largest radius of each distinct bin and its input index, bins in first-appearance order.
struct MaxPerBin {
    std::vector<std::int32_t> bins;
    std::vector<double> radii_km;
    std::vector<std::uint64_t> point_indices;
};

// A point of the sky plane: x east, y north (km).
struct Point2D {
    double x = 0.0;
    double y = 0.0;
};

// Refusals of the sky basis, in this order (std::invalid_argument, `name` + ending): a non-finite
// component (": sky-basis vectors must be finite"), a zero length (": ... must be nonzero"), a
// length farther than 1e-12 from 1 or a pairwise dot product above 1e-12 in magnitude
// (": ... must be orthonormal").
void validate_sky_basis(const Vec3& observer_dir, const Vec3& sky_east, const Vec3& sky_north,
                        std::string_view name);
// NaN or <= 0 is refused (std::invalid_argument, name + ": observer distance must be positive or
// infinity"); +infinity means an orthographic view.
void validate_observer_distance(double distance_km, std::string_view name);
// D*R / hypot(D - depth, R): the distance of the body centre from the observer's line of sight
// through a point at sky radius R and depth `depth`, seen from distance D (R itself for D = inf);
// rescaled by the largest of D, |depth| and R when an intermediate overflows.
// std::invalid_argument for a non-finite or negative R or a non-finite depth (": projected point
// coordinates must be finite") and for depth >= D (": point reaches or passes the observer");
// std::domain_error for a non-finite result (": perspective-equivalent radius is non-finite").
double perspective_equivalent_radius(double radius_km, double depth_km, double distance_km,
                                     std::string_view name);

// An immutable cloud of points; every filter and conversion returns a new object.
class LolaPointCloud {
public:
    LolaPointCloud() = default;
    // Copies the coordinates; std::invalid_argument "LolaPointCloud: coordinate vectors must have
    // the same size" when the lengths differ.
    LolaPointCloud(std::vector<double> x, std::vector<double> y, std::vector<double> z);

    std::uint64_t size() const { return point_count_; }
    const std::vector<double>& get_x() const { return x_; }
    const std::vector<double>& get_y() const { return y_; }
    const std::vector<double>& get_z() const { return z_; }
    // Address of the first coordinate (size() contiguous doubles, valid while the cloud lives),
    // 0 for an empty cloud.
    std::uint64_t x_data() const;
    std::uint64_t y_data() const;
    std::uint64_t z_data() const;

    // Points in front of the body centre: depth > 0.
    LolaPointCloud filter_by_visibility(const Vec3& observer_dir) const;
    // Points whose PA lies within tolerance_deg (inclusive) of target_pa_deg, the difference taken
    // in (-180, 180]; points with |east| and |north| both below 1e-15 have no PA and are dropped.
    // A non-finite target keeps nothing.
    LolaPointCloud filter_by_position_angle(const Vec3& sky_east, const Vec3& sky_north,
                                            double target_pa_deg, double tolerance_deg) const;
    // Points with sqrt(u^2 + v^2) >= min_radius_km, u and v the projections on the two axes.
    LolaPointCloud filter_by_radius(const Vec3& axis_u, const Vec3& axis_v,
                                    double min_radius_km) const;
    // Depth > 0, then sky radius r = sqrt(e^2 + n^2) >= min_radius_km and >= 1e-15, then the PA
    // window of filter_by_position_angle.
    LolaPointCloud filter_combined(const Vec3& observer_dir, const Vec3& sky_east,
                                   const Vec3& sky_north, double target_pa_deg,
                                   double tolerance_deg, double min_radius_km) const;
    // Longitude atan2(y, x), latitude asin(z / r) with z / r clamped to [-1, 1] (NaN taken as 1),
    // radius r = sqrt((x^2 + y^2) + z^2); lon = lat = 0 when r < 1e-15.
    SphericalCoords to_spherical() const;

    // Every point's east, north, radius and PA. The basis and distance are validated first, then
    // each point's radius through perspective_equivalent_radius ("project_to_sky_plane" prefix);
    // the first refused point ends the call.
    SkyPlaneProjection project_to_sky_plane(
        const Vec3& observer_dir, const Vec3& sky_east, const Vec3& sky_north,
        double observer_distance_km = std::numeric_limits<double>::infinity()) const;

    // Divides [pa_lower_unwrapped_deg, pa_upper_unwrapped_deg) into k = (upper - lower) / width
    // equal bins and keeps the largest radius of each and the lowest index among equal radii.
    // Arguments are validated first (std::invalid_argument, "project_max_radius_per_pa_bin" +
    // ending); then every point in index order must have finite coordinates and, when the raw
    // shell [raw_radius_min_km, raw_radius_max_km] is given, a raw radius inside it
    // (std::domain_error), before its PA decides whether it is binned. Points at sky radius 0 are
    // skipped. From PARALLEL_BINNING_MIN_POINTS points on, the loop runs on the worker pool; the
    // result and the error reported (that of the lowest failing index) do not depend on the
    // thread count.
    SkyPlanePaBinMaxima project_max_radius_per_pa_bin(
        const Vec3& observer_dir, const Vec3& sky_east, const Vec3& sky_north,
        double pa_lower_unwrapped_deg, double pa_upper_unwrapped_deg, double bin_width_deg,
        double observer_distance_km = std::numeric_limits<double>::infinity(),
        std::optional<double> raw_radius_min_km = std::nullopt,
        std::optional<double> raw_radius_max_km = std::nullopt) const;

private:
    std::vector<double> x_;
    std::vector<double> y_;
    std::vector<double> z_;
    std::uint64_t point_count_ = 0;
};

// Convex hull by Andrew's monotone chain (A. M. Andrew, Inf. Process. Lett. 9, 1979):
// counter-clockwise from the smallest (x, y), collinear and duplicate points dropped. Points with
// a NaN coordinate are left out; fewer than 2 remaining points are returned as they are, 2 or
// fewer distinct ones sorted.
std::vector<Point2D> convex_hull_2d(const std::vector<Point2D>& points);

// The farthest distance at which the ray t*(sin a, cos a), t >= 0, a = position_angle_deg in
// radians, crosses an edge of the closed polygon `hull` (any vertex order), else
// fallback_radius_km. An edge is crossed when the offsets x*cos a - y*sin a of its two ends from
// the ray's line differ in sign or one is zero, at t = (P.x f - P.y g) / h with f = P.y - Q.y,
// g = P.x - Q.x, h = f sin a - g cos a, and never outside the edge: t is held between the
// distances x*sin a + y*cos a of its ends. Skipped: edges along the ray's direction, whose h is
// zero to its own rounding, |h| <= 2 eps (|f sin a| + |g cos a|) (zero-length edges among them;
// an edge of any nonzero length across the ray counts, however short), crossings behind the
// origin, NaN offsets and distances. Each crossed edge is worked on scaled by a power of two
// (exact), so that the result scales with the polygon, bit for bit, from 1e-250 to 1e250 km.
double ray_hull_intersection(const std::vector<Point2D>& hull, double position_angle_deg,
                             double fallback_radius_km);

// Bulk formulas on parallel arrays, entry i from entry i. The coordinate functions refuse
// arrays of different lengths (std::invalid_argument "LOLA: Coordinate vectors must have the same
// size") before computing anything.
struct CoordinateArrays {
    std::vector<double> first;
    std::vector<double> second;
    std::vector<double> third;
};

// v / |v|, or (0, 0, 0) when |v| < 1e-15.
CoordinateArrays normalize_vectors_bulk(const std::vector<double>& x, const std::vector<double>& y,
                                        const std::vector<double>& z);
std::vector<double> dot_product_bulk(const std::vector<double>& x, const std::vector<double>& y,
                                     const std::vector<double>& z, const Vec3& reference);
// v x reference.
CoordinateArrays cross_product_bulk(const std::vector<double>& x, const std::vector<double>& y,
                                    const std::vector<double>& z, const Vec3& reference);
// v - (v . n) n: the orthogonal projection onto the plane when n is a unit normal.
CoordinateArrays project_onto_plane_bulk(const std::vector<double>& x_in,
                                         const std::vector<double>& y_in,
                                         const std::vector<double>& z_in, const Vec3& plane_normal);
// (lon_deg, lat_deg, radius_km) by the rule of LolaPointCloud::to_spherical.
CoordinateArrays cartesian_to_spherical_bulk(const std::vector<double>& x,
                                             const std::vector<double>& y,
                                             const std::vector<double>& z);
// The loop body of cartesian_to_spherical_bulk over n caller-sized entries; allocates nothing.
void cartesian_to_spherical_kernel(const double* x, const double* y, const double* z, double* lon,
                                   double* lat, double* radius, std::size_t n);
// (cos lon * q, sin lon * q, sin lat * r) with q = cos lat * r.
CoordinateArrays spherical_to_cartesian_bulk(const std::vector<double>& lon_deg,
                                             const std::vector<double>& lat_deg,
                                             const std::vector<double>& radius_km);
// Longitudes in [-180, 180): 180 becomes -180.
std::vector<double> normalize_longitude_bulk(const std::vector<double>& lon_deg);
// round(d / bin_width_deg), halves away from zero, with d = pa - target in (-180, 180]; the
// conversion saturates (INT32_MAX above the range, INT32_MIN below it and for NaN).
std::vector<std::int32_t> bin_by_position_angle(const std::vector<double>& pa_deg,
                                                double target_pa_deg, double bin_width_deg);
// Per distinct bin the largest radius and its index (the lower index on ties; a NaN radius never
// replaces, nor is replaced). std::invalid_argument "LOLA: bin_indices and radius_km must have the
// same size".
MaxPerBin select_max_radius_per_bin(const std::vector<std::int32_t>& bin_indices,
                                    const std::vector<double>& radius_km);
// The stable permutation ordering entries by bin, then radius, ascending, a NaN radius after every
// number of its bin: numpy.lexsort((radius_km, bin_indices)). Same size refusal as above.
std::vector<std::uint64_t> lexsort_by_bin_and_radius(const std::vector<std::int32_t>& bin_indices,
                                                     const std::vector<double>& radius_km);

}  // namespace zuvra::native::lola
