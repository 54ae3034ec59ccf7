#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>

#include "zuvra/native/composite_evaluators.hpp"

namespace zn = zuvra::native;

namespace {

// x = epoch, vx = 1; counts its computations.
class CountingEvaluator final : public zn::IEvaluator {
public:
    mutable std::atomic<int> computations{0};

protected:
    void evaluate_uncached(double epoch, zn::State6& out) const override {
        ++computations;
        if (epoch < 0.0) {
            throw std::invalid_argument("negative epoch");
        }
        out.x = epoch;
        out.vx = 1.0;
    }
};

}  // namespace

TEST(CompositeEvaluators, SecondRequestOfASharedOperandIsAMemoHit) {
    auto a = std::make_shared<CountingEvaluator>();
    auto diff = std::make_shared<zn::RelativeEvaluator>(a, a);
    EXPECT_EQ(diff->evaluate(7.0), zn::State6{});
    EXPECT_EQ(a->computations, 1);
    auto tree = std::make_shared<zn::SumEvaluator>(diff, std::make_shared<zn::NegateEvaluator>(a));
    EXPECT_EQ(tree->evaluate(7.0).x, -7.0);
    EXPECT_EQ(a->computations, 1);  // every node asked its operand at 7.0: all memo hits
}

TEST(CompositeEvaluators, SecondOperandIsNotAskedWhenTheFirstFails) {
    auto a = std::make_shared<CountingEvaluator>();
    auto b = std::make_shared<CountingEvaluator>();
    auto diff = std::make_shared<zn::RelativeEvaluator>(a, b);
    EXPECT_THROW(diff->evaluate(-1.0), std::invalid_argument);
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
