/*
 * Tests of the lunar limb code, mostly of the sky-plane binning in
 * LolaPointCloud::project_max_radius_per_pa_bin. Most tests build a cloud on a noisy 1737.4 km
 * sphere whose second half repeats the first. They run the binning under different OpenMP thread
 * limits through with_threads, which restores the limit afterwards via ThreadCount. They then
 * compare results byte for byte with same_bits. Together the tests require that the result never
 * depends on the thread count, that ties go to the lower point index, and that an error names the
 * lowest failing index. The remaining tests cover perspective_equivalent_radius, wrap_degrees_360
 * and lexsort_by_bin_and_radius.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_doubles.hpp"
#include "zuvra/native/lunar_limb.hpp"

namespace zn = zuvra::native;
namespace lola = zuvra::native::lola;

namespace {

// The frame shared by every call: OBSERVER on the z axis, with EAST and NORTH as the x and y unit
// vectors.
const zn::Vec3 OBSERVER{0.0, 0.0, 1.0};
const zn::Vec3 EAST{1.0, 0.0, 0.0};
const zn::Vec3 NORTH{0.0, 1.0, 0.0};

// Points on a 1737.4 km sphere with a km of noise; the second half repeats the first, so every
// bin holds exact ties whose two points lie in different threads' ranges.
lola::LolaPointCloud tied_cloud(std::size_t half) {
    // A fixed seed gives the same cloud on every run, so results from different thread counts
    // describe the same points.
    std::mt19937_64 rng(20261215);
    std::normal_distribution<double> normal;
    std::uniform_real_distribution<double> noise(-1.0, 1.0);
    std::vector<double> x(2 * half);
    std::vector<double> y(2 * half);
    std::vector<double> z(2 * half);
    for (std::size_t i = 0; i < half; ++i) {
        // Scaling three normal deviates to a chosen length gives a direction uniform on the
        // sphere; the radius lies in 1736.4..1738.4 km.
        const zn::Vec3 d{normal(rng), normal(rng), normal(rng)};
        const zn::Vec3 p = d * ((1737.4 + noise(rng)) / d.norm());
        // Index i and index i + half get identical coordinates; these are the exact ties.
        x[i] = x[i + half] = p.x;
        y[i] = y[i + half] = p.y;
        z[i] = z[i + half] = p.z;
    }
    return lola::LolaPointCloud(x, y, z);
}

template <class T>
bool same_bits(const std::vector<T>& a, const std::vector<T>& b) {
    // memcmp compares bytes, so signed zeros and NaN payloads must match as well; two NaNs would
    // never pass a comparison with ==.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

void expect_identical(const lola::SkyPlanePaBinMaxima& a, const lola::SkyPlanePaBinMaxima& b) {
    EXPECT_TRUE(same_bits(a.bin_indices, b.bin_indices));
    EXPECT_TRUE(same_bits(a.bin_centers_unwrapped_deg, b.bin_centers_unwrapped_deg));
    EXPECT_TRUE(same_bits(a.radii_km, b.radii_km));
    EXPECT_TRUE(same_bits(a.point_indices, b.point_indices));
    EXPECT_EQ(a.bin_count, b.bin_count);
    EXPECT_EQ(a.admitted_source_point_count, b.admitted_source_point_count);
}

// Runs `work` with this thread's parallel loops limited to `threads` threads, then restores the
// limit.
template <class Work>
auto with_threads(int threads, Work work) {
    // Constructing restore saves the current limit, and its destructor puts that limit back when
    // with_threads returns or work throws.
    zuvra::native::testing::ThreadCount restore;
    restore.set(threads);
    return work();
}

// A PA range [lower, upper] in degrees, a bin width, the distance passed to the projection, and
// optional raw radial shell limits in km.
struct BinningCase {
    double lower;
    double upper;
    double width;
    double distance;
    std::optional<double> shell_min;
    std::optional<double> shell_max;
};

}  // namespace

TEST(LunarLimbBinning, ResultIsBitIdenticalForOneTwoThreeAndEightThreads) {
    const std::size_t half = 100000;
    const lola::LolaPointCloud cloud = tied_cloud(half);
    // Guards that the cloud is large enough for the threaded path; below the threshold every
    // thread count would run the same single pass.
    ASSERT_GE(cloud.size(), lola::PARALLEL_BINNING_MIN_POINTS);
    const double inf = std::numeric_limits<double>::infinity();
    // The cases are a full circle in 1-degree bins, 262144 bins over -180..180, and a 350..370
    // range crossing 360 at a finite distance, with a 1736..1739 shell that holds every radius in
    // 1736.4..1738.4.
    const BinningCase cases[] = {
        {0.0, 360.0, 1.0, inf, std::nullopt, std::nullopt},
        {-180.0, 180.0, 360.0 / 262144, inf, std::nullopt, std::nullopt},
        {350.0, 370.0, 0.5, 384400.0, 1736.0, 1739.0},
    };
    for (const BinningCase& c : cases) {
        const auto run = [&] {
            return cloud.project_max_radius_per_pa_bin(OBSERVER, EAST, NORTH, c.lower, c.upper,
                                                       c.width, c.distance, c.shell_min,
                                                       c.shell_max);
        };
        // The one-thread result is the reference that every other thread count must reproduce.
        const lola::SkyPlanePaBinMaxima one = with_threads(1, run);
        for (const int threads : {2, 3}) {
            expect_identical(one, with_threads(threads, run));
        }
        const lola::SkyPlanePaBinMaxima eight = with_threads(8, run);
        expect_identical(one, eight);
        ASSERT_FALSE(one.point_indices.empty());
        // Every tie is won by the first copy.
        for (const std::uint64_t index : eight.point_indices) {
            // Copies i and i + half fall in different threads' ranges; an index below half means
            // that the lower copy won each tie.
            EXPECT_LT(index, half);
        }
        // Each copy of an admitted point was admitted.
        EXPECT_EQ(one.admitted_source_point_count % 2, 0u);
    }
}

TEST(LunarLimbBinning, ThreadedResultEqualsTheSinglePassOfEachHalf) {
    // The two halves below the threshold are binned in one pass each; their tie-merged union is
    // the threaded result of the whole cloud.
    const std::size_t half = lola::PARALLEL_BINNING_MIN_POINTS - 1;
    const lola::LolaPointCloud cloud = tied_cloud(half);
    const std::vector<double> hx(cloud.get_x().begin(), cloud.get_x().begin() + half);
    const std::vector<double> hy(cloud.get_y().begin(), cloud.get_y().begin() + half);
    const std::vector<double> hz(cloud.get_z().begin(), cloud.get_z().begin() + half);
    const lola::LolaPointCloud first(hx, hy, hz);
    const auto whole = with_threads(8, [&] {
        return cloud.project_max_radius_per_pa_bin(OBSERVER, EAST, NORTH, 0.0, 360.0, 0.25);
    });
    // The second half duplicates the first and ties go to the first copy, so bins, radii and point
    // indices must match, while the admitted count doubles.
    const auto single =
        first.project_max_radius_per_pa_bin(OBSERVER, EAST, NORTH, 0.0, 360.0, 0.25);
    EXPECT_TRUE(same_bits(whole.bin_indices, single.bin_indices));
    EXPECT_TRUE(same_bits(whole.radii_km, single.radii_km));
    EXPECT_TRUE(same_bits(whole.point_indices, single.point_indices));
    EXPECT_EQ(whole.admitted_source_point_count, 2 * single.admitted_source_point_count);
}

TEST(LunarLimbBinning, TheLowestFailingIndexIsReportedWhateverTheThreads) {
    const lola::LolaPointCloud base = tied_cloud(100000);
    std::vector<double> x = base.get_x();
    std::vector<double> y = base.get_y();
    const std::vector<double>& z = base.get_z();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // A point outside the shell at 120000 comes before NaN points at 150000 and 190000 and a far
    // point at 199999, each in another thread's range.
    x[120000] = 5000.0;
    y[150000] = nan;
    x[190000] = nan;
    x[199999] = 9000.0;
    const lola::LolaPointCloud shell_first(x, y, z);
    // A NaN at 30000 now comes first, so the expected exception changes to invalid_argument; this
    // shows that the reported error follows the index, not whichever thread fails first.
    x[30000] = nan;
    const lola::LolaPointCloud nan_first(x, y, z);
    for (const int threads : {1, 3, 8}) {
        with_threads(threads, [&] {
            try {
                (void)shell_first.project_max_radius_per_pa_bin(OBSERVER, EAST, NORTH, 0.0, 360.0,
                                                                1.0, inf, 1736.0, 1739.0);
                ADD_FAILURE() << "no error with " << threads << " threads";
            } catch (const std::domain_error& e) {
                EXPECT_STREQ(e.what(),
                             "project_max_radius_per_pa_bin: point lies outside the admitted raw "
                             "radial shell");
            }
            try {
                (void)nan_first.project_max_radius_per_pa_bin(OBSERVER, EAST, NORTH, 0.0, 360.0,
                                                              1.0, inf, 1736.0, 1739.0);
                ADD_FAILURE() << "no error with " << threads << " threads";
            } catch (const std::invalid_argument& e) {
                EXPECT_STREQ(e.what(),
                             "project_max_radius_per_pa_bin: point coordinates must be finite");
            }
            return 0;
        });
    }
}

TEST(LunarLimbGeometry, PerspectiveRadiusRescalesOverflowingIntermediates) {
    // D - depth and D * R overflow; the ratio is computed with every length divided by D.
    const double r = lola::perspective_equivalent_radius(1e300, -1.5e308, 1.5e308, "t");
    // Divided by D = 1.5e308, the inputs become 1e300, -1 and 1, all finite; the expected result
    // is half the radius.
    EXPECT_NEAR(r / 1e300, 0.5, 1e-15);
    const double inf = std::numeric_limits<double>::infinity();
    // An infinite distance gives back the radius itself, 3.0, even with a depth of 1e300.
    EXPECT_EQ(lola::perspective_equivalent_radius(3.0, 1e300, inf, "t"), 3.0);
    // A negative radius is refused.
    EXPECT_THROW(lola::perspective_equivalent_radius(-1.0, 0.0, 10.0, "t"), std::invalid_argument);
    // -1e-20 + 360 rounds to 360 in double, yet the expected result is 0.0, so the wrapped value
    // stays below 360.
    EXPECT_EQ(zn::wrap_degrees_360(-1e-20), 0.0);
    EXPECT_EQ(zn::wrap_degrees_360(-360.0), 0.0);
    // 725 - 720 = 5.
    EXPECT_EQ(zn::wrap_degrees_360(725.0), 5.0);
}

TEST(LunarLimbBulk, LexsortOrdersEveryNanAfterTheNumbersOfItsBin) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Large enough for the radix path; bins alternate, radii descend with NaNs interleaved.
    const std::size_t n = 10000;
    // Bins cycle through -1, 0, 1, so negative bins are included; radii run from 0 down to -99,
    // with a NaN at every multiple of 7.
    std::vector<std::int32_t> bins(n);
    std::vector<double> radii(n);
    for (std::size_t i = 0; i < n; ++i) {
        bins[i] = static_cast<std::int32_t>(i % 3) - 1;
        radii[i] = i % 7 == 0 ? nan : -static_cast<double>(i % 100);
    }
    const std::vector<std::uint64_t> order = lola::lexsort_by_bin_and_radius(bins, radii);
    ASSERT_EQ(order.size(), n);
    // Adjacent pairs must have non-decreasing bins. Within one bin, no NaN may precede a number,
    // equal radii or two NaNs must keep index order, and other radii must rise.
    for (std::size_t k = 1; k < n; ++k) {
        const std::uint64_t a = order[k - 1];
        const std::uint64_t b = order[k];
        ASSERT_LE(bins[a], bins[b]);
        if (bins[a] != bins[b]) {
            continue;
        }
        const bool a_nan = std::isnan(radii[a]);
        const bool b_nan = std::isnan(radii[b]);
        ASSERT_FALSE(a_nan && !b_nan);
        if (a_nan == b_nan && (a_nan || radii[a] == radii[b])) {
            ASSERT_LT(a, b);  // ties keep their index order
        } else if (!a_nan && !b_nan) {
            ASSERT_LT(radii[a], radii[b]);
        }
    }
}
