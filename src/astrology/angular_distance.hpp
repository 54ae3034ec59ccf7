#pragma once
// The angular distance between two longitudes, shared by the house code. Degrees.

#include <cmath>

#include "zuvra/native/angle_reduction.hpp"

namespace zuvra::native {

// The distance of p from q along the circle, in [0, 180]: |p - q| reduced to [0, 360) by
// normalize_degrees, then folded onto [0, 180].
inline double angular_distance(double p, double q) {
    const double r = normalize_degrees(std::abs(p - q));
    return r > 180.0 ? 360.0 - r : r;
}

}  // namespace zuvra::native
