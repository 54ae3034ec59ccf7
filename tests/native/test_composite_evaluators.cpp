/*
 * Tests composite evaluators built on shared CountingEvaluator operands: a repeated request for
 * the same epoch must hit the memo rather than compute again, a failing first operand keeps the
 * second from being asked, and every constructor refuses a null operand.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "test_doubles.hpp"
#include "zuvra/native/composite_evaluators.hpp"

namespace zn = zuvra::native;
using zuvra::native::testing::CountingEvaluator;

TEST(CompositeEvaluators, SecondRequestOfASharedOperandIsAMemoHit) {
    auto a = std::make_shared<CountingEvaluator>();
    // Both operands are the same evaluator, so the difference is the zero state.
    auto diff = std::make_shared<zn::RelativeEvaluator>(a, a);
    EXPECT_EQ(diff->evaluate(7.0), zn::State6{});
    EXPECT_EQ(a->computations, 1);
    // Sum of the zero difference and the negated operand; the operand's x at 7.0 is 7, hence -7.
    auto tree = std::make_shared<zn::SumEvaluator>(diff, std::make_shared<zn::NegateEvaluator>(a));
    EXPECT_EQ(tree->evaluate(7.0).x, -7.0);
    EXPECT_EQ(a->computations, 1);  // every node asked its operand at 7.0: all memo hits
}

TEST(CompositeEvaluators, SecondOperandIsNotAskedWhenTheFirstFails) {
    auto a = std::make_shared<CountingEvaluator>();
    auto b = std::make_shared<CountingEvaluator>();
    // a throws runtime_error when asked for epoch -1.
    a->failing_epoch = -1.0;
    auto diff = std::make_shared<zn::RelativeEvaluator>(a, b);
    EXPECT_THROW(diff->evaluate(-1.0), std::runtime_error);
    EXPECT_EQ(a->computations, 1);
    EXPECT_EQ(b->computations, 0);
}

TEST(CompositeEvaluators, EmptyOperandsAreRefused) {
    auto a = std::make_shared<CountingEvaluator>();
    EXPECT_THROW(zn::RelativeEvaluator(a, nullptr), std::invalid_argument);
    EXPECT_THROW(zn::SumEvaluator(nullptr, a), std::invalid_argument);
    EXPECT_THROW(zn::NegateEvaluator(nullptr), std::invalid_argument);
    EXPECT_THROW(zn::TtToTdbEvaluator(nullptr), std::invalid_argument);
    EXPECT_THROW(zn::TopocentricEvaluator(nullptr, 0.0, 0.0, 0.0), std::invalid_argument);
}
