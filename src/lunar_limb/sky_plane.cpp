#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

#include "zuvra/native/cancellation.hpp"
#include "zuvra/native/int32_conversion.hpp"
#include "zuvra/native/lunar_limb.hpp"
#include "zuvra/native/parallel_rows.hpp"

namespace zuvra::native::lola {

namespace {

constexpr std::string_view PROJECT_NAME = "project_to_sky_plane";
constexpr std::string_view BINNING_NAME = "project_max_radius_per_pa_bin";
// Points per unit of work of the threaded binning loop.
constexpr std::size_t BINNING_RANGE_POINTS = 8192;

// One thread's time for a point of the binning (its projection, position angle and bin; ns). A
// cloud of PARALLEL_BINNING_MIN_POINTS or more is binned by as many threads as its work pays for
// (threads_for_work), at most one per range.
//
// Measured figure: with 10^6 points, on one thread of an 8-core x86-64 machine, a point took
// 138 ns; the constant is rounded down from there. bench/pool_sizes.py re-measures it: its
// one-thread time of "project_max_radius_per_pa_bin 360 bins, points 1000000" over the 10^6
// points is the figure (bench/lunar_limb.py times the same binning on one thread beside numpy),
// and its ratios show, size by size, whether the threads that it chooses pay.
constexpr double BINNING_POINT_NS = 120.0;
static_assert(PARALLEL_BINNING_MIN_POINTS == 2 * BINNING_RANGE_POINTS);

template <class Error = std::invalid_argument>
[[noreturn]] void refuse(std::string_view name, std::string_view ending) {
    std::string message(name);
    message += ending;
    throw Error(message);
}

// Per-point outcomes, reported without exceptions so that the binning loop can run on worker
// threads and leave the choice of the error to the calling thread.
enum class PointStatus : std::uint8_t {
    admitted,
    skipped,
    coordinates_not_finite,
    outside_shell,
    projected_not_finite,
    reaches_observer,
    radius_not_finite,
};

PointStatus perspective_radius(double r, double depth, double d, double& out) {
    if (!std::isfinite(r) || r < 0.0 || !std::isfinite(depth)) {
        return PointStatus::projected_not_finite;
    }
    if (!std::isfinite(d)) {
        out = r;
        return PointStatus::admitted;
    }
    if (depth >= d) {
        return PointStatus::reaches_observer;
    }
    const double s = d - depth;
    const double h = std::hypot(s, r);
    const double dr = d * r;
    double result;
    if (std::isfinite(s) && std::isfinite(h) && std::isfinite(dr)) {
        result = dr / h;
    } else {
        // D - depth or D*R overflowed: the same ratio with every length divided by the largest.
        const double f = std::max({d, std::abs(depth), r});
        const double sf = depth < 0.0 ? d / f - depth / f : s / f;
        const double rf = r / f;
        result = d * (rf / std::hypot(sf, rf));
    }
    if (!std::isfinite(result)) {
        return PointStatus::radius_not_finite;
    }
    out = result;
    return PointStatus::admitted;
}

[[noreturn]] void refuse_point(PointStatus status, std::string_view name) {
    switch (status) {
        case PointStatus::coordinates_not_finite:
            refuse(name, ": point coordinates must be finite");
        case PointStatus::outside_shell:
            refuse<std::domain_error>(name, ": point lies outside the admitted raw radial shell");
        case PointStatus::projected_not_finite:
            refuse(name, ": projected point coordinates must be finite");
        case PointStatus::reaches_observer: refuse(name, ": point reaches or passes the observer");
        case PointStatus::radius_not_finite:
            refuse<std::domain_error>(name, ": perspective-equivalent radius is non-finite");
        case PointStatus::admitted:
        case PointStatus::skipped: break;
    }
    throw std::logic_error("refuse_point called without a refusal");
}

// The best (largest radius, then lowest index) point of each bin seen so far. The entries are
// left uninitialised and read only where the occupancy bit is set, so a table of many bins costs
// only the pages its occupied bins touch.
class BinTable {
public:
    explicit BinTable(std::size_t bins)
        : occupied_((bins + 63) / 64, 0), best_(std::make_unique_for_overwrite<Best[]>(bins)) {}

    // The larger radius wins, and of equal radii the lower index, in whatever order the points
    // arrive: with points in index order, the rule "replace on a strictly larger radius".
    void offer(std::size_t bin, double radius, std::uint64_t index) {
        std::uint64_t& word = occupied_[bin / 64];
        const std::uint64_t bit = std::uint64_t{1} << (bin % 64);
        if ((word & bit) == 0) {
            word |= bit;
            best_[bin] = {radius, index};
        } else if (radius > best_[bin].radius ||
                   (radius == best_[bin].radius && index < best_[bin].index)) {
            best_[bin] = {radius, index};
        }
    }

