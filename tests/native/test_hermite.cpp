#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <vector>

#include "zuvra/native/hermite.hpp"

namespace zn = zuvra::native;

namespace {

constexpr double kJ2000 = 2451545.0;

// States of x(t) = sum_k c_k t^k (t in seconds past J2000) at the given epochs, the same
// polynomial scaled for y and z; velocities exact, km/s.
std::vector<double> polynomial_states(const std::vector<double>& epochs,
                                      const std::vector<double>& c) {
    const std::size_t n = epochs.size();
    std::vector<double> states(6 * n);
    for (std::size_t j = 0; j < n; ++j) {
        const double t = (epochs[j] - kJ2000) * 86400.0;
        double p = 0.0, dp = 0.0;
        for (std::size_t k = c.size(); k-- > 0;) {
            dp = dp * t + p;
            p = p * t + c[k];
        }
        for (std::size_t axis = 0; axis < 3; ++axis) {
            states[axis * n + j] = p * (axis + 1.0);
            states[(axis + 3) * n + j] = dp * (axis + 1.0);
        }
    }
    return states;
}

}  // namespace

// Window placement: N = 7, W = 4, target between epochs 4 and 5 gives i = 5 and the window 3..6.
// States that are constant per epoch and zero velocity make a window's values visible.
TEST(Type13Hermite, WindowPlacementAndWindowOne) {
    const std::vector<double> epochs = {0, 1, 2, 3, 4, 5, 6};
    std::vector<double> states(6 * 7, 0.0);
    for (std::size_t j = 0; j < 7; ++j) {
        states[j] = 10.0 * j;     // x
        states[3 * 7 + j] = 0.5;  // vx, km/s
    }
    double out[6];
    // W = 1: the state at the first epoch not before the target, moved by its velocity.
    zn::spk_type13_hermite_interpolate(epochs.data(), states.data(), 7, 1, 4.25, out);
    EXPECT_DOUBLE_EQ(out[0], 50.0 + 0.5 * (-0.75 * 86400.0));
    EXPECT_EQ(out[3], 0.5 * 86400.0);
    // Beyond the last epoch W = 1 uses the last state.
    zn::spk_type13_hermite_interpolate(epochs.data(), states.data(), 7, 1, 9.0, out);
    EXPECT_DOUBLE_EQ(out[0], 60.0 + 0.5 * 3.0 * 86400.0);
    // At an epoch inside the window the stored state comes back.
    zn::spk_type13_hermite_interpolate(epochs.data(), states.data(), 7, 4, 5.0, out);
    EXPECT_NEAR(out[0], 50.0, 1e-9);
    EXPECT_NEAR(out[3], 0.5 * 86400.0, 1e-9);
}

TEST(Type13Hermite, WindowOfFourBetweenEpochsFourAndFiveUsesStatesThreeToSix) {
    // A cubic in t through states 3..6 only: states 0..2 are corrupted, so a window that touched
    // them would not reproduce the cubic.
    std::vector<double> epochs = {kJ2000,     kJ2000 + 1, kJ2000 + 2, kJ2000 + 3,
                                  kJ2000 + 4, kJ2000 + 5, kJ2000 + 6};
    auto states = polynomial_states(epochs, {1.0, 2e-3, 3e-9, 4e-15});
    for (std::size_t j = 0; j < 3; ++j) {
        states[j] += 1e3;
    }
    const auto expected = polynomial_states({kJ2000 + 4.5}, {1.0, 2e-3, 3e-9, 4e-15});
    double out[6];
    zn::spk_type13_hermite_interpolate(epochs.data(), states.data(), 7, 4, kJ2000 + 4.5, out);
    EXPECT_NEAR(out[0], expected[0], 1e-9 * std::abs(expected[0]));
    EXPECT_NEAR(out[3], expected[3] * 86400.0, 1e-9 * std::abs(expected[3] * 86400.0));
}

TEST(Type13Hermite, LongWindowsUseTheHeap) {
    // 40 states, W = 40 (80 nodes): a straight line comes back whatever the scratch storage, to
    // the rounding that 79 levels of divided differences amplify.
    std::vector<double> epochs(40);
    for (std::size_t j = 0; j < 40; ++j) {
        epochs[j] = kJ2000 + 0.1 * j;
    }
    const auto states = polynomial_states(epochs, {5.0, 1.5});
    double out[6];
    zn::spk_type13_hermite_interpolate(epochs.data(), states.data(), 40, 40, kJ2000 + 1.234, out);
    EXPECT_NEAR(out[0], 5.0 + 1.5 * 1.234 * 86400.0, 1e-9 * 159931.4);
    EXPECT_NEAR(out[3], 1.5 * 86400.0, 1e-9 * 129600.0);
}

// (state count, window, target): an empty table, windows 0 and N + 1, a NaN target.
TEST(Type13Hermite, KernelRefusals) {
    const std::vector<double> epochs = {0, 1};
    const std::vector<double> states(12, 0.0);
    struct Case {
        std::size_t count, window;
        double target;
    };
    for (const Case& c : {Case{2, 0, 0.5}, Case{2, 3, 0.5}, Case{0, 1, 0.5}, Case{2, 1, NAN}}) {
        double out[6];
        try {
            zn::spk_type13_hermite_interpolate(epochs.data(), states.data(), c.count, c.window,
                                               c.target, out);
            ADD_FAILURE() << "accepted count " << c.count << " window " << c.window;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(),
                         "SPK type-13 interpolation requires a finite epoch and a window "
                         "in [1, state_count]");
        }
    }
}

// The seconds form and the Julian-date form are one interpolation: on epochs and targets that both
// scales hold exactly (multiples of 675 s = 1/128 day) they agree bit for bit, window placement
// included; the seconds form refuses what the date form refuses.
TEST(Type13Hermite, SecondsAndJulianDateFormsAgree) {
    const std::vector<double> steps = {3, 1, 7, 2, 2, 9, 1, 4, 5, 1};
    std::vector<double> seconds, dates;
    double k = -20.0;
    for (double step : steps) {
        k += step;
        seconds.push_back(675.0 * k);
        dates.push_back(kJ2000 + k / 128.0);
    }
    const auto states = polynomial_states(dates, {1e5, -3.0, 2e-5, 1e-9});
    for (std::size_t window : {1u, 2u, 3u, 4u, 10u}) {
        for (double target_k = -25.0; target_k <= 30.0; target_k += 1.0) {
            double a[6], b[6];
            zn::spk_type13_hermite_interpolate(dates.data(), states.data(), seconds.size(), window,
                                               kJ2000 + target_k / 128.0, a);
            zn::spk_type13_hermite_interpolate_seconds(seconds.data(), states.data(),
                                                       seconds.size(), window, 675.0 * target_k, b);
            for (int i = 0; i < 6; ++i) {
                EXPECT_EQ(a[i], b[i]) << "window " << window << " target " << target_k;
            }
        }
    }
    double out[6];
    EXPECT_THROW(zn::spk_type13_hermite_interpolate_seconds(seconds.data(), states.data(),
                                                            seconds.size(), 11, 0.0, out),
                 std::invalid_argument);
    EXPECT_THROW(zn::spk_type13_hermite_interpolate_seconds(seconds.data(), states.data(),
                                                            seconds.size(), 4, NAN, out),
                 std::invalid_argument);
}
