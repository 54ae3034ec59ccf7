#pragma once
// Test doubles that several native test files share: an evaluator that counts its computations,
// and a guard that restores the thread limit of the parallel loops that a test changes.

#include <omp.h>

#include <atomic>
#include <limits>
#include <stdexcept>

#include "zuvra/native/evaluator.hpp"

namespace zuvra::native::testing {

// x = epoch, y = 2 * epoch (the other components zero); counts its computations and throws
// std::runtime_error("refused") at `failing_epoch` (none by default).
class CountingEvaluator final : public IEvaluator {
public:
    mutable std::atomic<int> computations{0};
    double failing_epoch = std::numeric_limits<double>::quiet_NaN();

protected:
    void evaluate_uncached(double epoch, State6& out) const override {
        ++computations;
        if (epoch == failing_epoch) {
            throw std::runtime_error("refused");
        }
        out.x = epoch;
        out.y = 2.0 * epoch;
    }
};

// Restores, when it goes out of scope, the calling thread's limit on the threads of its parallel
// loops (omp_get_max_threads, which omp_set_num_threads changes) that it found.
class ThreadCount {
public:
    ThreadCount() : saved_(omp_get_max_threads()) {}
    ~ThreadCount() { omp_set_num_threads(saved_); }
    ThreadCount(const ThreadCount&) = delete;
    ThreadCount& operator=(const ThreadCount&) = delete;
    void set(int n) { omp_set_num_threads(n); }

private:
    int saved_;
};

}  // namespace zuvra::native::testing