    void merge(const BinTable& other) {
        other.for_each([&](std::size_t bin, double radius, std::uint64_t index) {
            offer(bin, radius, index);
        });
    }

    std::size_t occupied_count() const {
        std::size_t count = 0;
        for (const std::uint64_t word : occupied_) {
            count += static_cast<std::size_t>(std::popcount(word));
        }
        return count;
    }

    // Occupied bins in ascending order.
    template <class Visit>
    void for_each(Visit visit) const {
        for (std::size_t w = 0; w < occupied_.size(); ++w) {
            for (std::uint64_t word = occupied_[w]; word != 0; word &= word - 1) {
                const std::size_t bin = w * 64 + static_cast<std::size_t>(std::countr_zero(word));
                visit(bin, best_[bin].radius, best_[bin].index);
            }
        }
    }

private:
    struct Best {
        double radius;
        std::uint64_t index;
    };
    std::vector<std::uint64_t> occupied_;
    std::unique_ptr<Best[]> best_;
};

struct BinningSetup {
    Vec3 observer_dir;
    Vec3 sky_east;
    Vec3 sky_north;
    double lower;
    double upper;
    double width;
    double wrapped_lower;
    double distance;
    std::uint64_t bins;
    bool shell;
    double shell_min;
    double shell_max;
};

// What one range of points left behind: its admitted count and, when a point was refused, the
// refusal of the first such point of the range (the range stops there).
struct RangeResult {
    std::uint64_t admitted = 0;
    PointStatus failure = PointStatus::admitted;  // admitted: no point of the range was refused
    std::exception_ptr error;
};

PointStatus bin_point(const BinningSetup& s, double x, double y, double z, double& radius,
                      std::size_t& bin) {
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) {
        return PointStatus::coordinates_not_finite;
    }
    if (s.shell) {
        const double raw = std::hypot(std::hypot(x, y), z);
        if (!(raw >= s.shell_min && raw <= s.shell_max)) {
            return PointStatus::outside_shell;
        }
    }
    const Vec3 p{x, y, z};
    const double e = dot(p, s.sky_east);
    const double n = dot(p, s.sky_north);
    const double r = std::hypot(e, n);
    if (r == 0.0) {
        return PointStatus::skipped;
    }
    const double pa = wrap_degrees_360(std::atan2(e, n) * RAD_TO_DEG);
    // The PA unwrapped onto [lower, lower + 360].
    double v = pa - s.wrapped_lower;
    if (v < 0.0) {
        v += 360.0;
    }
    v += s.lower;
    if (v < s.lower || v >= s.upper) {
        return PointStatus::skipped;
    }
    // (v - lower) / width lies in [0, bins + 1e-10 * bins]; floor keeps it an exact integer.
    const auto b = exact_int32_truncation(std::floor((v - s.lower) / s.width));
    if (!b || *b < 0 || static_cast<std::uint64_t>(*b) >= s.bins) {
        return PointStatus::skipped;
    }
    const PointStatus status = perspective_radius(r, dot(p, s.observer_dir), s.distance, radius);
    if (status != PointStatus::admitted) {
        return status;
    }
    bin = static_cast<std::size_t>(*b);
    return PointStatus::admitted;
}

void bin_range(const BinningSetup& s, const double* x, const double* y, const double* z,
               std::size_t begin, std::size_t end, BinTable& table, RangeResult& result) {
    // Counted locally: neighbouring results belong to other threads and share cache lines.
    std::uint64_t admitted = 0;
    PointStatus failure = PointStatus::admitted;
    for (std::size_t i = begin; i < end; ++i) {
        double radius = 0.0;
        std::size_t bin = 0;
        const PointStatus status = bin_point(s, x[i], y[i], z[i], radius, bin);
        if (status == PointStatus::admitted) {
            ++admitted;
            table.offer(bin, radius, i);
        } else if (status != PointStatus::skipped) {
            failure = status;
            break;
        }
    }
    result.admitted = admitted;
    result.failure = failure;
}

// The arguments checked in the order of the refusals the header states, and the values the
// binning loop reads.
BinningSetup binning_setup(const Vec3& observer_dir, const Vec3& sky_east, const Vec3& sky_north,
                           double lower, double upper, double width, double distance_km,
                           std::optional<double> raw_radius_min_km,
                           std::optional<double> raw_radius_max_km) {
    validate_sky_basis(observer_dir, sky_east, sky_north, BINNING_NAME);
    validate_observer_distance(distance_km, BINNING_NAME);
    if (!std::isfinite(lower) || !std::isfinite(upper) || !std::isfinite(width)) {
        refuse(BINNING_NAME, ": PA bounds and bin width must be finite");
    }
    const double span = upper - lower;
    if (!std::isfinite(span) || !(span > 0.0) || !(span <= 360.0)) {
        refuse(BINNING_NAME, ": unwrapped PA interval must have width in (0, 360]");
    }
    if (!(width > 0.0) || !(width <= span)) {
        refuse(BINNING_NAME, ": bin width must be positive and no wider than the PA interval");
    }
    // The bin count is tested as a double before it becomes an integer.
    const double q = span / width;
    const double k = std::round(q);
    if (!std::isfinite(q) || !(k >= 1.0) || !(std::abs(q - k) <= 1e-10) ||
        !(k <= static_cast<double>(MAX_PA_BINS))) {
        refuse(BINNING_NAME,
               ": PA interval must contain an integer number of bins no greater than 262144");
    }
    if (raw_radius_min_km.has_value() != raw_radius_max_km.has_value()) {
        refuse(BINNING_NAME, ": raw radial shell requires both minimum and maximum bounds");
    }
    const bool shell = raw_radius_min_km.has_value();
    if (shell && (!std::isfinite(*raw_radius_min_km) || !std::isfinite(*raw_radius_max_km) ||
                  !(*raw_radius_min_km >= 0.0) || !(*raw_radius_min_km <= *raw_radius_max_km))) {
        refuse(BINNING_NAME, ": raw radial shell must be finite, nonnegative, and ordered");
    }

    const std::uint64_t bins = static_cast<std::uint64_t>(*exact_int32_truncation(k));
    return {observer_dir,
            sky_east,
            sky_north,
            lower,
            upper,
            width,
            wrap_degrees_360(lower),
            distance_km,
            bins,
            shell,
            shell ? *raw_radius_min_km : 0.0,
            shell ? *raw_radius_max_km : 0.0};
}

struct BinningPass {
    std::vector<BinTable> tables;      // one per participant of the loop
    std::vector<RangeResult> results;  // one per range, in index order
};

// The points are taken in ranges of BINNING_RANGE_POINTS, handed to the participants of the
// worker pool as they become free (a descheduled thread holds back no one), each participant
// with its own table. The best point of a bin is a total order (larger radius, then lower
// index; radii are finite), so the merged tables do not depend on which thread saw which range.
BinningPass bin_ranges(const BinningSetup& setup, const double* x, const double* y, const double* z,
                       std::size_t n) {
    const std::size_t ranges = (n + BINNING_RANGE_POINTS - 1) / BINNING_RANGE_POINTS;
    const int threads = n >= PARALLEL_BINNING_MIN_POINTS
                            ? static_cast<int>(std::min<std::size_t>(
                                  static_cast<std::size_t>(
                                      threads_for_work(static_cast<double>(n) * BINNING_POINT_NS)),
                                  ranges))
                            : 1;
    BinningPass pass;
    pass.tables.reserve(static_cast<std::size_t>(threads));
    for (int t = 0; t < threads; ++t) {
        pass.tables.emplace_back(setup.bins);
    }
    pass.results.resize(ranges);
    const auto bin_one_range = [&](int slot, std::int64_t r) {
        const auto range = static_cast<std::size_t>(r);
        const std::size_t begin = range * BINNING_RANGE_POINTS;
        const std::size_t end = std::min(n, begin + BINNING_RANGE_POINTS);
        try {
            bin_range(setup, x, y, z, begin, end, pass.tables[static_cast<std::size_t>(slot)],
                      pass.results[range]);
        } catch (...) {
            pass.results[range].error = std::current_exception();
        }
    };
    shared_worker_pool().run(static_cast<std::int64_t>(ranges), threads, bin_one_range);
    return pass;
}

// The error of the first range, in index order, that holds a refused point: a range stops at its
// first refused point, so this is the refusal of the lowest refused index.
void rethrow_first_refusal(const std::vector<RangeResult>& results) {
    for (const RangeResult& result : results) {
        if (result.error) {
            std::rethrow_exception(result.error);
        }
        if (result.failure != PointStatus::admitted) {
            refuse_point(result.failure, BINNING_NAME);
        }
    }
}

// The participants' tables merged into the first, its occupied bins in ascending order.
SkyPlanePaBinMaxima merged_maxima(const BinningSetup& setup, BinningPass& pass) {
    SkyPlanePaBinMaxima out;
    out.bin_count = setup.bins;
    for (const RangeResult& result : pass.results) {
        out.admitted_source_point_count += result.admitted;
    }
    BinTable& merged = pass.tables[0];
    for (std::size_t t = 1; t < pass.tables.size(); ++t) {
        merged.merge(pass.tables[t]);
    }
    const std::size_t occupied = merged.occupied_count();
    out.bin_indices.reserve(occupied);
    out.bin_centers_unwrapped_deg.reserve(occupied);
    out.radii_km.reserve(occupied);
    out.point_indices.reserve(occupied);
    merged.for_each([&](std::size_t bin, double radius, std::uint64_t index) {
        out.bin_indices.push_back(bin);
        out.bin_centers_unwrapped_deg.push_back((static_cast<double>(bin) + 0.5) * setup.width +
                                                setup.lower);
        out.radii_km.push_back(radius);
        out.point_indices.push_back(index);
    });
    return out;
}

}  // namespace

