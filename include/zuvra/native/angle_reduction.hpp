#pragma once
// Reductions of an angle to one turn, the one home of every form the system uses. The forms
// differ in how they round, and each caller keeps the form whose bits it was built on:
//   - the floor forms x - floor(x / T) * T round three times (the quotient, the product, the
//     difference), so a result can land on T itself or, for a tiny negative x, just below it;
//   - the fmod forms take the exact remainder fmod(x, T) (no rounding) and round once, when T is
//     added to a negative remainder;
//   - the corrected forms turn a result that rounded onto T (or below 0) into 0, so they stay in
//     [0, T); the plain forms leave it.
// NaN stays NaN and an infinite angle gives NaN in every form except wrap_half_turn, which is meant
// for finite values within a few turns of its range (an infinity never leaves its loop). No checks,
// no failures. T = 360 degrees or 2 pi radians (constants.hpp), or the period given to
// centred_remainder.

#include <cmath>

#include "zuvra/native/constants.hpp"

namespace zuvra::native {

// Degrees, floor form, corrected: [0, 360). The reduction of every longitude the system returns in
// [0, 360): x - floor(x/360)*360, with a result that rounds to 360 or below 0 (a tiny negative x)
// becoming 0.
inline double normalize_degrees(double x) {
    const double r = x - std::floor(x / 360.0) * 360.0;
    if (r >= 360.0 || r < 0.0) {
        return 0.0;
    }
    return r;
}

// Degrees, floor form, plain: x - floor(x/360)*360 with no correction of the rounding, so a value a
// hair below a multiple of 360 gives 360.0 where normalize_degrees gives 0. Sidereal times, the
// equal, whole-sign, Porphyry and Placidus house cusps, and the heliacal elongation.
inline double floor_reduce_degrees(double x) { return x - std::floor(x / 360.0) * 360.0; }

// Radians, floor form, plain: x - floor(x/(2 pi))*2 pi, in [0, 2 pi] (2 pi itself possible).
// The fundamental arguments of the sidereal-time complementary terms and the Placidus hour angles.
inline double floor_reduce_radians(double x) { return x - std::floor(x / TWO_PI) * TWO_PI; }

// Degrees, fmod form, plain: fmod(x, 360), plus 360 when negative, in [0, 360] (360 when a tiny
// negative remainder rounds up). The planetary longitude speed, the penumbral longitude and the
// position angle of the lunar-limb PA filters (an atan2 in [-180, 180], so the remainder is the
// angle itself and only the 360 added to a negative one rounds).
inline double fmod_reduce_degrees(double x) {
    double r = std::fmod(x, 360.0);
    if (r < 0.0) {
        r += 360.0;
    }
    return r;
}

// Radians, fmod form, plain: fmod(x, 2 pi), plus 2 pi when negative, in [0, 2 pi]. The planetary
// nutation arguments and the penumbral generator azimuths.
inline double fmod_reduce_radians(double x) {
    double r = std::fmod(x, TWO_PI);
    if (r < 0.0) {
        r += TWO_PI;
    }
    return r;
}

// Degrees, fmod form, corrected: fmod(x, 360) shifted into [0, 360); a tiny negative x whose sum
// with 360 rounds to 360 gives 0. Lunar-limb position angles and longitudes. The remainder is
// exact, so for |x| < 360 it is x itself and the call is skipped.
inline double wrap_degrees_360(double x) {
    double a = std::abs(x) < 360.0 ? x : std::fmod(x, 360.0);
    if (a < 0.0) {
        a += 360.0;
    }
    if (a >= 360.0) {
        a -= 360.0;
    }
    return a;
}

// x brought into (-period/2, period/2] by one exact remainder by `period` and at most one period
// added or subtracted (exact too: that remainder lies within a factor of two of the period), so
// the work is bounded for every input; NaN and infinities give NaN. With a period of 30 degrees,
// the ingress residual of the event searches: the longitude's offset from the nearest multiple of
// 30 degrees.
inline double centred_remainder(double x, double period) {
    double r = std::fmod(x, period);
    if (r > 0.5 * period) {
        r -= period;
    } else if (r <= -0.5 * period) {
        r += period;
    }
    return r;
}

// A difference in degrees brought into (-180, 180] as centred_remainder does with a period of
// 360. Lunar-limb position angles.
inline double wrap_difference_180(double d) { return centred_remainder(d, 360.0); }

// A difference in degrees wrapped into (-180, 180] one turn at a time (360 subtracted while above
// 180, then added while at or below -180), each step rounding once: meant for values within a few
// turns of that range (the work grows with |x|). Longitude differences of the event searches.
inline double wrap_half_turn(double degrees) {
    while (degrees > 180.0) {
        degrees -= 360.0;
    }
    while (degrees <= -180.0) {
        degrees += 360.0;
    }
    return degrees;
}

}  // namespace zuvra::native
