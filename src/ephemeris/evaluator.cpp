/*
 * Evaluates a six-component state at a finite epoch through evaluate_uncached and keeps a
 * one-entry memo of the last epoch and its state under memo_mutex_. Both evaluate and
 * evaluate_batch go through evaluate_into, and the batch polls for cancellation before each epoch.
 */
#include "zuvra/native/evaluator.hpp"

#include <cmath>
#include <stdexcept>

#include "zuvra/native/cancellation.hpp"

namespace zuvra::native {

void IEvaluator::evaluate_into(double epoch, State6& out) const {
    if (!std::isfinite(epoch)) {
        throw std::invalid_argument("native evaluator epoch must be finite");
    }
    {
        std::lock_guard lock(memo_mutex_);
        if (memo_holds_ && epoch == memo_epoch_) {
            out = memo_state_;
            return;
        }
    }
    // The lock is not held while computing, so two threads may evaluate the same epoch and the
    // later store wins. If evaluate_uncached throws, the memo keeps its previous contents.
    out = State6{};
    evaluate_uncached(epoch, out);
    std::lock_guard lock(memo_mutex_);
    memo_epoch_ = epoch;
    memo_state_ = out;
    memo_holds_ = true;
}

State6 IEvaluator::evaluate(double epoch) const {
    State6 out;
    evaluate_into(epoch, out);
    return out;
}

void IEvaluator::evaluate_batch(const double* epochs, std::size_t count, State6* out) const {
    CancellationPoller polls;
    for (std::size_t i = 0; i < count; ++i) {
        polls.poll();
        evaluate_into(epochs[i], out[i]);
    }
}

}  // namespace zuvra::native
