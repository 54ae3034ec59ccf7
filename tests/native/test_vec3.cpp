/*
 * Checks that Vec3::unit throws when the length is zero or underflows to zero, returns an exact
 * unit vector for tiny lengths, and lets NaN through.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "zuvra/native/vec3.hpp"

namespace zn = zuvra::native;

TEST(Vec3, UnitRefusesLengthsThatUnderflowToZero) {
    EXPECT_THROW((zn::Vec3{0.0, 0.0, 0.0}.unit()), std::runtime_error);
    // 1e-200 squared is 1e-400, below the smallest double, while 1e-150 squared is 1e-300 and
    // still representable.
    EXPECT_THROW((zn::Vec3{1e-200, 0.0, 0.0}.unit()), std::runtime_error);
    EXPECT_EQ((zn::Vec3{1e-150, 0.0, 0.0}.unit()), (zn::Vec3{1.0, 0.0, 0.0}));
    const zn::Vec3 nan_unit = zn::Vec3{std::numeric_limits<double>::quiet_NaN(), 1.0, 0.0}.unit();
    EXPECT_TRUE(std::isnan(nan_unit.y));
}
