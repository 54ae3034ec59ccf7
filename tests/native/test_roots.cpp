/*
 * Drives the native root, minimum and extremum routines through callable objectives. A sine scan
 * finds its roots, and the minimiser finds π for cosine. Empty objectives make the solvers throw
 * std::bad_function_call, while the extremum scan returns nothing. Errors of any type thrown by an
 * objective reach the caller unchanged. Scans whose step cannot advance are refused.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <vector>

#include "zuvra/native/roots.hpp"

namespace zn = zuvra::native;

namespace {

// This type does not derive from std::exception, so catching it by its own type shows that the
// scan passes the objective's error on rather than wrapping it.
struct NotAStandardError {
    int code;
};

}  // namespace

TEST(Roots, NativeObjectivesAndTheirCopies) {
    int calls = 0;
    auto f = [&calls](double t) {
        ++calls;
        return std::sin(t);
    };
    // sin has three roots in [0.5, 10]: π, 2π and 3π, the last ≈ 9.4248. The lambda holds the
    // counter by reference, so calls made through any copy of it are counted here too.
    const std::vector<double> roots = zn::find_roots(f, 0.5, 10.0, 1.0);
    ASSERT_EQ(roots.size(), 3u);
    EXPECT_NEAR(roots[2], 3.0 * M_PI, 1e-12);
    EXPECT_GT(calls, 11);
    EXPECT_NEAR(zn::brent_minimize([](double x) { return std::cos(x); }, 2.0, 4.0), M_PI, 1e-7);
}

TEST(Roots, EmptyObjectivesThrowBadFunctionCall) {
    EXPECT_THROW(zn::brent_root(zn::ScalarFunction{}, 0.0, 1.0), std::bad_function_call);
    EXPECT_THROW(zn::newton_safe([](double t) { return t - 0.3; }, zn::ScalarFunction{}, 0.0, 1.0),
                 std::bad_function_call);
    EXPECT_THROW(zn::solve_light_time(zn::PositionFunction{}, zn::Vec3{0, 0, 0}, 0.0),
                 std::bad_function_call);
    EXPECT_TRUE(zn::find_extrema(zn::ScalarFunction{}, 0.0, 1.0, 1.0).empty());
}

TEST(Roots, ObjectiveErrorsPassThroughUnchanged) {
    auto raise = [](double) -> double { throw NotAStandardError{7}; };
    try {
        zn::find_extrema(raise, 0.0, 1.0, 0.25);
        FAIL() << "no error";
    } catch (const NotAStandardError& e) {
        EXPECT_EQ(e.code, 7);
    }
}

TEST(Roots, ScansRefuseStepsThatCannotAdvance) {
    auto f = [](double t) { return std::sin(t); };
    // A zero step would never advance and an infinite end would never be reached, so both throw; a
    // NaN step yields no roots instead of an error.
    EXPECT_THROW(zn::find_roots(f, 0.0, 1.0, 0.0), std::invalid_argument);
    EXPECT_THROW(zn::find_extrema(f, 0.0, HUGE_VAL, 1.0), std::invalid_argument);
    EXPECT_TRUE(zn::find_roots(f, 0.0, 1.0, NAN).empty());
}