void validate_sky_basis(const Vec3& observer_dir, const Vec3& sky_east, const Vec3& sky_north,
                        std::string_view name) {
    const Vec3* basis[3] = {&observer_dir, &sky_east, &sky_north};
    for (const Vec3* v : basis) {
        if (!std::isfinite(v->x) || !std::isfinite(v->y) || !std::isfinite(v->z)) {
            refuse(name, ": sky-basis vectors must be finite");
        }
    }
    double lengths[3];
    for (int i = 0; i < 3; ++i) {
        lengths[i] = basis[i]->norm();
        if (lengths[i] == 0.0) {
            refuse(name, ": sky-basis vectors must be nonzero");
        }
    }
    constexpr double ORTHONORMAL_TOLERANCE = 1e-12;
    for (const double length : lengths) {
        if (!(std::abs(length - 1.0) <= ORTHONORMAL_TOLERANCE)) {
            refuse(name, ": sky-basis vectors must be orthonormal");
        }
    }
    if (!(std::abs(dot(observer_dir, sky_east)) <= ORTHONORMAL_TOLERANCE) ||
        !(std::abs(dot(observer_dir, sky_north)) <= ORTHONORMAL_TOLERANCE) ||
        !(std::abs(dot(sky_east, sky_north)) <= ORTHONORMAL_TOLERANCE)) {
        refuse(name, ": sky-basis vectors must be orthonormal");
    }
}

