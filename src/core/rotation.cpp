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
    const double s = std::sqrt(1.0 - (beta.y * beta.y + beta.x * beta.x + beta.z * beta.z));
    const double g = 1.0 / s;
    const double ub = u.x * beta.x + u.y * beta.y + u.z * beta.z;
    const double f = ub / (g + 1.0) + 1.0;
    const double d = (ub + 1.0) * g;
    const Vec3 q{(f * beta.x + u.x) / d, (f * beta.y + u.y) / d, (f * beta.z + u.z) / d};
    const double scale = r / std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z);
    return {q.x * scale, q.y * scale, q.z * scale};
}

Vec3 apply_frame_bias(const Vec3& v) {
    const auto& [xi0, eta0, dalpha0] = FRAME_BIAS_ANGLES;
    return {v.x + dalpha0 * v.y - xi0 * v.z, -dalpha0 * v.x + v.y - eta0 * v.z,
            xi0 * v.x + eta0 * v.y + v.z};
}

}  // namespace zuvra::native
