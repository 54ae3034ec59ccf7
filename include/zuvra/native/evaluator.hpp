#pragma once
// The ephemeris evaluator base: one six-value state per epoch, behind a one-entry memo.

#include <cstddef>
#include <mutex>

#include "zuvra/native/vec3.hpp"

namespace zuvra::native {

// Position (km) and velocity (km/day), in the frame and about the centre of the underlying data.
// An evaluator that computes fewer than six values leaves the others at 0.0.
struct State6 {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    double vx = 0.0;
    double vy = 0.0;
    double vz = 0.0;

    friend bool operator==(const State6&, const State6&) = default;
};

// The position (km) and velocity (km/day) parts of a state.
inline Vec3 position_of(const State6& s) { return {s.x, s.y, s.z}; }
inline Vec3 velocity_of(const State6& s) { return {s.vx, s.vy, s.vz}; }

// Abstract ephemeris evaluator, always held by a std::shared_ptr and never copied or moved.
// `evaluate` remembers the last epoch it answered (exact equality, so 0.0 and -0.0 match) under
// the evaluator's own mutex; the mutex is never held while `evaluate_uncached` runs, so one
// evaluator computes in several threads at once and composite evaluators take no lock order.
class IEvaluator {
public:
    IEvaluator(const IEvaluator&) = delete;
    IEvaluator& operator=(const IEvaluator&) = delete;
    virtual ~IEvaluator() = default;

    // The state at `epoch` (Julian date in the evaluator's own time scale). std::invalid_argument
    // "native evaluator epoch must be finite" for a non-finite epoch; errors of the computation
    // pass through and leave the memo as it was.
    State6 evaluate(double epoch) const;

    // out[i] = evaluate(epochs[i]) for i in [0, count), in order; a non-finite epoch throws when
    // it is reached, the entries before it already written. Polls for cancellation before each
    // epoch (cancellation.hpp).
    virtual void evaluate_batch(const double* epochs, std::size_t count, State6* out) const;

protected:
    IEvaluator() = default;

    // The state at one finite epoch without the memo; `out` starts as six zeros.
    virtual void evaluate_uncached(double epoch, State6& out) const = 0;

private:
    void evaluate_into(double epoch, State6& out) const;

    mutable std::mutex memo_mutex_;
    mutable bool memo_holds_ = false;
    mutable double memo_epoch_ = 0.0;
    mutable State6 memo_state_{};
};

}  // namespace zuvra::native
