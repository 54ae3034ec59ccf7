#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <vector>

#include "zuvra/native/polynomial.hpp"

namespace zn = zuvra::native;

namespace {

constexpr double kEps = std::numeric_limits<double>::epsilon();

// Kahan's bound for the compensated sum of n rounded products p: |s - S| <= 2 eps |S| plus
// n eps^2 sum |p|, S the exact sum of the products.
void expect_within_kahan_bound(const std::vector<double>& a, const std::vector<double>& b,
                               double reference) {
    double magnitude = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        magnitude += std::abs(a[i] * b[i]);
    }
    const double bound = 2.0 * kEps * std::abs(reference) +
                         static_cast<double>(a.size()) * kEps * kEps * magnitude;
    EXPECT_LE(std::abs(zn::compensated_dot(a, b) - reference), bound);
}

}  // namespace

// References: Python's math.fsum (Shewchuk's exactly rounded sum) of the same rounded products,
// generated with the same IEEE operations, e.g. for the second case
//   p = [(1.0 / (i + 1)) * ((-1.0 if i % 2 else 1.0) * (i + 1) / (i + 3)) for i in range(1000)]
//   math.fsum(p).hex()
TEST(CompensatedDot, MatchesFsum) {
    std::vector<double> a(11, 1e-16);
    a[0] = 1.0;
    const std::vector<double> ones(11, 1.0);
    EXPECT_EQ(zn::compensated_dot(a, ones), 0x1.0000000000005p+0);  // 1.000000000000001

    std::vector<double> u;
    std::vector<double> v;
    for (int i = 0; i < 1000; ++i) {
        u.push_back(1.0 / (i + 1));
        v.push_back((i % 2 ? -1.0 : 1.0) * (i + 1) / (i + 3));
    }
    expect_within_kahan_bound(u, v, 0x1.8a8b424033b83p-3);

    u.clear();
    v.clear();
    for (int i = 0; i < 100000; ++i) {
        u.push_back(1.0 / (i + 1));
        v.push_back(std::sqrt(i + 2.0));
    }
    // A plain running sum is 2.3e-12 (about ten units in the last place) off here.
    expect_within_kahan_bound(u, v, 0x1.3c16bbc9fc024p+9);
}

TEST(CompensatedDot, EmptyLongerAndShorterSecondVectors) {
    EXPECT_EQ(zn::compensated_dot({}, {}), 0.0);
    const std::vector<double> a{1.0, 2.0};
    const std::vector<double> longer{3.0, 4.0, 1e300};
    EXPECT_EQ(zn::compensated_dot(a, longer), 11.0);
    const std::vector<double> shorter{3.0};
    EXPECT_THROW(zn::compensated_dot(a, shorter), std::invalid_argument);
}

TEST(Polynomial, HornerOfNoCoefficientsIsZero) { EXPECT_EQ(zn::horner({}, 3.0), 0.0); }
