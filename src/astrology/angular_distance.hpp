#pragma once
// Two small angle rules shared by the house code: the plain reduction to one turn and the
// angular distance between two longitudes. Degrees.

#include <cmath>

namespace zuvra::native {

// x - 360 floor(x/360) with no correction of the rounding: a value a hair below a multiple of 360
// gives 360.0 (normalize_degrees would give 0).
inline double plain_turn_reduction(double x) { return x - 360.0 * std::floor(x / 360.0); }

// The distance of p from q along the circle, in [0, 180].
inline double angular_distance(double p, double q) {
    const double d = std::abs(p - q);
    double r = d - 360.0 * std::floor(d / 360.0);
    if (r >= 360.0 || r < 0.0) {
        r = 0.0;
    } else if (r > 180.0) {
        r = 360.0 - r;
    }
    return r;
}

}  // namespace zuvra::native
