/*
 * Tests the Chebyshev Clenshaw kernels: the scalar path against the AVX2 three-lane path,
 * descending against ascending coefficient storage, and which kernel the dispatching functions
 * pick, then record lookup and bulk evaluation of a series. Calls take coefficients, coefficient
 * count, component count, s, value and derivative outputs, and the stride between component
 * blocks. random_record and reversed_blocks build matching descending and ascending records, and
 * abs_sum sets the tolerance scale. Forcing the scalar path lasts beyond one call, so a test that
 * sets it directly clears it before returning, and ScalarPath clears it on scope exit.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <random>
#include <stdexcept>
#include <vector>

#include "zuvra/native/chebyshev.hpp"

namespace zn = zuvra::native;

namespace {

// Forces the scalar path for the lifetime of the guard.
struct ScalarPath {
    ScalarPath() { zn::testing::force_scalar_chebyshev(true); }
    // Sets false rather than the earlier value, so a guard nested in another guard, or in a test
    // that forced the path itself, turns forcing off early.
    ~ScalarPath() { zn::testing::force_scalar_chebyshev(false); }
};

// Reports false while the scalar path is forced, so call it outside any ScalarPath guard or the
// AVX2 tests skip.
bool processor_avx2() { return zn::_runtime_avx2_available(); }

// Blocks of n coefficients, one per component, lie back to back, so component c starts at c * n.
std::vector<double> random_record(std::mt19937_64& rng, std::size_t components, std::size_t n) {
    std::uniform_real_distribution<double> coefficient(-1e5, 1e5);
    std::vector<double> record(components * n);
    for (double& c : record) {
        c = coefficient(rng);
    }
    return record;
}

double abs_sum(const double* block, std::size_t n) {
    double sum = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        sum += std::abs(block[k]);
    }
    return sum;
}

// Reverses each n-long block in place order, so the desc block {3, 2, 1} becomes the asc block {1,
// 2, 3}; a tail shorter than n would stay zero.
std::vector<double> reversed_blocks(const std::vector<double>& record, std::size_t n) {
    std::vector<double> out(record.size());
    for (std::size_t b = 0; b < record.size() / n; ++b) {
        for (std::size_t k = 0; k < n; ++k) {
            out[b * n + k] = record[b * n + (n - 1 - k)];
        }
    }
    return out;
}

// Double machine epsilon, 2^-52.
const double kEps = 2.220446049250313e-16;

}  // namespace

// The AVX2 query must give the same answer on every call, report false while the scalar path is
// forced, and return to its first answer once the guard ends.
TEST(ChebyshevKernels, ProcessorTestIsStable) {
    const bool first = zn::_runtime_avx2_available();
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(zn::_runtime_avx2_available(), first);
    }
    {
        ScalarPath scalar;
        EXPECT_FALSE(zn::_runtime_avx2_available());
    }
    EXPECT_EQ(zn::_runtime_avx2_available(), first);
}

// (a0, a1, a2) = (1, 2, 3): f = 1 + 2s + 3(2s^2 - 1), f' = 2 + 12s, in both storage orders and on
// both paths; the values are exact in binary for these s.
TEST(ChebyshevKernels, QuadraticInBothOrdersAndBothPaths) {
    // Three components of the same quadratic, stride 3. At s = 0.25: f = 1 + 0.5 + 3 * (0.125 - 1)
    // = -1.125 and f' = 2 + 3 = 5.
    const double desc[] = {3, 2, 1, 3, 2, 1, 3, 2, 1};
    const double asc[] = {1, 2, 3, 1, 2, 3, 1, 2, 3};
    for (bool force : {false, true}) {
        zn::testing::force_scalar_chebyshev(force);
        for (double s : {-1.0, -0.5, 0.0, 0.25, 1.0}) {
            const double f = 1 + 2 * s + 3 * (2 * s * s - 1);
            const double df = 2 + 12 * s;
            // Three components can reach the three-lane kernel when not forced; one component
            // never does.
            for (std::size_t n : {1u, 3u}) {
                double v[3] = {}, d[3] = {}, va[3] = {};
                zn::chebyshev_clenshaw_with_derivative_desc(desc, 3, n, s, v, d, 3);
                zn::chebyshev_clenshaw_asc(asc, 3, n, s, va, 3);
                for (std::size_t i = 0; i < n; ++i) {
                    EXPECT_EQ(v[i], f) << "s=" << s << " n=" << n;
                    EXPECT_EQ(d[i], df);
                    EXPECT_EQ(va[i], f);
                }
            }
        }
    }
    zn::testing::force_scalar_chebyshev(false);
}

// A lone T0 coefficient gives its own value and a zero derivative; zero coefficients or zero
// components must leave the outputs untouched.
TEST(ChebyshevKernels, SingleCoefficientAndSizeZero) {
    const double five = 5.0;
    double v = -1.0, d = -1.0;
    zn::chebyshev_clenshaw_with_derivative_desc(&five, 1, 1, 0.3, &v, &d, 1);
    EXPECT_EQ(v, 5.0);
    EXPECT_EQ(d, 0.0);

    double untouched[3] = {7.0, 7.0, 7.0};
    double untouched_d[3] = {7.0, 7.0, 7.0};
    zn::chebyshev_clenshaw_desc(&five, 0, 3, 0.3, untouched, 1);
    zn::chebyshev_clenshaw_asc(&five, 0, 3, 0.3, untouched, 1);
    zn::chebyshev_clenshaw_with_derivative_desc(&five, 0, 3, 0.3, untouched, untouched_d, 1);
    zn::chebyshev_clenshaw_desc(&five, 1, 0, 0.3, untouched, 1);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(untouched[i], 7.0);
        EXPECT_EQ(untouched_d[i], 7.0);
    }
}

// With n != 3 the dispatching kernels never leave the scalar path: bit-identical to the forced one.
TEST(ChebyshevKernels, TwoAndFourComponentsAreScalarExactly) {
    std::mt19937_64 rng(4);
    for (std::size_t components : {2u, 4u}) {
        const std::size_t n = 13;
        const auto desc = random_record(rng, components, n);
        const auto asc = reversed_blocks(desc, n);
        for (double s : {-0.9, 0.1, 0.77}) {
            std::vector<double> v(components), d(components), va(components);
            std::vector<double> vs(components), ds(components), vas(components);
            zn::chebyshev_clenshaw_with_derivative_desc(desc.data(), n, components, s, v.data(),
                                                        d.data(), n);
            zn::chebyshev_clenshaw_asc(asc.data(), n, components, s, va.data(), n);
            {
                ScalarPath scalar;
                zn::chebyshev_clenshaw_with_derivative_desc(desc.data(), n, components, s,
                                                            vs.data(), ds.data(), n);
                zn::chebyshev_clenshaw_asc(asc.data(), n, components, s, vas.data(), n);
            }
            EXPECT_EQ(v, vs);
            EXPECT_EQ(d, ds);
            EXPECT_EQ(va, vas);
        }
    }
}

// The three-lane kernel against the scalar kernel, every order and form, N = 1 .. 24, with a
// stride wider than the block. The two paths associate three-term sums differently; each step
// rounds at the level of eps * sum|a| (values) and eps * N^2 * sum|a| (derivatives, |T_k'| <= k^2).
TEST(ChebyshevKernels, ThreeLaneKernelAgreesWithScalar) {
    if (!processor_avx2()) {
        GTEST_SKIP() << "this processor has no AVX2";
    }
    std::mt19937_64 rng(20261215);
    std::uniform_real_distribution<double> arg(-1.0, 1.0);
    for (std::size_t n = 1; n <= 24; ++n) {
        // Two unused coefficients after each block check that the kernels step by the stride
        // rather than by n.
        const std::size_t stride = n + 2;
        const auto desc = random_record(rng, 3, stride);
        const auto asc = reversed_blocks(desc, stride);  // block b: coefficients at stride offsets
        for (int trial = 0; trial < 50; ++trial) {
            // The first two trials hit the ends s = 1 and s = -1, where |T_k'| reaches its bound
            // k^2.
            const double s = trial == 0 ? 1.0 : trial == 1 ? -1.0 : arg(rng);
            double v[3], d[3], va[3], da[3], vd[3];
            zn::chebyshev3_avx2_with_derivative_desc(desc.data(), n, s, v, d, stride);
            zn::chebyshev3_avx2_desc(desc.data(), n, s, vd, stride);
            // Ascending blocks: the reversed block puts the last `n` of the desc block first.
            zn::chebyshev3_avx2_with_derivative_asc(asc.data() + (stride - n), n, s, va, da,
                                                    stride);
            double sv[3], sd[3], sva[3];
            {
                ScalarPath scalar;
                zn::chebyshev_clenshaw_with_derivative_desc(desc.data(), n, 3, s, sv, sd, stride);
                zn::chebyshev_clenshaw_asc(asc.data() + (stride - n), n, 3, s, sva, stride);
            }
            for (int c = 0; c < 3; ++c) {
                const double sum = abs_sum(desc.data() + c * stride, n);
                const double tol_v = 8 * n * kEps * sum;
                // The 1e-300 keeps the bound above zero when every coefficient is zero.
                const double tol_d = 8 * n * n * n * kEps * sum + 1e-300;
                EXPECT_NEAR(v[c], sv[c], tol_v) << "n=" << n << " s=" << s << " c=" << c;
                EXPECT_EQ(vd[c], v[c]);  // the derivative lane does not touch the values
                EXPECT_NEAR(d[c], sd[c], tol_d) << "n=" << n << " s=" << s << " c=" << c;
                EXPECT_NEAR(va[c], sva[c], tol_v);
                // The ascending derivative is checked against the descending scalar one, since
                // both hold the same coefficients.
                EXPECT_NEAR(da[c], sd[c], tol_d);
            }
        }
    }
}

// With three components and AVX2 the dispatching kernels must equal the lane kernels bit for bit,
// which an exact comparison shows.
TEST(ChebyshevKernels, DispatchTakesTheThreeLaneKernelForThreeComponents) {
    if (!processor_avx2()) {
        GTEST_SKIP() << "this processor has no AVX2";
    }
    std::mt19937_64 rng(9);
    const std::size_t n = 14;
    const auto desc = random_record(rng, 3, n);
    const auto asc = reversed_blocks(desc, n);
    const double s = 0.3141;
    double v[3], d[3], lane_v[3], lane_d[3], va[3], lane_va[3];
    zn::chebyshev_clenshaw_with_derivative_desc(desc.data(), n, 3, s, v, d, n);
    zn::chebyshev3_avx2_with_derivative_desc(desc.data(), n, s, lane_v, lane_d, n);
    zn::chebyshev_clenshaw_asc(asc.data(), n, 3, s, va, n);
    zn::chebyshev3_avx2_asc(asc.data(), n, s, lane_va, n);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(v[c], lane_v[c]);
        EXPECT_EQ(d[c], lane_d[c]);
        EXPECT_EQ(va[c], lane_va[c]);
    }
}

TEST(ChebyshevRecords, SeriesIndexAndBulkChecks) {
    // Record 0 holds the quadratic {3, 2, 1} and record 1 the constant {0, 0, 1}; indices 0 and 1
    // are accepted, 2 and -1 throw.
    zn::FlatCube series{{3, 2, 1, 0, 0, 1}, 2, 1, 3};
    EXPECT_EQ(zn::spk_chebyshev_series_record(series, 1, 0.5), std::vector<double>{1.0});
    EXPECT_THROW(zn::spk_chebyshev_series_record(series, 2, 0.0), std::runtime_error);
    EXPECT_THROW(zn::spk_chebyshev_series_record(series, -1, 0.0), std::runtime_error);

    // Record 0 at s = 1 gives 1 + 2 + 3 = 6 with derivative 14, reported here as 2.0 * 14; the
    // constant record gives value 1 and rate 0.
    const auto bulk =
        zn::spk_chebyshev_series_bulk_evaluate(series, {0, 1}, {1.0, 0.5}, {2.0, 3.0}, true);
    EXPECT_EQ(bulk.count, 2u);
    EXPECT_EQ(bulk.values, (std::vector<double>{6.0, 1.0}));
    EXPECT_EQ(bulk.rates, (std::vector<double>{2.0 * 14.0, 0.0}));
    // A list of the wrong length or an out-of-range index in the bulk call throws runtime_error.
    EXPECT_THROW(zn::spk_chebyshev_series_bulk_evaluate(series, {0, 1}, {1.0}, {2.0, 3.0}, false),
                 std::runtime_error);
    EXPECT_THROW(
        zn::spk_chebyshev_series_bulk_evaluate(series, {0, 2}, {1.0, 1.0}, {2.0, 3.0}, false),
        std::runtime_error);
}
