/*
 * Element-wise vector geometry over parallel coordinate arrays, plus grouping of points by
 * position angle. Most transforms go through map_vectors, which checks that the three inputs have
 * one length, allocates three zeroed outputs with polled_zeros and fills them index by index
 * through for_each_index_polled. The spherical conversion uses an exported pointer kernel instead.
 * bin_by_position_angle turns angles into signed int32 bins. Those bins then feed either a per-bin
 * maximum-radius selection or a sort of point indices by bin, then radius, built on 128-bit radix
 * keys.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <unordered_map>

#include "radix_sort.hpp"
#include "zuvra/native/cancellation.hpp"
#include "zuvra/native/int32_conversion.hpp"
#include "zuvra/native/lunar_limb.hpp"

namespace zuvra::native::lola {

namespace {

// Throws when y or z differs in length from x.
void require_same_size(const std::vector<double>& a, const std::vector<double>& b,
                       const std::vector<double>& c) {
    if (b.size() != a.size() || c.size() != a.size()) {
        throw std::invalid_argument("LOLA: Coordinate vectors must have the same size");
    }
}

void require_same_size(const std::vector<std::int32_t>& bins, const std::vector<double>& radii) {
    if (bins.size() != radii.size()) {
        throw std::invalid_argument("LOLA: bin_indices and radius_km must have the same size");
    }
}

// Applies v -> (first, second, third) to every entry.
template <class Formula>
CoordinateArrays map_vectors(const std::vector<double>& x, const std::vector<double>& y,
                             const std::vector<double>& z, Formula formula) {
    // The lambda writes only index i, so the loop carries no state between indices.
    require_same_size(x, y, z);
    const std::size_t n = x.size();
    CoordinateArrays out;
    out.first = polled_zeros<double>(n);
    out.second = polled_zeros<double>(n);
    out.third = polled_zeros<double>(n);
    for_each_index_polled(n, [&](std::size_t i) {
        const Vec3 r = formula(Vec3{x[i], y[i], z[i]});
        out.first[i] = r.x;
        out.second[i] = r.y;
        out.third[i] = r.z;
    });
    return out;
}

// 128-bit keys (bin, radius, index) split into two words: hi = bin key : radius key's upper
// half, lo = radius key's lower half : index. Their order is the lexicographic order of the
// triple, and the index makes every key distinct, so any sort of them is the stable sort.
using detail::Key128;
using detail::order_key;

}  // namespace

// Takes raw arrays that must each hold n entries. The radius is always written; points closer than
// TINY_LENGTH_KM get longitude and latitude 0 rather than an angle of a near-zero vector.
void cartesian_to_spherical_kernel(const double* x, const double* y, const double* z, double* lon,
                                   double* lat, double* radius, std::size_t n) {
    for_each_index_polled(n, [&](std::size_t i) {
        const double r = Vec3{x[i], y[i], z[i]}.norm();
        radius[i] = r;
        if (r < TINY_LENGTH_KM) {
            lon[i] = 0.0;
            lat[i] = 0.0;
            return;
        }
        // atan2 gives longitude in (-180, 180] degrees.
        lon[i] = std::atan2(y[i], x[i]) * RAD_TO_DEG;
        // Rounding can push z / r slightly past ±1, so it is clamped to [-1, 1] before asin. A NaN
        // ratio is set to 1, giving latitude 90.
        double c = z[i] / r;
        if (c >= 1.0 || std::isnan(c)) {
            c = 1.0;
        }
        c = std::max(c, -1.0);
        lat[i] = std::asin(c) * RAD_TO_DEG;
    });
}

CoordinateArrays normalize_vectors_bulk(const std::vector<double>& x, const std::vector<double>& y,
                                        const std::vector<double>& z) {
    return map_vectors(x, y, z, [](const Vec3& v) {
        const double m = v.norm();
        // Vectors shorter than TINY_LENGTH_KM become zero instead of being divided by a tiny norm.
        return m < TINY_LENGTH_KM ? Vec3{0.0, 0.0, 0.0} : v / m;
    });
}

std::vector<double> dot_product_bulk(const std::vector<double>& x, const std::vector<double>& y,
                                     const std::vector<double>& z, const Vec3& reference) {
    require_same_size(x, y, z);
    std::vector<double> out = polled_zeros<double>(x.size());
    for_each_index_polled(x.size(),
                          [&](std::size_t i) { out[i] = dot(Vec3{x[i], y[i], z[i]}, reference); });
    return out;
}

CoordinateArrays cross_product_bulk(const std::vector<double>& x, const std::vector<double>& y,
                                    const std::vector<double>& z, const Vec3& reference) {
    return map_vectors(x, y, z, [&](const Vec3& v) { return cross(v, reference); });
}

CoordinateArrays project_onto_plane_bulk(const std::vector<double>& x_in,
                                         const std::vector<double>& y_in,
                                         const std::vector<double>& z_in,
                                         const Vec3& plane_normal) {
    return map_vectors(x_in, y_in, z_in, [&](const Vec3& v) {
        const double d = dot(v, plane_normal);
        // This removes the component along the normal. The result is the projection onto the plane
        // only when plane_normal has unit length.
        return v - d * plane_normal;
    });
}

CoordinateArrays cartesian_to_spherical_bulk(const std::vector<double>& x,
                                             const std::vector<double>& y,
                                             const std::vector<double>& z) {
    require_same_size(x, y, z);
    const std::size_t n = x.size();
    CoordinateArrays out;
    out.first = polled_zeros<double>(n);
    out.second = polled_zeros<double>(n);
    out.third = polled_zeros<double>(n);
    cartesian_to_spherical_kernel(x.data(), y.data(), z.data(), out.first.data(), out.second.data(),
                                  out.third.data(), n);
    return out;
}

CoordinateArrays spherical_to_cartesian_bulk(const std::vector<double>& lon_deg,
                                             const std::vector<double>& lat_deg,
                                             const std::vector<double>& radius_km) {
    // The three inputs ride in a Vec3 as (lon in degrees, lat in degrees, radius).
    return map_vectors(lon_deg, lat_deg, radius_km, [](const Vec3& v) {
        const double lon = v.x * DEG_TO_RAD;
        const double lat = v.y * DEG_TO_RAD;
        const double q = std::cos(lat) * v.z;
        return Vec3{std::cos(lon) * q, std::sin(lon) * q, std::sin(lat) * v.z};
    });
}

std::vector<double> normalize_longitude_bulk(const std::vector<double>& lon_deg) {
    std::vector<double> out = polled_zeros<double>(lon_deg.size());
    for_each_index_polled(lon_deg.size(), [&](std::size_t i) {
        out[i] = wrap_degrees_360(lon_deg[i] + 180.0) - 180.0;
    });
    return out;
}

std::vector<std::int32_t> bin_by_position_angle(const std::vector<double>& pa_deg,
                                                double target_pa_deg, double bin_width_deg) {
    std::vector<std::int32_t> out = polled_zeros<std::int32_t>(pa_deg.size());
    for_each_index_polled(pa_deg.size(), [&](std::size_t i) {
        // Example: with bin width 2, a wrapped difference of 5 gives 2.5, which std::round takes
        // away from zero to bin 3; -5 gives bin -3. saturate_to_int32 keeps out-of-range quotients
        // within int32.
        const double d = wrap_difference_180(pa_deg[i] - target_pa_deg);
        out[i] = saturate_to_int32(std::round(d / bin_width_deg));
    });
    return out;
}

MaxPerBin select_max_radius_per_bin(const std::vector<std::int32_t>& bin_indices,
                                    const std::vector<double>& radius_km) {
    require_same_size(bin_indices, radius_km);
    // Bin -> its position in the result, which lists bins in order of first appearance.
    std::unordered_map<std::int32_t, std::size_t> slot;
    MaxPerBin out;
    for_each_index_polled(bin_indices.size(), [&](std::size_t i) {
        const double r = radius_km[i];
        // try_emplace inserts only an unseen bin, giving it the next free slot; for a bin already
        // present it returns the existing slot.
        const auto [it, inserted] = slot.try_emplace(bin_indices[i], out.bins.size());
        if (inserted) {
            out.bins.push_back(bin_indices[i]);
            out.radii_km.push_back(r);
            out.point_indices.push_back(i);
        } else if (r > out.radii_km[it->second]) {
            out.radii_km[it->second] = r;
            out.point_indices[it->second] = i;
        }
    });
    return out;
}

// Returns point indices ordered by bin ascending, then by order_key of the radius ascending, with
// ties left in index order.
std::vector<std::uint64_t> lexsort_by_bin_and_radius(const std::vector<std::int32_t>& bin_indices,
                                                     const std::vector<double>& radius_km) {
    require_same_size(bin_indices, radius_km);
    const std::size_t n = bin_indices.size();
    std::vector<std::uint64_t> order(n);
    // An index above the uint32 maximum cannot fit in the key's 32 index bits.
    if (n > std::numeric_limits<std::uint32_t>::max()) {
        // Beyond the 32 index bits of a key: an indirect stable sort on the same order.
        std::iota(order.begin(), order.end(), std::uint64_t{0});
        // stable_sort keeps equal (bin, radius) pairs in index order, matching the key path.
        std::stable_sort(order.begin(), order.end(), [&](std::uint64_t i, std::uint64_t j) {
            if (bin_indices[i] != bin_indices[j]) {
                return bin_indices[i] < bin_indices[j];
            }
            return order_key(radius_km[i]) < order_key(radius_km[j]);
        });
        return order;
    }
    std::vector<Key128> keys(n);
    for_each_index_polled(n, [&](std::size_t i) {
        // Flipping the sign bit makes signed bins sort as unsigned ones: -1 becomes 0x7FFFFFFF,
        // which sorts below 0 at 0x80000000.
        const std::uint64_t bin = static_cast<std::uint32_t>(bin_indices[i]) ^ 0x80000000u;
        const std::uint64_t radius = order_key(radius_km[i]);
        keys[i] = {(bin << 32) | (radius >> 32), (radius << 32) | i};
    });
    // The keys start in index order, so the index bits need no pass.
    detail::radix_sort_by_key128(keys, [](const Key128& k) { return k; }, 32);
    // The low 32 bits of lo hold the original index.
    for_each_index_polled(n, [&](std::size_t i) { order[i] = keys[i].lo & 0xFFFFFFFFu; });
    return order;
}

}  // namespace zuvra::native::lola
