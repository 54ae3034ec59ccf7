/*
 * Tests of the evaluator's memo, using CountingEvaluator, which counts its calls to
 * evaluate_uncached so that each test can tell a memo hit from a new computation. The tests call
 * evaluate or evaluate_batch and then check that count together with the returned states. They
 * check that a repeated epoch is served from the memo and that non-finite epochs are refused
 * before any computation. They also check that a throwing computation leaves the earlier memo in
 * place, and that a batch stops at its first non-finite epoch. The last test shares one evaluator
 * across eight threads and checks that each result matches its own epoch.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "test_doubles.hpp"
#include "zuvra/native/evaluator.hpp"

namespace zn = zuvra::native;
using zuvra::native::testing::CountingEvaluator;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

}  // namespace

TEST(EvaluatorMemo, RepeatedEpochIsServedWithoutComputing) {
    auto ev = std::make_shared<CountingEvaluator>();
    const zn::State6 first = ev->evaluate(12.5);
    const zn::State6 second = ev->evaluate(12.5);
    EXPECT_EQ(first, second);
    // Two calls with one computation: the second call for 12.5 came from the memo, and y = 2 *
    // 12.5 = 25.
    EXPECT_EQ(ev->computations, 1);
    EXPECT_EQ(first.y, 25.0);
    EXPECT_EQ(first.vx, 0.0);
}

TEST(EvaluatorMemo, NewEvaluatorComputesAnyFiniteEpochIncludingZero) {
    auto ev = std::make_shared<CountingEvaluator>();
    ev->evaluate(0.0);
    // A count of 1 shows that a fresh evaluator holds no memo entry that epoch 0.0 could hit.
    EXPECT_EQ(ev->computations, 1);
    ev->evaluate(-0.0);  // 0.0 == -0.0: a memo hit
    EXPECT_EQ(ev->computations, 1);
}

TEST(EvaluatorMemo, NonFiniteEpochsAreRefusedAndLeaveTheMemo) {
    auto ev = std::make_shared<CountingEvaluator>();
    ev->evaluate(3.0);
    // The count stays at 1 through this loop, so each non-finite epoch is refused before
    // evaluate_uncached runs.
    for (double bad : {kNaN, kInf, -kInf}) {
        try {
            ev->evaluate(bad);
            FAIL() << "accepted " << bad;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "native evaluator epoch must be finite");
        }
    }
    // 3.0 still hits, so the refusals neither computed nor replaced the memo.
    ev->evaluate(3.0);
    EXPECT_EQ(ev->computations, 1);
}

TEST(EvaluatorMemo, FailedComputationKeepsThePreviousMemo) {
    auto ev = std::make_shared<CountingEvaluator>();
    ev->failing_epoch = 7.0;
    ev->evaluate(5.0);
    // The failing call still counts, because computations is incremented before the throw: 5.0
    // then 7.0 gives 2, and the second 5.0 is a hit.
    EXPECT_THROW(ev->evaluate(7.0), std::runtime_error);
    ev->evaluate(5.0);
    EXPECT_EQ(ev->computations, 2);
}

TEST(EvaluatorBatch, StopsAtTheFirstNonFiniteEpoch) {
    auto ev = std::make_shared<CountingEvaluator>();
    const std::vector<double> epochs{1.0, 2.0, kNaN, 4.0};
    std::vector<zn::State6> out(epochs.size());
    // Sentinel: the batch must not write anything at or after the NaN at index 2.
    out[3].x = -1.0;
    EXPECT_THROW(ev->evaluate_batch(epochs.data(), epochs.size(), out.data()),
                 std::invalid_argument);
    EXPECT_EQ(out[0].x, 1.0);
    EXPECT_EQ(out[1].x, 2.0);
    EXPECT_EQ(out[3].x, -1.0);
    // The count of 2 covers epochs 1.0 and 2.0 only; this call is expected to hit.
    ev->evaluate(2.0);  // the memo holds the last epoch computed before the NaN
    EXPECT_EQ(ev->computations, 2);
}

TEST(EvaluatorBatch, ConsecutiveEqualEpochsComputeOnceAndEmptyBatchDoesNothing) {
    auto ev = std::make_shared<CountingEvaluator>();
    const std::vector<double> epochs{9.0, 9.0, 9.0, 10.0};
    std::vector<zn::State6> out(epochs.size());
    ev->evaluate_batch(epochs.data(), epochs.size(), out.data());
    // For 9, 9, 9, 10 there are two computations, because the repeated 9.0s are memo hits;
    // out[2].y is 2 * 9 = 18.
    EXPECT_EQ(ev->computations, 2);
    EXPECT_EQ(out[2].y, 18.0);
    // An empty batch with null pointers neither computes nor throws.
    ev->evaluate_batch(nullptr, 0, nullptr);
    EXPECT_EQ(ev->computations, 2);
}

TEST(EvaluatorMemo, ThreadsSharingOneEvaluatorAlwaysGetTheStateOfTheirEpoch) {
    auto ev = std::make_shared<CountingEvaluator>();
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20000; ++i) {
                // The epochs cycle through 0..4, offset by t, so the threads keep switching epochs
                // on the shared memo; an x or y that did not match the epoch would be counted as
                // wrong.
                const double epoch = static_cast<double>((i + t) % 5);
                const zn::State6 s = ev->evaluate(epoch);
                if (s.x != epoch || s.y != 2.0 * epoch) {
                    ++wrong;
                }
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    EXPECT_EQ(wrong, 0);
}