void validate_observer_distance(double distance_km, std::string_view name) {
    if (std::isnan(distance_km) || distance_km <= 0.0) {
        refuse(name, ": observer distance must be positive or infinity");
    }
}

double perspective_equivalent_radius(double radius_km, double depth_km, double distance_km,
                                     std::string_view name) {
    double out = 0.0;
    const PointStatus status = perspective_radius(radius_km, depth_km, distance_km, out);
    if (status != PointStatus::admitted) {
        refuse_point(status, name);
    }
    return out;
}

SkyPlaneProjection LolaPointCloud::project_to_sky_plane(const Vec3& observer_dir,
                                                        const Vec3& sky_east, const Vec3& sky_north,
                                                        double observer_distance_km) const {
    validate_sky_basis(observer_dir, sky_east, sky_north, PROJECT_NAME);
    validate_observer_distance(observer_distance_km, PROJECT_NAME);
    SkyPlaneProjection out;
    out.east_km = polled_zeros<double>(point_count_);
    out.north_km = polled_zeros<double>(point_count_);
    out.radius_km = polled_zeros<double>(point_count_);
    out.pa_deg = polled_zeros<double>(point_count_);
    for_each_index_polled(point_count_, [&](std::size_t i) {
        const Vec3 p{x_[i], y_[i], z_[i]};
        const double e = dot(p, sky_east);
        const double n = dot(p, sky_north);
        out.east_km[i] = e;
        out.north_km[i] = n;
        out.radius_km[i] = perspective_equivalent_radius(std::hypot(e, n), dot(p, observer_dir),
                                                         observer_distance_km, PROJECT_NAME);
        out.pa_deg[i] = wrap_degrees_360(std::atan2(e, n) * RAD_TO_DEG);
    });
    return out;
}

SkyPlanePaBinMaxima LolaPointCloud::project_max_radius_per_pa_bin(
    const Vec3& observer_dir, const Vec3& sky_east, const Vec3& sky_north,
    double pa_lower_unwrapped_deg, double pa_upper_unwrapped_deg, double bin_width_deg,
    double observer_distance_km, std::optional<double> raw_radius_min_km,
    std::optional<double> raw_radius_max_km) const {
    const BinningSetup setup = binning_setup(
        observer_dir, sky_east, sky_north, pa_lower_unwrapped_deg, pa_upper_unwrapped_deg,
        bin_width_deg, observer_distance_km, raw_radius_min_km, raw_radius_max_km);
    BinningPass pass = bin_ranges(setup, x_.data(), y_.data(), z_.data(), point_count_);
    rethrow_first_refusal(pass.results);
    return merged_maxima(setup, pass);
}

}  // namespace zuvra::native::lola
