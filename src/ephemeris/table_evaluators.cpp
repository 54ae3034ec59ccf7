/*
 * Checks tabulated ephemeris payloads and evaluates them into a six-value state.
 * validate_chebyshev_payload and validate_type13_table are shared: this file's two evaluator
 * constructors call them, and SpkSegmentEvaluator calls them too, each passing a label that
 * prefixes the error text. ChebyshevEvaluator finds the record holding an epoch, maps the epoch to
 * [-1, 1] within it and runs a Clenshaw kernel over descending coefficients. Type13Evaluator hands
 * its epoch and window to the Hermite interpolator. Both then copy their values into the State6
 * fields in order.
 */
#include "zuvra/native/table_evaluators.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "zuvra/native/chebyshev.hpp"
#include "zuvra/native/constants.hpp"
#include "zuvra/native/hermite.hpp"

namespace zuvra::native {

namespace {

// The bound for overflow tests: a * b wraps a uint64 exactly when a > LARGEST_COUNT / b, for b
// above zero.
constexpr std::uint64_t LARGEST_COUNT = std::numeric_limits<std::uint64_t>::max();

// The message is the label followed by `ending`, which is why every ending begins with ": ".
[[noreturn]] void refuse(std::string_view label, std::string_view ending) {
    std::string message(label);
    message += ending;
    throw std::invalid_argument(message);
}

// The first `count` values go to x, y, z, vx, vy and vz in that order. Fields past `count` keep
// their previous values, and a count above six would index past `fields`; the validators cap
// component counts at six.
void write_values(const double* values, std::uint64_t count, State6& out) {
    double* const fields[6] = {&out.x, &out.y, &out.z, &out.vx, &out.vy, &out.vz};
    for (std::uint64_t i = 0; i < count; ++i) {
        *fields[i] = values[i];
    }
}

}  // namespace

void validate_chebyshev_payload(std::string_view label, double init, double intlen,
                                std::uint64_t record_count, std::uint64_t component_count,
                                std::uint64_t coefficient_count,
                                std::span<const double> coefficients) {
    // The !(intlen > 0.0) test rejects zero and negative intervals.
    if (!std::isfinite(init) || !std::isfinite(intlen) || !(intlen > 0.0)) {
        refuse(label, ": init and interval must be finite with interval > 0");
    }
    // Evaluation writes into six-element buffers, so more than six components would overrun them.
    if (component_count > 6) {
        refuse(label, ": component count exceeds the six-value result vessel");
    }
    // Zero counts are rejected first so that the divisions are defined. The two division tests
    // then guarantee the three-way product used next does not wrap.
    if (record_count == 0 || component_count == 0 || coefficient_count == 0 ||
        record_count > LARGEST_COUNT / component_count ||
        record_count * component_count > LARGEST_COUNT / coefficient_count) {
        refuse(label, ": invalid payload dimensions");
    }
    if (coefficients.size() != record_count * component_count * coefficient_count) {
        refuse(label, ": coefficient payload size does not match dimensions");
    }
    for (double c : coefficients) {
        if (!std::isfinite(c)) {
            refuse(label, ": coefficients must be finite");
        }
    }
}

void validate_type13_table(std::string_view label, std::span<const double> epochs,
                           std::span<const double> states, std::uint64_t window_size) {
    const std::uint64_t n = epochs.size();
    // n == 0 is tested first; the window must then lie in [1, n].
    if (n == 0 || window_size < 1 || window_size > n) {
        refuse(label, ": window must be in [1, epoch_count]");
    }
    // n is bounded before 6 * n is formed, so the size comparison cannot wrap.
    if (n > LARGEST_COUNT / 6 || states.size() != 6 * n) {
        refuse(label, ": states must contain six rows per epoch");
    }
    for (std::uint64_t j = 0; j < n; ++j) {
        // !(a > b) rejects both equal neighbours and any NaN, so epochs must be strictly
        // increasing.
        if (!std::isfinite(epochs[j]) || (j > 0 && !(epochs[j] > epochs[j - 1]))) {
            refuse(label, ": epochs must be finite and strictly increasing");
        }
    }
    for (double v : states) {
        if (!std::isfinite(v)) {
            refuse(label, ": states must be finite");
        }
    }
}

ChebyshevEvaluator::ChebyshevEvaluator(double init, double intlen, std::uint64_t record_count,
                                       std::uint64_t component_count,
                                       std::uint64_t coefficient_count,
                                       std::vector<double> coefficients)
    : init_(init),
      intlen_(intlen),
      record_count_(record_count),
      component_count_(component_count),
      coefficient_count_(coefficient_count),
      coefficients_(std::move(coefficients)) {
    validate_chebyshev_payload("ChebyshevEvaluator", init_, intlen_, record_count_,
                               component_count_, coefficient_count_, coefficients_);
}

// t is measured in seconds from the payload's INIT. Coverage is the closed span [0, record_count *
// intlen], so the final end point is allowed.
void ChebyshevEvaluator::evaluate_uncached(double jd, State6& out) const {
    const double t = seconds_past_j2000(jd) - init_;
    if (t < 0.0 || t > static_cast<double>(record_count_) * intlen_) {
        throw std::invalid_argument("ChebyshevEvaluator epoch is outside payload coverage");
    }
    auto k = static_cast<std::uint64_t>(std::floor(t / intlen_));
    // Example: 10 records of length 100 and t = 1000 give floor 10, clamped to record 9, and then
    // s = 2 * (100 / 100) - 1 = 1.
    if (k >= record_count_) {  // the end point belongs to the last record
        k = record_count_ - 1;
    }
    // s maps the record's start to -1 and its end to +1.
    const double s = 2.0 * ((t - static_cast<double>(k) * intlen_) / intlen_) - 1.0;
    const double* record = coefficients_.data() + k * component_count_ * coefficient_count_;
    double values[6];
    // Coefficients are always taken as stored highest degree first here.
    if (component_count_ == 3 && _runtime_avx2_available()) {
        chebyshev3_avx2_desc(record, coefficient_count_, s, values, coefficient_count_);
    } else {
        chebyshev_clenshaw_desc(record, coefficient_count_, component_count_, s, values,
                                coefficient_count_);
    }
    write_values(values, component_count_, out);
}

Type13Evaluator::Type13Evaluator(std::vector<double> epochs, std::vector<double> states,
                                 std::uint64_t window_size)
    : epochs_(std::move(epochs)), states_(std::move(states)), window_size_(window_size) {
    validate_type13_table("Type13Evaluator", epochs_, states_, window_size_);
}

// Every call yields six values, written to all six fields.
void Type13Evaluator::evaluate_uncached(double jd, State6& out) const {
    double values[6];
    spk_type13_hermite_interpolate(epochs_.data(), states_.data(), epochs_.size(), window_size_, jd,
                                   values);
    write_values(values, 6, out);
}

}  // namespace zuvra::native
