// Native cost of one Chebyshev record of 3 components x 14 coefficients (the shape of a DE
// planetary segment), scalar and three-lane AVX2 paths, and of ChebyshevEvaluator::evaluate_batch
// per epoch over the same table. Single thread.

#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "zuvra/native/chebyshev.hpp"
#include "zuvra/native/table_evaluators.hpp"

namespace zn = zuvra::native;

namespace {

constexpr std::size_t kComponents = 3;
constexpr std::size_t kCoefficients = 14;
constexpr std::size_t kRecords = 1000;
constexpr std::size_t kEpochs = 1'000'000;

// Written once per timed run so that the accumulated sum stays observable and the timed loops
// cannot be dropped as dead code.
volatile double sink;

// Times `work` in five rounds and keeps the fastest, divided by `calls`, so a round slowed by
// other load does not count.
template <class Work>
double best_ns_per_call(Work&& work, std::size_t calls) {
    double best = 1e300;
    for (int round = 0; round < 5; ++round) {
        const auto start = std::chrono::steady_clock::now();
        work();
        const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() -
                                                                 start;
        best = std::min(best, elapsed.count() / static_cast<double>(calls));
    }
    return best;
}

}  // namespace

int main() {
    // A fixed seed gives the same coefficient table, arguments and record picks on every run, so
    // timings compare across runs.
    std::mt19937_64 rng(1);
    std::normal_distribution<double> normal;
    std::vector<double> table(kRecords * kComponents * kCoefficients);
    for (double& c : table) {
        c = normal(rng);
    }
    std::uniform_real_distribution<double> arg(-1.0, 1.0);
    std::uniform_int_distribution<std::size_t> pick(0, kRecords - 1);
    std::vector<double> s(kEpochs);
    std::vector<std::size_t> record(kEpochs);
    for (std::size_t i = 0; i < kEpochs; ++i) {
        s[i] = arg(rng);
        // Each epoch picks a random record, so successive kernel calls read scattered 42-double
        // blocks rather than one cached block.
        record[i] = pick(rng);
    }
    const std::size_t block = kComponents * kCoefficients;

    // Returns a timed closure. `with_derivative` is copied because the outer parameter ends when
    // this lambda returns, while the table and workload vectors are captured by reference to
    // main's locals.
    const auto kernel = [&](bool with_derivative) {
        return [&, with_derivative] {
            double v[3], d[3], acc = 0.0;
            for (std::size_t i = 0; i < kEpochs; ++i) {
                // Record i starts at i * 42 doubles. Stride 14 places components 0, 1 and 2 at
                // offsets 0, 14 and 28.
                const double* r = table.data() + record[i] * block;
                if (with_derivative) {
                    zn::chebyshev_clenshaw_with_derivative_desc(r, kCoefficients, 3, s[i], v, d,
                                                                kCoefficients);
                    // Folding d[0] and the values into acc keeps every output live.
                    acc += d[0];
                } else {
                    zn::chebyshev_clenshaw_asc(r, kCoefficients, 3, s[i], v, kCoefficients);
                }
                acc += v[0] + v[1] + v[2];
            }
            sink = acc;
        };
    };

    const bool avx2 = zn::_runtime_avx2_available();
    std::printf("Chebyshev record, 3 components x 14 coefficients, ns per record (one core)\n");
    std::printf("  processor has AVX2: %s\n", avx2 ? "yes" : "no");
    double scalar_value, scalar_derivative;
    {
        // While forced, the dispatching kernels take the scalar path. Turning it off again lets
        // the calls below reach the three-lane kernel.
        zn::testing::force_scalar_chebyshev(true);
        scalar_value = best_ns_per_call(kernel(false), kEpochs);
        scalar_derivative = best_ns_per_call(kernel(true), kEpochs);
        zn::testing::force_scalar_chebyshev(false);
    }
    std::printf("  scalar   value %6.1f   value+derivative %6.1f\n", scalar_value,
                scalar_derivative);
    // The same closures run again, now dispatched to the AVX2 kernel; without AVX2 they would only
    // repeat the scalar timing.
    if (avx2) {
        const double lane_value = best_ns_per_call(kernel(false), kEpochs);
        const double lane_derivative = best_ns_per_call(kernel(true), kEpochs);
        std::printf(
            "  AVX2     value %6.1f   value+derivative %6.1f   (scalar/AVX2 %.2fx, %.2fx)\n",
            lane_value, lane_derivative, scalar_value / lane_value,
            scalar_derivative / lane_derivative);
    }

    // The whole evaluator: record lookup, memo and kernel, epochs in random order.
    const double intlen = 8.0 * 86400.0;
    auto evaluator = std::make_shared<zn::ChebyshevEvaluator>(0.0, intlen, kRecords, kComponents,
                                                              kCoefficients, table);
    std::vector<double> epochs(kEpochs);
    for (std::size_t i = 0; i < kEpochs; ++i) {
        // Puts epoch i at day 2451545 + 8 × (record + (s + 1) / 2). For example, record 3 with s =
        // 0 gives 2451573.
        epochs[i] = 2451545.0 + (static_cast<double>(record[i]) + 0.5 * (s[i] + 1.0)) * 8.0;
    }
    std::vector<zn::State6> states(kEpochs);
    // One batch call over all epochs per round, reported per epoch.
    const double batch = best_ns_per_call(
        [&] { evaluator->evaluate_batch(epochs.data(), kEpochs, states.data()); }, kEpochs);
    std::printf("ChebyshevEvaluator::evaluate_batch, ns per epoch: %.1f\n", batch);
    return 0;
}
