#pragma once
// Annual aberration of a direction and the first-order frame-bias rotation. Pure functions, no
// finiteness tests. The two rotation helpers of the Python module (a product of rotation matrices,
// a matrix applied to a vector) are Mat3::mul_mat and Mat3::mul_vec of vec3.hpp.

#include "zuvra/native/vec3.hpp"

namespace zuvra::native {

// Relativistic aberration of the direction of `position` (any length unit) for an observer moving
// with `velocity` (km/day, the SPEED_OF_LIGHT_KM_PER_DAY of constants.hpp is c): the Lorentz
// transformation of the direction, as ERFA's eraAb without its gravitational term. With u the unit
// direction, beta = velocity / c, g = 1 / sqrt(1 - beta^2) and ub = u . beta, the apparent
// direction is (u / g + (1 + g ub / (g + 1)) beta) / (1 + ub), returned scaled to the length of
// `position`. A position shorter than 1e-10 comes back unchanged; a speed at or above c gives
// non-finite components.
Vec3 apply_aberration_velocity(const Vec3& position, const Vec3& velocity);

// The first-order frame-bias matrix B = [[1, dalpha0, -xi0], [-dalpha0, 1, -eta0], [xi0, eta0, 1]]
// (FRAME_BIAS_ANGLES of constants.hpp) applied to `v`: ICRS to the mean equator and equinox of
// J2000. Not renormalised.
Vec3 apply_frame_bias(const Vec3& v);

}  // namespace zuvra::native
