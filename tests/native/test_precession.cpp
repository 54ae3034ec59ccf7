// Bias-precession, nutation matrix and true ecliptic longitude against the ERFA C library
// (liberfa, the library behind the erfa Python package), loaded at run time; the tests skip where
// it is not installed.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "erfa_library.hpp"
#include "zuvra/native/precession.hpp"

namespace zn = zuvra::native;

namespace {

using Matrix = double[3][3];

struct Erfa {
    void (*pmat06)(double, double, Matrix) = nullptr;
    void (*ltpb)(double, Matrix) = nullptr;
    void (*numat)(double, double, double, Matrix) = nullptr;
    double (*obl06)(double, double) = nullptr;
    void (*pn06)(double, double, double, double, double*, Matrix, Matrix, Matrix, Matrix,
                 Matrix) = nullptr;
    void (*rx)(double, Matrix) = nullptr;
    void (*rxp)(Matrix, double[3], double[3]) = nullptr;

    static const Erfa* load() {
        static const Erfa erfa = [] {
            using zuvra::native::testing::erfa_function;
            Erfa e;
            e.pmat06 = erfa_function<void(double, double, Matrix)>("eraPmat06");
            e.ltpb = erfa_function<void(double, Matrix)>("eraLtpb");
            e.numat = erfa_function<void(double, double, double, Matrix)>("eraNumat");
            e.obl06 = erfa_function<double(double, double)>("eraObl06");
            e.pn06 = erfa_function<void(double, double, double, double, double*, Matrix, Matrix,
                                        Matrix, Matrix, Matrix)>("eraPn06");
            e.rx = erfa_function<void(double, Matrix)>("eraRx");
            e.rxp = erfa_function<void(Matrix, double[3], double[3])>("eraRxp");
            return e;
        }();
        return erfa.pmat06 && erfa.ltpb && erfa.numat && erfa.obl06 && erfa.pn06 && erfa.rx &&
                       erfa.rxp
                   ? &erfa
                   : nullptr;
    }
};

#define REQUIRE_ERFA(name)                                                   \
    const Erfa* name = Erfa::load();                                         \
    if (name == nullptr) {                                                   \
        GTEST_SKIP() << "liberfa.so.1 is not installed in this environment"; \
    }

double max_difference(const zn::Mat3& ours, const Matrix theirs) {
    double worst = 0.0;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            worst = std::max(worst, std::fabs(ours.data[i][j] - theirs[i][j]));
        }
    }
    return worst;
}

constexpr double kJ2000 = 2451545.0;

}  // namespace

// Within 50 centuries both sides form the same Fukushima-Williams angles; ERFA builds the matrix
// with in-place rotations and sums the obliquity in Horner form, so entries differ by rounding
// only.
TEST(BiasPrecession, MatchesErfaPmat06WithinFiftyCenturies) {
    REQUIRE_ERFA(erfa);
    double worst = 0.0;
    for (double t = -50.0; t <= 50.0; t += 0.37) {
        Matrix theirs;
        erfa->pmat06(kJ2000, t * 36525.0, theirs);
        worst = std::max(worst,
                         max_difference(zn::bias_precession_matrix(kJ2000 + t * 36525.0), theirs));
    }
    Matrix at_edge;
    erfa->pmat06(kJ2000, 50.0 * 36525.0, at_edge);
    worst = std::max(worst,
                     max_difference(zn::bias_precession_matrix(kJ2000 + 50.0 * 36525.0), at_edge));
    EXPECT_LT(worst, 2e-15);
}

// Beyond 50 centuries: the long-term poles with first-order bias, eraLtpb at the Julian epoch.
// ERFA adds the polynomial after the periodic sums (ours before), a rounding difference of the
// arcsecond sums.
TEST(BiasPrecession, MatchesErfaLtpbBeyondFiftyCenturies) {
    REQUIRE_ERFA(erfa);
    double worst = 0.0;
    for (double t : {-2000.0, -800.0, -120.5, -50.000001, 50.000001, 61.0, 333.3, 2000.0}) {
        Matrix theirs;
        erfa->ltpb(2000.0 + t * 100.0, theirs);
        worst = std::max(worst,
                         max_difference(zn::bias_precession_matrix(kJ2000 + t * 36525.0), theirs));
    }
    EXPECT_LT(worst, 1e-14);
}

