#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include "zuvra/native/constants.hpp"
#include "zuvra/native/penumbral.hpp"

namespace zn = zuvra::native;

namespace {

constexpr double DEG = 0.017453292519943295;

// A root search over a synthetic objective.
zn::AzimuthRootSearch search_for(std::function<double(double)> f) {
    zn::AzimuthRootSearch search;
    search.objective = std::move(f);
    return search;
}

// A cone whose axis is parallel to z through (offset, 0, 0), azimuth basis x and y.
zn::ShadowRowWithBasis cone_along_z(double offset_km, double c0, double c1) {
    return {offset_km, 0.0, 0.0, 0.0, 0.0, 1.0, c0, c1, -379000.0, 1.0, 0.0, 0.0, 0.0, 1.0, 0.0};
}

zn::ShadowRow head(const zn::ShadowRowWithBasis& row) {
    zn::ShadowRow out;
    std::copy_n(row.begin(), out.size(), out.begin());
    return out;
}

}  // namespace

// delta - 100 (theta - theta0)^2 touches zero at theta0 (delta 0), crosses it twice within 1.5e-7
// rad (delta +5e-13) or stays within the value tolerance below it (delta -5e-13): one root each
// time, also when the grid has no sample near enough to see the touch.
TEST(PenumbralAzimuthRoots, TouchingZeroAtAnInteriorMaximumIsOneRoot) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> where(0.2, 0.8);
    for (int trial = 0; trial < 40; ++trial) {
        // Half the trials put the touch on a grid sample, where the grid sees a strict maximum.
        const double theta0 = trial % 2 == 0 ? where(rng) : 0.1 + (trial / 2 + 5) * (0.8 / 46);
        for (const double delta : {0.0, 5e-13, -5e-13}) {
            auto search =
                search_for([=](double t) { return delta - 100.0 * (t - theta0) * (t - theta0); });
            const std::vector<double> roots = zn::penumbral_azimuth_roots(search, 0.1, 0.9);
            ASSERT_EQ(roots.size(), 1u) << "theta0 " << theta0 << " delta " << delta;
            EXPECT_NEAR(roots[0], theta0, 2e-7);
        }
    }
}

// A root 1.5 x 2^-44 degree inside either end, with a slope large enough that the end itself is
// not within the value tolerance, is found to within two units in the last place.
TEST(PenumbralAzimuthRoots, RootsWithinTwoToTheMinus44DegreeOfAnEnd) {
    const double a = 0.25;
    const double b = 1.75;
    const double inset = 1.5 * std::ldexp(DEG, -44);
    for (const double root : {a + inset, b - inset}) {
        auto search = search_for([=](double t) { return 1e6 * (t - root); });
        const std::vector<double> roots = zn::penumbral_azimuth_roots(search, a, b);
        ASSERT_EQ(roots.size(), 1u);
        EXPECT_NEAR(roots[0], root, 4e-16);
        EXPECT_NE(roots[0], root < 1.0 ? a : b);
    }
}

TEST(PenumbralAzimuthRoots, DuplicatesAcrossTheSeamAndBadDomains) {
    EXPECT_EQ(zn::unique_periodic_angles({1e-10, zn::TWO_PI - 1e-10, 3.0, 3.0 + 1e-7}, 1.7e-6),
              (std::vector<double>{1e-10, 3.0}));
    EXPECT_EQ(zn::unique_periodic_angles({-0.5, 0.5}, 1e-9),
              (std::vector<double>{0.5, zn::TWO_PI - 0.5}));
    auto search = search_for([](double t) { return t; });
    for (const auto& [a, b] : {std::pair{1.0, 1.0}, std::pair{2.0, 1.0},
                               std::pair{0.0, std::numeric_limits<double>::quiet_NaN()}}) {
        EXPECT_THROW(
            {
                try {
                    zn::penumbral_azimuth_roots(search, a, b);
                } catch (const zn::PenumbralGeometryError& e) {
                    EXPECT_STREQ(e.what(), "azimuth root domain must be finite and ordered");
                    throw;
                }
            },
            zn::PenumbralGeometryError);
    }
    auto infinite = search_for([](double t) { return 1.0 / (t - 0.5); });
    EXPECT_THROW(zn::penumbral_azimuth_roots(infinite, 0.0, 1.0), zn::PenumbralGeometryError);
}

