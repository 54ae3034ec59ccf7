#pragma once
// Hermite interpolation over a window of discrete states, the method of NAIF SPK type 13: each
// state contributes its position and its velocity, so a window of W states fixes a polynomial of
// degree 2W - 1 per component (Newton form over doubled nodes, divided differences).

#include <array>
#include <cstddef>
#include <vector>

#include "zuvra/native/flat_array.hpp"

namespace zuvra::native {

// The state at the TDB Julian date `target_jd` from `state_count` states at ascending TDB Julian
// dates `epochs`. `states` is row-major, 6 rows x state_count columns: x, y, z (km) and vx, vy, vz
// (km/s, as a type-13 segment stores them). The window of `window_size` states starts at
// i - floor(W/2), i the first epoch not before the target, moved inside [0, state_count - W]; a
// target outside the epochs is extrapolated from the first or last window. Nodes are in seconds
// past J2000. Writes position (km) and velocity (km/day, the derivative of the interpolated
// position) to out[0..5]. std::invalid_argument "SPK type-13 interpolation requires a finite
// epoch and a window in [1, state_count]" for an empty table, a window outside [1, state_count]
// or a non-finite target. Epochs of one window must be distinct: equal nodes divide by zero.
void spk_type13_hermite_interpolate(const double* epochs, const double* states,
                                    std::size_t state_count, std::size_t window_size,
                                    double target_jd, double* out);

// The same interpolation on epochs and target given as TDB seconds past J2000 (`epochs_seconds`
// ascending, `tau` the target), the form of a type-13 segment's own epochs: the nodes are used as
// stored, so none moves by the rounding of a Julian date (up to 20 microseconds near J2000, which
// close pairs of states amplify into large errors). The Julian-date form above places its window
// by the dates and converts only the window's nodes; both share one implementation. Same error.
void spk_type13_hermite_interpolate_seconds(const double* epochs_seconds, const double* states,
                                            std::size_t state_count, std::size_t window_size,
                                            double tau, double* out);

// Checks a table handed over from Python, then interpolates at `jd` (not tested here: a non-finite
// date meets the kernel's message). std::invalid_argument, in this order:
//   "Type13 states must have shape (6, epoch_count)",
//   "spk_type13_record: window must be in [1, epoch_count]",
//   "spk_type13_record: epochs must be finite and strictly increasing",
//   "spk_type13_record: states must be finite".
std::array<double, 6> spk_type13_record(const std::vector<double>& epochs, const FlatMatrix& states,
                                        std::size_t window_size, double jd);

}  // namespace zuvra::native
