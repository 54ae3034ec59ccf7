// The Sun-at-altitude solver's error rule, which Python cannot reach: an evaluator that fails
// only between the ends of the window. ctest runs every test in a process of its own, so each
// registers its own (trivial) nutation series.

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "zuvra/native/nutation.hpp"
#include "zuvra/native/visibility.hpp"

namespace zn = zuvra::native;

namespace {

// A Sun fixed at 1 AU towards the equinox of J2000 that refuses every epoch strictly inside
// (refuse_after, refuse_before).
class FixedSun final : public zn::IEvaluator {
public:
    double refuse_after = 0.0;
    double refuse_before = 0.0;

protected:
    void evaluate_uncached(double epoch, zn::State6& out) const override {
        if (refuse_after < epoch && epoch < refuse_before) {
            throw std::runtime_error("no data inside the window");
        }
        out.x = 149597870.7;
    }
};

void register_zero_nutation() {
    zn::NutationTerm none;
    none.argument_count = 5;
    zn::set_nutation_2000a_tables({none}, {none}, 1, 1);
}

}  // namespace

TEST(SunAtAltitude, FailuresInsideTheRootSearchAreNotFound) {
    register_zero_nutation();
    FixedSun sun;
    // A morning whose window brackets the rising of the fixed direction.
    double day = 2461000.5;
    zn::SunAltitudeCrossing crossing;
    for (int k = 0; k < 366 && !crossing.found; ++k) {
        day = 2461000.5 + k;
        crossing = zn::find_sun_at_alt(sun, day, 0.0, 0.0, 0.0, true, 0.0, nullptr);
    }
    ASSERT_TRUE(crossing.found);
    EXPECT_GT(crossing.jd, day);
    EXPECT_LT(crossing.jd, day + 0.5);

    sun.refuse_after = day;
    sun.refuse_before = day + 0.5;
    EXPECT_FALSE(zn::find_sun_at_alt(sun, day, 0.0, 0.0, 0.0, true, 0.0, nullptr).found);

    // A failure at a window end is the caller's.
    sun.refuse_after = day - 0.1;
    EXPECT_THROW(zn::find_sun_at_alt(sun, day, 0.0, 0.0, 0.0, true, 0.0, nullptr),
                 std::runtime_error);
}

TEST(SunAtAltitude, UnregisteredNutationPropagates) {
    FixedSun sun;
    try {
        zn::find_sun_at_alt(sun, 2461000.5, 0.0, 0.0, 0.0, true, 0.0, nullptr);
        FAIL() << "expected a runtime error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Native IERS 2000_R06 nutation tables are not registered");
    }
}

TEST(TopocentricAltitude, ThreadsAgreeWithOneThread) {
    register_zero_nutation();
    FixedSun sun;
    constexpr int kEpochs = 2000;
    const auto epoch = [](int k) { return 2461000.5 + k * 0.37; };
    std::vector<double> serial(kEpochs);
    for (int k = 0; k < kEpochs; ++k) {
        serial[k] = zn::target_topocentric_altitude(sun, epoch(k), 30.0, 31.2, 1013.25, 10.0, true,
                                                    69.2, nullptr);
    }
    // Each thread walks every epoch twice (the second time through its own last-orientation memo)
    // while the others interleave their own.
    std::vector<std::vector<double>> results(4, std::vector<double>(kEpochs));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int k = 0; k < kEpochs; ++k) {
                const int j = (k + t * 97) % kEpochs;
                for (int repeat = 0; repeat < 2; ++repeat) {
                    results[t][j] = zn::target_topocentric_altitude(
                        sun, epoch(j), 30.0, 31.2, 1013.25, 10.0, true, 69.2, nullptr);
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (const auto& result : results) {
        EXPECT_EQ(result, serial);
    }
}
