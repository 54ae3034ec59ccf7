// Native cost of the 400-point Regiomontanus and Placidian direction matrices, on one thread and on
// all of them (OMP_NUM_THREADS or every core), and the speed-up between the two. Passes of a few
// calls on one thread and a few on all of them alternate, so that a machine whose load changes
// during the run weighs on both alike; each side is its best call.

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "zuvra/native/primary_directions.hpp"

namespace zn = zuvra::native;

namespace {

volatile double sink;

constexpr int PASSES = 4;
constexpr int CALLS_PER_PASS = 5;

template <class Work>
double elapsed_ms(Work&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() -
                                                              start;
    return elapsed.count();
}

}  // namespace

int main() {
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<zn::NativeSpeculumPoint> points(400);
    for (auto& p : points) {
        p.ra = 360.0 * unit(rng);
        p.dec = -23.0 + 46.0 * unit(rng);
        p.ha = -180.0 + 360.0 * unit(rng);
        p.dsa = 100.0;
        p.nsa = 80.0;
        p.f = -1.5 + 3.0 * unit(rng);
        p.is_eastern = p.ha < 0.0;
    }
    const int all = omp_get_max_threads();
    for (const char* method : {"R", "placidian"}) {
        const bool placidian = method[1] != '\0';
        const auto run = [&] {
            const zn::DirectionMatrix m =
                placidian ? zn::compute_placidian_arcs_matrix(points, "T")
                          : zn::compute_under_pole_arcs_matrix(points, 48.0, method);
            sink = m.cells[1].direct;
        };
        double one = 1e300;
        double many = 1e300;
        for (int pass = 0; pass < PASSES; ++pass) {
            omp_set_num_threads(1);
            for (int call = 0; call < CALLS_PER_PASS; ++call) {
                one = std::min(one, elapsed_ms(run));
            }
            omp_set_num_threads(all);
            for (int call = 0; call < CALLS_PER_PASS; ++call) {
                many = std::min(many, elapsed_ms(run));
            }
        }
        std::printf(
            "direction matrix %-9s N 400: 1 thread %7.2f ms   %d threads %7.2f ms   "
            "speed-up %5.2f (%.2f x threads)\n",
            method, one, all, many, one / many, one / many / all);
    }
    return 0;
}
