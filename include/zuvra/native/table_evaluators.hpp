#pragma once
// Evaluators over ephemeris tables that the caller hands over directly: Chebyshev records of fixed
// length (the layout of SPK types 2 and 3) and discrete states for Hermite interpolation (the
// layout of SPK type 13). The payload checks are shared with the SPK segment evaluator, which
// passes its own label.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "zuvra/native/evaluator.hpp"

namespace zuvra::native {

// Checks a Chebyshev payload; the first failure throws std::invalid_argument with `label` followed
// by one of, in this order of checks:
//   ": init and interval must be finite with interval > 0"
//   ": component count exceeds the six-value result vessel"       (more than 6 components)
//   ": invalid payload dimensions"                                 (a zero or overflowing count)
//   ": coefficient payload size does not match dimensions"
//   ": coefficients must be finite"
void validate_chebyshev_payload(std::string_view label, double init, double intlen,
                                std::uint64_t record_count, std::uint64_t component_count,
                                std::uint64_t coefficient_count,
                                std::span<const double> coefficients);

// Checks a type-13 table (N epochs, 6 x N states component-major); std::invalid_argument with
// `label` followed by one of, in this order of checks:
//   ": window must be in [1, epoch_count]"
//   ": states must contain six rows per epoch"
//   ": epochs must be finite and strictly increasing"
//   ": states must be finite"
void validate_type13_table(std::string_view label, std::span<const double> epochs,
                           std::span<const double> states, std::uint64_t window_size);

// Chebyshev records of `intlen` seconds each, the first starting `init` TDB seconds past J2000.
// Coefficients are record-major; inside a record one block of `coefficient_count` values per
// component, component 0 first, each block highest degree first (the constant term last).
// Components 0..5 fill x, y, z, vx, vy, vz; no derivative is formed, so three components give zero
// velocity. Evaluation outside [init, init + record_count * intlen] throws std::invalid_argument
// "ChebyshevEvaluator epoch is outside payload coverage"; the end point belongs to the last record.
class ChebyshevEvaluator final : public IEvaluator {
public:
    // Validates under the label "ChebyshevEvaluator"; the coefficient vector is taken over.
    ChebyshevEvaluator(double init, double intlen, std::uint64_t record_count,
                       std::uint64_t component_count, std::uint64_t coefficient_count,
                       std::vector<double> coefficients);

protected:
    void evaluate_uncached(double jd, State6& out) const override;

private:
    double init_;
    double intlen_;
    std::uint64_t record_count_;
    std::uint64_t component_count_;
    std::uint64_t coefficient_count_;
    std::vector<double> coefficients_;
};

// Hermite interpolation (spk_type13_hermite_interpolate) over N states at strictly increasing TDB
// Julian dates; `states` holds 6 x N values component-major (x, y, z in km, vx, vy, vz in km/s;
// component c of epoch j at c * N + j). Results in km and km/day. No coverage test: outside the
// epochs the first or last window extrapolates.
class Type13Evaluator final : public IEvaluator {
public:
    // Takes both vectors over, then validates them under the label "Type13Evaluator".
    Type13Evaluator(std::vector<double> epochs, std::vector<double> states,
                    std::uint64_t window_size);

protected:
    void evaluate_uncached(double jd, State6& out) const override;

private:
    std::vector<double> epochs_;
    std::vector<double> states_;
    std::uint64_t window_size_;
};

}  // namespace zuvra::native
