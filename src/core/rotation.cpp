#include "zuvra/native/rotation.hpp"

#include <cmath>

#include "zuvra/native/constants.hpp"

namespace zuvra::native {

Vec3 apply_aberration_velocity(const Vec3& position, const Vec3& velocity) {
    const double r =
        std::sqrt(position.x * position.x + position.y * position.y + position.z * position.z);
    if (r < 1e-10) {
        return position;
    }
    const Vec3 u{position.x / r, position.y / r, position.z / r};
    const Vec3 beta{velocity.x / SPEED_OF_LIGHT_KM_PER_DAY, velocity.y / SPEED_OF_LIGHT_KM_PER_DAY,
                    velocity.z / SPEED_OF_LIGHT_KM_PER_DAY};
    // Lorentz transformation of the direction (ERFA eraAb without its light-deflection term):
    // q = (u / g + (1 + g ub / (g + 1)) beta) / (1 + ub), with 1 / g = sqrt(1 - beta^2) and
    // g ub / (g + 1) = ub / (1 + 1 / g).
    const double inv_g = std::sqrt(1.0 - (beta.y * beta.y + beta.x * beta.x + beta.z * beta.z));
    const double ub = u.x * beta.x + u.y * beta.y + u.z * beta.z;
    const double f = 1.0 + ub / (1.0 + inv_g);
    const double d = 1.0 + ub;
    const Vec3 q = (inv_g * u + f * beta) / d;
    const double scale = r / std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z);
    return {q.x * scale, q.y * scale, q.z * scale};
}

Vec3 apply_frame_bias(const Vec3& v) {
    const auto& [xi0, eta0, dalpha0] = FRAME_BIAS_ANGLES;
    return {v.x + dalpha0 * v.y - xi0 * v.z, -dalpha0 * v.x + v.y - eta0 * v.z,
            xi0 * v.x + eta0 * v.y + v.z};
}

}  // namespace zuvra::native
