#pragma once
// Sine and cosine of one argument in radians, for loops over many arguments of mixed magnitude
// (the nutation series), without the data-dependent branches of the library's range reduction,
// which mispredict there. Cody-Waite reduction by pi/2 in three parts (the first two of 33 bits, so
// that k times each is exact for |k| < 2^20), then the minimax polynomials of FreeBSD msun's
// k_sin.c and k_cos.c on [-pi/4, pi/4]. Results are within 2.5 units in the last place of the
// exact values (absolute error below 2e-16; about 1e-26 near multiples of pi/2). Beyond 2^19
// quarter turns (about 8.2e5 rad), and for non-finite arguments, the library's std::sin and
// std::cos answer.

#include <bit>
#include <cmath>
#include <cstdint>

namespace zuvra::native {

struct SinCos {
    double sin;
    double cos;
};

inline SinCos sin_cos(double x) {
    constexpr double LARGEST_REDUCED = 823549.6654574379;  // 2^19 * pi/2
    if (!(std::fabs(x) <= LARGEST_REDUCED)) {
        return {std::sin(x), std::cos(x)};
    }
    constexpr double TWO_OVER_PI = 6.36619772367581382433e-01;
    constexpr double PIO2_PART1 = 1.57079632673412561417e+00;
    constexpr double PIO2_PART2 = 6.07710050630396597660e-11;
    constexpr double PIO2_PART3 = 2.02226624879595063154e-21;
    constexpr double ROUND_SHIFT = 6755399441055744.0;  // 1.5 * 2^52: adds and rounds to an integer
    const double shifted = x * TWO_OVER_PI + ROUND_SHIFT;
    const double k = shifted - ROUND_SHIFT;
    const unsigned quadrant = static_cast<unsigned>(std::bit_cast<std::uint64_t>(shifted)) & 3u;
    const double r = ((x - k * PIO2_PART1) - k * PIO2_PART2) - k * PIO2_PART3;

    const double z = r * r;
    const double w = z * z;
    const double sin_poly = 8.33333333332248946124e-03 +
                            z * (-1.98412698298579493134e-04 + z * 2.75573137070700676789e-06) +
                            z * w * (-2.50507602534068634195e-08 + z * 1.58969099521155010221e-10);
    const double s = r + (z * r) * (-1.66666666666666324348e-01 + z * sin_poly);
    const double cos_poly =
        z * (4.16666666666666019037e-02 +
             z * (-1.38888888888741095749e-03 + z * 2.48015872894767294178e-05)) +
        w * w *
            (-2.75573143513906633035e-07 +
             z * (2.08757232129817482790e-09 + z * -1.13596475577881948265e-11));
    const double hz = 0.5 * z;
    const double one_minus_hz = 1.0 - hz;
    const double c = one_minus_hz + (((1.0 - one_minus_hz) - hz) + z * cos_poly);

    // Quadrant q: sin x = s, c, -s, -c and cos x = c, -s, -c, s, chosen by index, not by branch.
    const double values[2] = {s, c};
    constexpr double QUADRANT_SIGN[2] = {1.0, -1.0};
    const unsigned swap = quadrant & 1u;
    return {values[swap] * QUADRANT_SIGN[(quadrant >> 1) & 1u],
            values[swap ^ 1u] * QUADRANT_SIGN[((quadrant + 1u) >> 1) & 1u]};
}

}  // namespace zuvra::native
