#include "zuvra/native/hermite.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "zuvra/native/constants.hpp"

namespace zuvra::native {

namespace {

// Windows of NAIF type-13 segments are short (degree 2W - 1 <= 27); their scratch stays on the
// stack, longer windows take the heap.
constexpr std::size_t STACK_NODES = 64;

// Newton form over the doubled nodes z (seconds past J2000) of the window's states, evaluated at
// tau (seconds past J2000).
void interpolate(const double* states, std::size_t state_count, std::size_t start,
                 std::size_t window, double tau, double* out, const double* z, double* r,
                 double* dd) {
    const std::size_t nodes = 2 * window;
    for (std::size_t c = 0; c < 3; ++c) {
        const double* position = states + c * state_count + start;
        const double* velocity = states + (c + 3) * state_count + start;
        // First divided differences over the doubled nodes: the stored velocity where the two
        // nodes coincide, the chord between neighbouring states elsewhere.
        for (std::size_t k = 0; k + 1 < nodes; ++k) {
            const std::size_t m = k / 2;
            dd[k] = (k % 2 == 0) ? velocity[m]
                                 : (position[m + 1] - position[m]) / (z[k + 1] - z[k]);
        }
        r[0] = position[0];
        r[1] = dd[0];
        for (std::size_t level = 2; level < nodes; ++level) {
            for (std::size_t m = 0; m + level < nodes; ++m) {
                dd[m] = (dd[m + 1] - dd[m]) / (z[m + level] - z[m]);
            }
            r[level] = dd[0];
        }
        // Newton form and its derivative, from the top coefficient down.
        double p = r[nodes - 1];
        double d = 0.0;
        for (std::size_t j = nodes - 1; j-- > 0;) {
            const double w = tau - z[j];
            d = (d * w) + p;
            p = (p * w) + r[j];
        }
        out[c] = p;
        out[c + 3] = d * SECONDS_PER_DAY;
    }
}

// The one type-13 interpolation: `epochs` ascend in the caller's time scale, `target` is in that
// scale (it places the window), and `seconds_of` turns an epoch into seconds past J2000 for the
// nodes; `tau` is the target in seconds past J2000.
template <class SecondsOf>
void hermite_window(const double* epochs, const double* states, std::size_t state_count,
                    std::size_t window_size, double target, double tau, SecondsOf seconds_of,
                    double* out) {
    if (state_count == 0 || window_size == 0 || window_size > state_count ||
        !std::isfinite(target)) {
        throw std::invalid_argument(
            "SPK type-13 interpolation requires a finite epoch and a window in [1, state_count]");
    }
    const auto first_not_before = static_cast<std::ptrdiff_t>(
        std::lower_bound(epochs, epochs + state_count, target) - epochs);
    const auto count = static_cast<std::ptrdiff_t>(state_count);
    const auto window = static_cast<std::ptrdiff_t>(window_size);
    std::ptrdiff_t start = first_not_before - window / 2;
    if (start < 0) {
        start = 0;
    }
    if (start + window > count) {
        start = count - window;
    }
    const auto first = static_cast<std::size_t>(start);

    const std::size_t nodes = 2 * window_size;
    double stack_scratch[3 * STACK_NODES];
    std::vector<double> heap_scratch;
    double* scratch = stack_scratch;
    if (nodes > STACK_NODES) {
        heap_scratch.resize(3 * nodes);
        scratch = heap_scratch.data();
    }
    double* z = scratch;
    for (std::size_t m = 0; m < window_size; ++m) {
        z[2 * m] = z[2 * m + 1] = seconds_of(epochs[first + m]);
    }
    interpolate(states, state_count, first, window_size, tau, out, z, scratch + nodes,
                scratch + 2 * nodes);
}

}  // namespace

void spk_type13_hermite_interpolate_seconds(const double* epochs_seconds, const double* states,
                                            std::size_t state_count, std::size_t window_size,
                                            double tau, double* out) {
    hermite_window(
        epochs_seconds, states, state_count, window_size, tau, tau,
        [](double seconds) { return seconds; }, out);
}

void spk_type13_hermite_interpolate(const double* epochs, const double* states,
                                    std::size_t state_count, std::size_t window_size,
                                    double target_jd, double* out) {
    const auto seconds_of = [](double jd) { return seconds_past_j2000(jd); };
    hermite_window(epochs, states, state_count, window_size, target_jd, seconds_of(target_jd),
                   seconds_of, out);
}

std::array<double, 6> spk_type13_record(const std::vector<double>& epochs, const FlatMatrix& states,
                                        std::size_t window_size, double jd) {
    const std::size_t n = epochs.size();
    if (states.rows != 6 || states.cols != n) {
        throw std::invalid_argument("Type13 states must have shape (6, epoch_count)");
    }
    const std::string label = "spk_type13_record";
    if (window_size < 1 || window_size > n) {
        throw std::invalid_argument(label + ": window must be in [1, epoch_count]");
    }
    for (std::size_t j = 0; j < n; ++j) {
        if (!std::isfinite(epochs[j]) || (j > 0 && !(epochs[j] > epochs[j - 1]))) {
            throw std::invalid_argument(label + ": epochs must be finite and strictly increasing");
        }
    }
    for (double v : states.values) {
        if (!std::isfinite(v)) {
            throw std::invalid_argument(label + ": states must be finite");
        }
    }
    std::array<double, 6> out{};
    spk_type13_hermite_interpolate(epochs.data(), states.values.data(), n, window_size, jd,
                                   out.data());
    return out;
}

}  // namespace zuvra::native