// Far enough out the polynomials carry X^2 + Y^2 (from 1e4 centuries) and P^2 + Q^2 (from 2e4)
// beyond 1; the third component of such a pole is 0, as in eraLtpequ and eraLtpecl. The entries
// grow with the poles, so they are compared relative to the largest of them.
TEST(BiasPrecession, PolesBeyondUnitLengthGetAZeroThirdComponent) {
    REQUIRE_ERFA(erfa);
    for (double t : {1e4, -2e4, 5e4}) {
        const zn::Mat3 ours = zn::bias_precession_matrix(kJ2000 + t * 36525.0);
        Matrix theirs;
        erfa->ltpb(2000.0 + t * 100.0, theirs);
        double scale = 0.0;
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                ASSERT_TRUE(std::isfinite(ours.data[i][j])) << t;
                scale = std::max(scale, std::fabs(theirs[i][j]));
            }
        }
        EXPECT_LT(max_difference(ours, theirs), 1e-12 * scale) << t;
    }
}

TEST(BiasPrecession, BranchesMeetAtFiftyCenturiesWithinTheModelDifference) {
    const double jd = kJ2000 + 50.0 * 36525.0;
    const zn::Mat3 inside = zn::bias_precession_matrix(jd);
    const zn::Mat3 beyond = zn::bias_precession_matrix(std::nextafter(jd, 1e9));
    double gap = 0.0;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            gap = std::max(gap, std::fabs(inside.data[i][j] - beyond.data[i][j]));
        }
    }
    // The IAU 2006 and long-term models part by about 27" at 5000 years (eraPmat06 and eraLtpb
    // differ by the same 1.34e-4 there), so the matrix jumps across the boundary.
    EXPECT_GT(gap, 1e-4);
    EXPECT_LT(gap, 2e-4);
}

TEST(BiasPrecession, NotANumberEpochTakesTheLongTermBranch) {
    const zn::Mat3 m = zn::bias_precession_matrix(std::nan(""));
    EXPECT_TRUE(std::isnan(m.data[0][0]));
}

TEST(NutationMatrix, MatchesErfaNumat) {
    REQUIRE_ERFA(erfa);
    double worst = 0.0;
    for (double eps : {0.40, 0.4090926, 0.41}) {
        for (double dpsi : {-8e-5, -1e-6, 0.0, 3e-5, 8.5e-5}) {
            for (double deps : {-5e-5, 0.0, 4.4e-5}) {
                Matrix theirs;
                erfa->numat(eps, dpsi, deps, theirs);
                worst =
                    std::max(worst, max_difference(zn::nutation_matrix(eps, dpsi, deps), theirs));
            }
        }
    }
    EXPECT_LT(worst, 5e-16);
}

// eraPn06 gives the bias-precession-nutation matrix for the same angles; rotating by the true
// obliquity about x gives the true ecliptic of date, whose longitude must agree to 1e-12 degrees.
TEST(TrueEclipticLongitude, MatchesErfaPn06ThenTrueObliquity) {
    REQUIRE_ERFA(erfa);
    const zn::Vec3 directions[] = {{1.0, 0.0, 0.0},
                                   {0.3, -0.8, 0.52},
                                   {-0.6, 0.1, -0.79},
                                   {1.5e8, 2.0e7, -8.0e6}};
    double worst = 0.0;
    for (double t = -20.0; t <= 20.0; t += 0.731) {
        const double jd = kJ2000 + t * 36525.0;
        const zn::NutationAngles nutation{6.1e-5 * std::sin(t), -4.2e-5 * std::cos(3.0 * t)};
        double epsa;
        Matrix rb, rp, rbp, rn, rbpn;
        erfa->pn06(kJ2000, t * 36525.0, nutation.dpsi, nutation.deps, &epsa, rb, rp, rbp, rn, rbpn);
        erfa->rx(epsa + nutation.deps, rbpn);
        for (const zn::Vec3& v : directions) {
            double p[3] = {v.x, v.y, v.z};
            double q[3];
            erfa->rxp(rbpn, p, q);
            const double theirs = std::atan2(q[1], q[0]) * 57.29577951308232;
            double diff = zn::true_ecliptic_longitude_of_date(v, jd, nutation) - theirs;
            diff -= 360.0 * std::round(diff / 360.0);
            worst = std::max(worst, std::fabs(diff));
        }
    }
    EXPECT_LT(worst, 1e-12);
}

TEST(TrueEclipticLongitude, InertialXAxisAtJ2000IsOffsetByFrameBias) {
    const double lon = zn::true_ecliptic_longitude_of_date({1.0, 0.0, 0.0}, kJ2000, {0.0, 0.0});
    EXPECT_NEAR(lon * 3600.0, 0.0068, 0.0005);
    EXPECT_EQ(zn::true_ecliptic_longitude_of_date({0.0, 0.0, 0.0}, kJ2000, {0.0, 0.0}), 0.0);
}
