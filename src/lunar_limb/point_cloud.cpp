/*
 * Holds a cloud as three coordinate vectors of equal length and derives new clouds from it without
 * changing it. Each filter passes a per-point predicate to filtered, which copies the kept points
 * in index order into a fresh cloud. The data accessors report where each vector's storage begins,
 * and to_spherical converts every point at once.
 */
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <utility>

#include "zuvra/native/cancellation.hpp"
#include "zuvra/native/lunar_limb.hpp"

namespace zuvra::native::lola {

namespace {

// An empty vector reports 0; otherwise the address of its first element as an integer, which is
// valid only until that vector is reallocated or destroyed.
std::uint64_t storage_address(const std::vector<double>& v) {
    return v.empty() ? 0 : static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(v.data()));
}

// The PA window of both PA filters: |PA - target| <= tolerance, the difference in (-180, 180].
bool in_pa_window(double east, double north, double target_pa_deg, double tolerance_deg) {
    // atan2(east, north) measures the angle from north toward east: east 1, north 0 gives 90
    // degrees before reduction.
    const double pa = fmod_reduce_degrees(std::atan2(east, north) * RAD_TO_DEG);
    return std::abs(wrap_difference_180(pa - target_pa_deg)) <= tolerance_deg;
}

// Visits the points in index order and keeps those for which keep(p) holds, in order. The loop
// and the copies poll for cancellation: with the interpreter lock held, a pending signal's
// handlers run there.
template <class Keep>
LolaPointCloud filtered(const std::vector<double>& x, const std::vector<double>& y,
                        const std::vector<double>& z, Keep keep) {
    // Only x's size is read; filtered is called only with a cloud's own vectors, whose equal sizes
    // the constructor enforces.
    const std::size_t n = x.size();
    std::vector<double> kx;
    std::vector<double> ky;
    std::vector<double> kz;
    kx.reserve(n);
    ky.reserve(n);
    kz.reserve(n);
    for_each_index_polled(n, [&](std::size_t i) {
        if (keep(Vec3{x[i], y[i], z[i]})) {
            kx.push_back(x[i]);
            ky.push_back(y[i]);
            kz.push_back(z[i]);
        }
    });
    // The cloud takes exact-size copies of the reserved vectors.
    return LolaPointCloud(polled_copy(kx), polled_copy(ky), polled_copy(kz));
}

}  // namespace

LolaPointCloud::LolaPointCloud(std::vector<double> x, std::vector<double> y,
                               std::vector<double> z) {
    // Checked before any move, so after construction point_count_ equals the size of all three
    // vectors.
    if (y.size() != x.size() || z.size() != x.size()) {
        throw std::invalid_argument("LolaPointCloud: coordinate vectors must have the same size");
    }
    x_ = std::move(x);
    y_ = std::move(y);
    z_ = std::move(z);
    point_count_ = x_.size();
}

std::uint64_t LolaPointCloud::x_data() const { return storage_address(x_); }
std::uint64_t LolaPointCloud::y_data() const { return storage_address(y_); }
std::uint64_t LolaPointCloud::z_data() const { return storage_address(z_); }

LolaPointCloud LolaPointCloud::filter_by_visibility(const Vec3& observer_dir) const {
    return filtered(x_, y_, z_, [&](const Vec3& p) { return dot(p, observer_dir) > 0.0; });
}

LolaPointCloud LolaPointCloud::filter_by_position_angle(const Vec3& sky_east, const Vec3& sky_north,
                                                        double target_pa_deg,
                                                        double tolerance_deg) const {
    return filtered(x_, y_, z_, [&](const Vec3& p) {
        const double e = dot(p, sky_east);
        const double n = dot(p, sky_north);
        // Near the sky-plane origin the position angle is numerically arbitrary, so such points
        // are dropped. Here each component is tested separately.
        if (std::abs(e) < TINY_LENGTH_KM && std::abs(n) < TINY_LENGTH_KM) {
            return false;
        }
        return in_pa_window(e, n, target_pa_deg, tolerance_deg);
    });
}

LolaPointCloud LolaPointCloud::filter_by_radius(const Vec3& axis_u, const Vec3& axis_v,
                                                double min_radius_km) const {
    return filtered(x_, y_, z_, [&](const Vec3& p) {
        const double u = dot(p, axis_u);
        const double v = dot(p, axis_v);
        // A point exactly at min_radius_km is kept.
        return std::sqrt(u * u + v * v) >= min_radius_km;
    });
}

LolaPointCloud LolaPointCloud::filter_combined(const Vec3& observer_dir, const Vec3& sky_east,
                                               const Vec3& sky_north, double target_pa_deg,
                                               double tolerance_deg, double min_radius_km) const {
    return filtered(x_, y_, z_, [&](const Vec3& p) {
        // Points facing away from observer_dir are rejected first. The near-origin test below uses
        // the radius, not each component: with e = n = 0.9 TINY_LENGTH_KM, r is about 1.27
        // TINY_LENGTH_KM, so the point is kept here but dropped by filter_by_position_angle.
        if (dot(p, observer_dir) <= 0.0) {
            return false;
        }
        const double e = dot(p, sky_east);
        const double n = dot(p, sky_north);
        const double r = std::sqrt(e * e + n * n);
        if (r < min_radius_km || r < TINY_LENGTH_KM) {
            return false;
        }
        return in_pa_window(e, n, target_pa_deg, tolerance_deg);
    });
}

SphericalCoords LolaPointCloud::to_spherical() const {
    SphericalCoords out;
    // Every output is sized to point_count_ before the kernel writes point_count_ values through
    // the raw pointers.
    out.lon_deg = polled_zeros<double>(point_count_);
    out.lat_deg = polled_zeros<double>(point_count_);
    out.radius_km = polled_zeros<double>(point_count_);
    cartesian_to_spherical_kernel(x_.data(), y_.data(), z_.data(), out.lon_deg.data(),
                                  out.lat_deg.data(), out.radius_km.data(), point_count_);
    return out;
}

}  // namespace zuvra::native::lola
