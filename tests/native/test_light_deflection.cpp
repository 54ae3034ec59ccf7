// Gravitational light deflection against ERFA's eraLd (Klioner 2003 eq. 70, the IERS Conventions
// formula): the image moves away from the deflector.

#include <gtest/gtest.h>

#include <cmath>

#include "erfa_library.hpp"
#include "zuvra/native/planetary.hpp"

namespace zn = zuvra::native;

namespace {

using EraLd = void(double, double[3], double[3], double[3], double, double, double[3]);

constexpr double kAuKm = 149597870.7;
// The Sun's Schwarzschild radius in ERFA's unit (ERFA_SRS, AU) and in the evaluator's (km).
constexpr double kSrsAu = 1.97412574336e-8;
constexpr double kSunMuKm = 2.95325008;

zn::Vec3 unit(zn::Vec3 v) { return v.unit(); }

// eraLd for a body at geocentric `body` (km) and a deflector at geocentric `deflector` (km).
zn::Vec3 erfa_deflection(EraLd* ld, const zn::Vec3& body, const zn::Vec3& deflector,
                         double limiter) {
    const zn::Vec3 p = unit(body);
    const zn::Vec3 q = unit({body.x - deflector.x, body.y - deflector.y, body.z - deflector.z});
    const zn::Vec3 e = unit({-deflector.x, -deflector.y, -deflector.z});
    double pa[3] = {p.x, p.y, p.z}, qa[3] = {q.x, q.y, q.z}, ea[3] = {e.x, e.y, e.z}, out[3];
    ld(1.0, pa, qa, ea, deflector.norm() / kAuKm, limiter, out);
    return unit({out[0], out[1], out[2]});
}

}  // namespace

TEST(LightDeflection, AgreesWithEraLdAtElongationsFromTheLimbToOpposition) {
    EraLd* ld = zn::testing::erfa_function<EraLd>("eraLd");
    if (ld == nullptr) {
        GTEST_SKIP() << "liberfa.so.1 is not installed in this environment";
    }
    const zn::Vec3 sun{1.0 * kAuKm, 0.0, 0.0};
    for (double elongation_deg : {0.27, 0.5, 2.0, 10.0, 45.0, 90.0, 135.0, 179.0}) {
        for (double distance_au : {0.7, 1.5, 5.2, 40.0}) {
            const double a = elongation_deg * 0.017453292519943295;
            const zn::Vec3 body{distance_au * kAuKm * std::cos(a),
                                distance_au * kAuKm * std::sin(a), 0.0};
            if ((body.x - sun.x) * (body.x - sun.x) + body.y * body.y < 1e6) {
                continue;
            }
            const zn::Vec3 ours = zn::deflect_direction(unit(body), body, sun, kSunMuKm, 1e-6);
            const zn::Vec3 theirs = erfa_deflection(ld, body, sun, 1e-6);
            const zn::Vec3 undeflected = unit(body);
            // The shift itself is up to 1.75" (8.5e-6 rad); the two sides differ by the ratio of
            // the constants (2.95325008 km against SRS x AU, 1e-9 apart) and by rounding.
            const double shift = std::hypot(ours.x - undeflected.x, ours.y - undeflected.y);
            const double difference = std::hypot(ours.x - theirs.x, ours.y - theirs.y);
            EXPECT_LT(difference, 2e-9 * shift + 5e-16)
                << elongation_deg << " deg, " << distance_au << " AU";
            // Away from the Sun: the angle to the Sun grows.
            EXPECT_LT(zn::dot(ours, unit(sun)), zn::dot(undeflected, unit(sun)) + 1e-16);
        }
    }
    EXPECT_NEAR(kSunMuKm / kAuKm / kSrsAu, 1.0, 2e-9);
}

TEST(LightDeflection, SkipsADeflectorAtTheObserverOrOppositeTheBody) {
    const zn::Vec3 body{1e8, 0.0, 0.0};
    const zn::Vec3 u = unit(body);
    EXPECT_EQ(zn::deflect_direction(u, body, {1e-11, 0.0, 0.0}, kSunMuKm, 1e-6), u);
    EXPECT_EQ(zn::deflect_direction(u, body, {-1.5e8, 1.0, 0.0}, kSunMuKm, 1e-6), u);
}
