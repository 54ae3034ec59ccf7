/*
 * Checks the banded Cholesky solver used by the cubic smoothing spline. It takes the diagonal, the
 * first and second off-diagonals and a right-hand side. A 3×3 system solves to (1, 1, 1), and
 * systems whose pivots are negative, zero or NaN are refused with one runtime_error message.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "zuvra/native/smoothing_spline.hpp"

namespace zn = zuvra::native;

TEST(PentadiagonalCholesky, SolvesASmallSystem) {
    // [[4, 1, 0.5], [1, 4, 1], [0.5, 1, 4]] gamma = [5.5, 6, 5.5] has the solution (1, 1, 1).
    const std::vector<double> gamma = zn::solve_pentadiagonal_cholesky(
        std::vector<double>{4.0, 4.0, 4.0}, std::vector<double>{1.0, 1.0}, std::vector<double>{0.5},
        std::vector<double>{5.5, 6.0, 5.5});
    ASSERT_EQ(gamma.size(), 3u);
    for (double g : gamma) {
        // The exact solution is 1 in every slot, so only rounding is allowed.
        EXPECT_NEAR(g, 1.0, 1e-15);
    }
}

TEST(PentadiagonalCholesky, RefusesNonPositiveAndNanPivots) {
    struct Case {
        std::vector<double> d;
        std::vector<double> e;
    };
    // Pivots 1 - 2*2 < 0; 0; NaN first; NaN second.
    const std::vector<Case> cases{{{1.0, 1.0}, {2.0}},
                                  {{0.0, 1.0}, {0.0}},
                                  {{NAN, 1.0}, {0.0}},
                                  {{1.0, NAN}, {0.0}}};
    const std::vector<double> none;
    const std::vector<double> r{1.0, 1.0};
    for (const Case& c : cases) {
        try {
            // With two unknowns the second off-diagonal is empty. The pivots are d[0] and d[1] -
            // e[0]²/d[0]; for {1, 1} with e = {2} the second is 1 - 4 = -3. NaN pivots in either
            // place must be refused as well.
            zn::solve_pentadiagonal_cholesky(c.d, c.e, none, r);
            ADD_FAILURE() << "pivot accepted for d = {" << c.d[0] << ", " << c.d[1] << "}";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(),
                         "CubicSmoothingSpline Cholesky: system is not positive-definite");
        }
    }
}