// Degenerate rows: a cone of zero radius (every generator is the axis, so the difference is a
// nonzero constant) and equal before and after rows (the difference is zero everywhere). Both stay
// within a few tens of thousands of evaluations; the plateau of zeros is reported at grid points.
TEST(PenumbralAzimuthRoots, DegenerateRowsStayBounded) {
    const zn::ShadowRowWithBasis point_cone = cone_along_z(1000.0, 0.0, 0.0);
    const zn::ShadowRow before = {1000.0, 36.0, 0.0, 0.0, 0.0, 1.0, 3550.0, 0.0047};
    const zn::ShadowRow after = {1000.0, 72.0, 0.0, 0.0, 0.0, 1.0, 3550.0, 0.0047};
    const zn::PenumbralAzimuthInterval full = zn::penumbral_lawful_azimuth_interval(point_cone);
    EXPECT_EQ(full.full_circle, 1.0);
    auto constant = zn::penumbral_envelope_search(point_cone, before, after);
    EXPECT_TRUE(zn::penumbral_azimuth_roots(constant, full.start_rad, full.end_rad).empty());
    EXPECT_LT(constant.evaluations, 30000u);
    EXPECT_LT(constant.memo.size(), 30000u);
    EXPECT_TRUE(zn::penumbral_envelope_candidates(point_cone, before, after).empty());

    const zn::ShadowRowWithBasis cone = cone_along_z(1000.0, 3550.0, 0.0047);
    const zn::PenumbralAzimuthInterval arc = zn::penumbral_lawful_azimuth_interval(cone);
    auto zero = zn::penumbral_envelope_search(cone, head(cone), head(cone));
    const std::vector<double> roots = zn::penumbral_azimuth_roots(zero, arc.start_rad, arc.end_rad);
    EXPECT_LT(zero.evaluations, 30000u);
    EXPECT_LT(zero.memo.size(), 30000u);
    EXPECT_GE(roots.size(), 360u);
    EXPECT_LT(roots.size(), 1000u);
}

// The lawful interval of a cone along z: the generator at azimuth theta runs at distance
// |offset + r w(theta)| from the polar axis, so it cuts deepest at theta = pi and, for a partial
// arc, reaches the limb where that distance is the equatorial radius (c1 = 0 keeps the radius r).
TEST(PenumbralLawfulInterval, ConeParallelToThePolarAxis) {
    const double offset = 5000.0;
    const double r = 3000.0;
    const zn::PenumbralAzimuthInterval arc =
        zn::penumbral_lawful_azimuth_interval(cone_along_z(offset, r, 0.0));
    const double a = 6378.137;
    const double limb = std::acos((a * a - offset * offset - r * r) / (2.0 * offset * r));
    EXPECT_EQ(arc.full_circle, 0.0);
    EXPECT_NEAR(arc.start_rad, limb, 1e-12);
    EXPECT_NEAR(arc.end_rad, zn::TWO_PI - limb, 1e-12);

    // Deepest at azimuth 0: the extremum search brackets [-1, 1] degree and wraps its result.
    const zn::PenumbralAzimuthInterval around_zero =
        zn::penumbral_lawful_azimuth_interval(cone_along_z(-offset, r, 0.0));
    const double m = zn::penumbral_azimuth_extremum(cone_along_z(-offset, r, 0.0), true).first;
    EXPECT_TRUE(m >= 0.0 && m < zn::TWO_PI);
    // A smooth maximum is located to about sqrt(epsilon) of the turn: the values around it agree
    // to rounding.
    EXPECT_LT(std::min(m, zn::TWO_PI - m), 1e-7);
    EXPECT_TRUE(around_zero.start_rad < m && m < around_zero.end_rad);
    EXPECT_NEAR(around_zero.end_rad - around_zero.start_rad, 2.0 * (M_PI - limb), 1e-12);
    EXPECT_NEAR(zn::fmod_reduce_radians(around_zero.start_rad), zn::TWO_PI - (M_PI - limb), 1e-12);

    try {
        zn::penumbral_lawful_azimuth_interval(cone_along_z(9500.0, 3000.0, 0.0));
        FAIL() << "a missing cone must be refused";
    } catch (const zn::PenumbralGeometryError& e) {
        EXPECT_STREQ(e.what(), "penumbral cone has no strict WGS-84 intersection");
    }
}

TEST(PenumbralGenerator, IntersectionsBeforeAndTooNearTheMoon) {
    zn::ShadowRowWithBasis row = cone_along_z(0.0, 0.0, 0.0);
    // The generator is the polar axis, pointing north: its nearer Earth point is the south pole,
    // longitude 0 by convention.
    const auto pole = zn::penumbral_generator_intersection(row, 0.3, false);
    ASSERT_TRUE(pole.has_value());
    EXPECT_DOUBLE_EQ(pole->xyz_itrf_km.z, -std::sqrt(zn::WGS84_POLAR_RADIUS_SQUARED_KM2));
    EXPECT_EQ(pole->longitude_deg, 0.0);
    EXPECT_DOUBLE_EQ(pole->latitude_deg, -90.0);
    row[8] = 7000.0;  // the Moon beyond the Earth: both intersections lie before it
    EXPECT_FALSE(zn::penumbral_generator_intersection(row, 0.3, false).has_value());
    row[8] = -7000.0;  // 643 km from the nearer root
    EXPECT_THROW(zn::penumbral_generator_intersection(row, 0.3, false), zn::PenumbralGeometryError);
}
