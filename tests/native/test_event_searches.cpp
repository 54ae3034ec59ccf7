#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <new>
#include <stdexcept>

#include "zuvra/native/eclipses.hpp"
#include "zuvra/native/event_searches.hpp"

namespace zn = zuvra::native;

namespace {

constexpr double kT = 2451545.0;                // conjunction epoch
constexpr double kOmega = 13.2 * M_PI / 180.0;  // rad/day
constexpr double kBeta = 0.2 * M_PI / 180.0;    // latitude of the Moon's path
constexpr double kMoonKm = 384400.0;
constexpr double kSunKm = 1.496e8;

enum class Failure { none, runtime, allocation };

// The Moon on a circle inclined by kBeta to the Sun's fixed direction (x axis), seen from the
// origin; a constant Sun; the origin. An evaluator fails within 0.01 day of kT - window, where
// only the first contact search (t_mid - window) asks: the contact windows are 0.2 day for the
// solar eclipse and min(dt, 0.1) for the occultation.
class Body final : public zn::IEvaluator {
public:
    enum class Kind { moon, sun, origin };
    Body(Kind kind, Failure failure, double window = 0.1)
        : kind_(kind), failure_(failure), window_(window) {}

protected:
    void evaluate_uncached(double t, zn::State6& out) const override {
        if (failure_ != Failure::none && std::abs(t - (kT - window_)) < 0.01) {
            if (failure_ == Failure::allocation) {
                throw std::bad_alloc();
            }
            throw std::runtime_error("outside coverage");
        }
        if (kind_ == Kind::sun) {
            out.x = kSunKm;
        } else if (kind_ == Kind::moon) {
            const double a = kOmega * (t - kT);
            out.x = kMoonKm * std::cos(kBeta) * std::cos(a);
            out.y = kMoonKm * std::cos(kBeta) * std::sin(a);
            out.z = kMoonKm * std::sin(kBeta);
        }
    }

private:
    Kind kind_;
    Failure failure_;
    double window_;
};

std::shared_ptr<Body> sun(Failure f = Failure::none, double window = 0.1) {
    return std::make_shared<Body>(Body::Kind::sun, f, window);
}
std::shared_ptr<Body> moon() { return std::make_shared<Body>(Body::Kind::moon, Failure::none); }

}  // namespace

TEST(EclipseContacts, FailureLeavesBothContactsAtTheGreatestPhase) {
    const auto good =
        zn::find_solar_eclipses(*sun(), *moon(), kT - 0.4, kT + 0.5, 696000.0, 1737.4, 0.25);
    ASSERT_EQ(good.size(), 1u);
    EXPECT_LT(good[0].t_start, good[0].t_mid);
    EXPECT_GT(good[0].t_end, good[0].t_mid);
    EXPECT_NEAR(good[0].t_mid, kT, 1e-6);

    const auto absorbed = zn::find_solar_eclipses(*sun(Failure::runtime, 0.2), *moon(), kT - 0.4,
                                                  kT + 0.5, 696000.0, 1737.4, 0.25);
    ASSERT_EQ(absorbed.size(), 1u);
    EXPECT_EQ(absorbed[0].t_mid, good[0].t_mid);
    EXPECT_EQ(absorbed[0].t_start, absorbed[0].t_mid);
    EXPECT_EQ(absorbed[0].t_end, absorbed[0].t_mid);

    EXPECT_THROW(zn::find_solar_eclipses(*sun(Failure::allocation, 0.2), *moon(), kT - 0.4,
                                         kT + 0.5, 696000.0, 1737.4, 0.25),
                 std::bad_alloc);
}

TEST(OccultationContacts, FailureLeavesBothContactsAtTheExtremum) {
    const auto origin = std::make_shared<Body>(Body::Kind::origin, Failure::none);
    const auto good =
        zn::find_occultations(*moon(), 1737.4, *sun(), 696000.0, *origin, kT - 1.0, kT + 1.0, 0.25);
    ASSERT_EQ(good.size(), 1u);
    EXPECT_LT(good[0].t_start, good[0].t_mid);

    const auto absorbed = zn::find_occultations(*moon(), 1737.4, *sun(Failure::runtime), 696000.0,
                                                *origin, kT - 1.0, kT + 1.0, 0.25);
    ASSERT_EQ(absorbed.size(), 1u);
    EXPECT_EQ(absorbed[0].t_start, absorbed[0].t_mid);
    EXPECT_EQ(absorbed[0].t_end, absorbed[0].t_mid);

    EXPECT_THROW(zn::find_occultations(*moon(), 1737.4, *sun(Failure::allocation), 696000.0,
                                       *origin, kT - 1.0, kT + 1.0, 0.25),
                 std::bad_alloc);
}

// A parabola with its minimum 0.05 day after c = kT that refuses epochs beyond `end`, as a
// coverage ending there; an allocation failure passes through.
TEST(MinimumNear, NarrowerBracketThenTheCentre) {
    struct Case {
        double end;       // last epoch the function accepts
        double expected;  // the result
    };
    const double minimum = kT + 0.05;
    const Case cases[] = {
        {kT + 2.0, minimum},  // the day-wide bracket
        {kT + 0.2, minimum},  // its golden step to c + 0.236 raises: the 0.1-day bracket
        {kT + 0.03, kT},      // both raise: the centre
    };
    for (const Case& c : cases) {
        const zn::ScalarFunction f = [&c, minimum](double t) {
            if (t > c.end) {
                throw std::runtime_error("outside coverage");
            }
            return (t - minimum) * (t - minimum);
        };
        EXPECT_NEAR(zn::minimum_near(f, kT, 1e-10), c.expected, 1e-9) << "end " << c.end - kT;
    }
    const zn::ScalarFunction starved = [](double t) {
        if (t != kT) {
            throw std::bad_alloc();
        }
        return 0.0;
    };
    EXPECT_THROW(zn::minimum_near(starved, kT, 1e-10), std::bad_alloc);
}

TEST(SyzygyCandidates, ChecksComeBeforeAnyEvaluation) {
    const std::shared_ptr<zn::IEvaluator> none;
    EXPECT_THROW(zn::find_syzygy_candidates(none, moon(), kT, kT + 30, false, 3.0, 2.0),
                 std::invalid_argument);
    EXPECT_TRUE(zn::find_syzygy_candidates(sun(), moon(), kT, kT + 3.9, false, 3.0, 2.0).empty());
}
