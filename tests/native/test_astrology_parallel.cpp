// The parallel direction matrices and harmogram trace batch: the same bits for every thread count,
// every cell written whatever its storage held, the error of the first failing row (cell, sample)
// rethrown whatever the scheduling, and rows that run out of memory on a worker run again.

#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "test_doubles.hpp"
#include "zuvra/native/cancellation.hpp"
#include "zuvra/native/harmograms.hpp"
#include "zuvra/native/parallel_rows.hpp"
#include "zuvra/native/primary_directions.hpp"

namespace zn = zuvra::native;
using zuvra::native::testing::ThreadCount;

namespace {

constexpr int kThreadCounts[] = {1, 2, 3, 8};

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::vector<zn::NativeSpeculumPoint> speculum(int n) {
    std::vector<zn::NativeSpeculumPoint> points;
    for (int k = 0; k < n; ++k) {
        zn::NativeSpeculumPoint p;
        p.ha = -170.0 + 340.0 * k / n;
        p.ra = std::fmod(37.0 * k, 360.0);
        p.dec = -20.0 + 40.0 * k / n;
        p.dsa = 95.0 + 0.3 * k;
        p.nsa = 85.0 - 0.3 * k;
        p.upper = std::abs(p.ha) < p.dsa;
        p.f = -1.2 + 2.4 * k / n;
        p.is_eastern = p.ha < 0.0;
        points.push_back(p);
    }
    return points;
}

// The matrices do not zero their cells before the rows write them: a matrix made in storage that
// held other bits shows any cell left unwritten. Blocks freed just before are what the allocator
// hands out next; these are filled with NaNs of a payload no arc has.
void dirty_the_heap(std::size_t n) {
    const double marker = std::bit_cast<double>(std::uint64_t{0x7ff8dead0000beef});
    std::vector<std::vector<double>> blocks;
    for (int k = 0; k < 4; ++k) blocks.emplace_back(2 * n * n + 512, marker);
}

void expect_same_bits(const zn::DirectionMatrix& a, const zn::DirectionMatrix& b) {
    ASSERT_EQ(a.size, b.size);
    for (std::size_t i = 0; i < a.size; ++i) {
        ASSERT_TRUE(same_bits(a.at(i, i).direct, 0.0) && same_bits(a.at(i, i).converse, 0.0));
    }
    for (std::size_t k = 0; k < a.cells.size(); ++k) {
        ASSERT_TRUE(same_bits(a.cells[k].direct, b.cells[k].direct)) << k;
        ASSERT_TRUE(same_bits(a.cells[k].converse, b.cells[k].converse)) << k;
    }
}

// The message of the first failing pair in row-major order, as a sequential run meets it.
std::string first_pair_error(const std::vector<zn::NativeSpeculumPoint>& points, double lat,
                             const char* method) {
    for (std::size_t i = 0; i < points.size(); ++i) {
        for (std::size_t j = 0; j < points.size(); ++j) {
            if (i == j) continue;
            try {
                zn::compute_under_pole_pair_arcs(points[i], points[j], lat, method);
            } catch (const std::exception& e) {
                return e.what();
            }
        }
    }
    return "";
}

}  // namespace

TEST(ParallelRows, RethrowsTheLowestFailingRowForEveryThreadCount) {
    ThreadCount threads;
    for (const int t : kThreadCounts) {
        threads.set(t);
        std::vector<std::atomic<int>> runs(100);
        try {
            zn::parallel_rows(100, zn::parallel_thread_limit(), [&](std::int64_t i) {
                runs[static_cast<std::size_t>(i)]++;
                if (i == 97) throw std::domain_error("row 97");
                if (i == 41) throw std::invalid_argument("row 41");
                if (i == 63) throw std::runtime_error("row 63");
            });
            FAIL() << "no error";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "row 41") << t;
        }
        for (const auto& r : runs) EXPECT_EQ(r.load(), 1);  // every row ran, once
    }
}

TEST(ParallelRows, RunsOnTheCallingThreadWhenNotParallel) {
    ThreadCount threads;
    threads.set(4);
    std::vector<int> order;
    const std::thread::id caller = std::this_thread::get_id();
    zn::parallel_rows(5, 1, [&](std::int64_t i) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        order.push_back(static_cast<int>(i));
    });
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    zn::parallel_rows(0, zn::parallel_thread_limit(), [&](std::int64_t) { FAIL(); });
}

TEST(ParallelRows, ARowOutOfMemoryOnAWorkerRunsAgainOnTheCallingThread) {
    ThreadCount threads;
    threads.set(4);
    const std::thread::id caller = std::this_thread::get_id();
    const auto on_worker = [&] { return std::this_thread::get_id() != caller; };
    std::vector<std::int64_t> out(300, -1);
    zn::parallel_rows(300, zn::parallel_thread_limit(), [&](std::int64_t i) {
        if (on_worker()) throw std::bad_alloc();
        out[static_cast<std::size_t>(i)] = i * i;
    });
    for (std::size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i], static_cast<std::int64_t>(i * i));
    }
    // Out of memory on the calling thread too: std::bad_alloc leaves. A lower row's own error
    // still comes first, as in a sequential run.
    EXPECT_THROW(zn::parallel_rows(50, zn::parallel_thread_limit(),
                                   [&](std::int64_t i) {
                                       if (i == 30) throw std::bad_alloc();
                                   }),
                 std::bad_alloc);
    try {
        zn::parallel_rows(50, zn::parallel_thread_limit(), [&](std::int64_t i) {
            if (i == 20 && on_worker()) throw std::bad_alloc();
            if (i == 20 || i == 40) throw std::domain_error("row " + std::to_string(i));
        });
        FAIL() << "no error";
    } catch (const std::domain_error& e) {
        EXPECT_STREQ(e.what(), "row 20");
    }
}

TEST(DirectionMatrices, SameBitsForEveryThreadCountAndThePairsCells) {
    ThreadCount threads;
    // A chart's size, on the calling thread alone, and one whose rows run on several threads.
    for (const int n : {37, 150}) {
        const auto points = speculum(n);
        for (const char* method : {"R", "T"}) {
            threads.set(1);
            const zn::DirectionMatrix reference =
                zn::compute_under_pole_arcs_matrix(points, 48.0, method);
            for (std::size_t i = 0; i < points.size(); ++i) {
                for (std::size_t j = 0; j < points.size(); ++j) {
                    if (i == j) continue;
                    const zn::DirectionArcs pair =
                        zn::compute_under_pole_pair_arcs(points[i], points[j], 48.0, method);
                    ASSERT_TRUE(same_bits(reference.at(i, j).direct, pair.direct));
                    ASSERT_TRUE(same_bits(reference.at(i, j).converse, pair.converse));
                }
            }
            for (const int t : kThreadCounts) {
                threads.set(t);
                dirty_the_heap(points.size());
                expect_same_bits(zn::compute_under_pole_arcs_matrix(points, 48.0, method),
                                 reference);
            }
        }
        threads.set(1);
        const zn::DirectionMatrix placidian = zn::compute_placidian_arcs_matrix(points, "T");
        for (const int t : kThreadCounts) {
            threads.set(t);
            dirty_the_heap(points.size());
            expect_same_bits(zn::compute_placidian_arcs_matrix(points, "T"), placidian);
        }
    }
}

TEST(DirectionMatrices, ACancelledMatrixEndsWithCancelled) {
    // Stopped as it starts, on one thread and on eight, and while its rows run on one thread (a
    // call of some 30 ms or more); under LeakSanitizer (./dev test --sanitize=address,undefined)
    // the cancelled calls keep nothing.
    ThreadCount threads;
    const auto points = speculum(2000);
    struct StopAtOnce {
        static bool check(void*) { return true; }
    };
    const std::function<void()> matrices[] = {
        [&] { zn::compute_under_pole_arcs_matrix(points, 48.0, "R"); },
        [&] { zn::compute_placidian_arcs_matrix(points, "T"); },
    };
    for (const int t : {1, 8}) {
        threads.set(t);
        for (const auto& matrix : matrices) {
            for (const bool at_start : {true, false}) {
                if (!at_start && t > 1) continue;  // eight threads may be done by the first check
                const zn::CancellationScope scope(&StopAtOnce::check, nullptr);
                // Past the first check period, the call's first poll runs the check; otherwise
                // the first check comes a period into the call.
                if (at_start) std::this_thread::sleep_for(std::chrono::milliseconds(12));
                EXPECT_THROW(matrix(), zn::Cancelled) << t;
            }
        }
    }
}

TEST(DirectionMatrices, TheFirstFailingCellsErrorForEveryThreadCount) {
    ThreadCount threads;
    // Small poles near the meridian; point 20 at declination 75 fails under the pole of point 31
    // (far east, pole near the latitude) and of the points after it; point 35 lies at the south
    // point of the horizon, where the circle is singular, so with it every row fails at column 35
    // unless it fails earlier.
    // Sixty points: enough cells for the rows to run on several threads.
    std::vector<zn::NativeSpeculumPoint> points(60);
    for (int k = 0; k < 60; ++k) {
        points[k].ra = 9.0 * k;
        points[k].dec = -10.0 + 0.5 * k;
        points[k].ha = -4.0 + 0.2 * k;
        points[k].is_eastern = k % 2 == 0;
    }
    points[20].dec = 75.0;
    for (int k = 31; k < 34; ++k) {
        points[k].ha = -90.0 + 20.0 * (k - 31);
        points[k].dec = 0.0;
    }
    const double lat = 50.0;
    const std::string pair_only = first_pair_error(points, lat, "R");
    ASSERT_EQ(pair_only, "Oblique ascension under pole has no real spherical solution");
    auto with_singular = points;
    with_singular[35].dec = lat - 90.0;
    with_singular[35].ha = 0.0;
    const std::string singular = first_pair_error(with_singular, lat, "R");
    ASSERT_EQ(singular, "Campanus-Regiomontanus house circle is singular at the horizon axis");
    for (const int t : kThreadCounts) {
        threads.set(t);
        for (int repeat = 0; repeat < 10; ++repeat) {
            for (const auto* case_points : {&points, &with_singular}) {
                try {
                    zn::compute_under_pole_arcs_matrix(*case_points, lat, "R");
                    FAIL() << "no error";
                } catch (const std::domain_error& e) {
                    EXPECT_EQ(e.what(), case_points == &points ? pair_only : singular) << t;
                }
            }
        }
    }
}

TEST(HarmogramTraceBatch, SameBitsForEveryThreadCount) {
    ThreadCount threads;
    std::vector<std::vector<double>> sources;
    std::vector<std::vector<double>> targets;
    for (int i = 0; i < 301; ++i) {
        std::vector<double> s, t;
        for (int k = 0; k < 9; ++k) s.push_back(std::fmod(17.3 * i + 41.9 * k * k, 360.0));
        for (int k = 0; k < 4; ++k) t.push_back(std::fmod(5.1 * i + 97.0 * k, 360.0));
        sources.push_back(s);
        targets.push_back(t);
    }
    std::vector<std::int32_t> harmonics;
    std::vector<zn::HarmonicComponent> intensity;
    for (int h = 1; h <= 24; ++h) {
        harmonics.push_back(h);
        intensity.push_back({h, 0.3 / h, 7.0 * h});
    }
    for (const bool same : {true, false}) {
        threads.set(1);
        const auto reference = zn::harmogram_trace_batch_core(sources, targets, same, false, false,
                                                              false, 0.2, harmonics, intensity);
        for (const int t : kThreadCounts) {
            threads.set(t);
            const auto r = zn::harmogram_trace_batch_core(sources, targets, same, false, false,
                                                          false, 0.2, harmonics, intensity);
            ASSERT_EQ(r.total_strengths.size(), reference.total_strengths.size());
            for (std::size_t i = 0; i < r.total_strengths.size(); ++i) {
                ASSERT_TRUE(same_bits(r.total_strengths[i], reference.total_strengths[i]));
            }
            ASSERT_EQ(r.sample_components, reference.sample_components);
        }
    }
}

TEST(ParallelRows, ThreadsFollowTheWorkOfTheLoop) {
    ThreadCount threads;
    threads.set(8);
    constexpr double per_thread = zn::PARALLEL_WORK_PER_THREAD_NS;
    const struct {
        double work_ns;
        int threads;
    } cases[] = {{0.0, 1},
                 {-1.0, 1},
                 {2.0 * per_thread - 1.0, 1},
                 {2.0 * per_thread, 2},
                 {3.9 * per_thread, 3},
                 {8.0 * per_thread, 8},
                 {1e12, 8},
                 {std::nan(""), 1}};
    for (const auto& c : cases) EXPECT_EQ(zn::threads_for_work(c.work_ns), c.threads) << c.work_ns;
    threads.set(3);
    EXPECT_EQ(zn::threads_for_work(1e12), 3);
}

TEST(ParallelRows, LoopsBelowTheThresholdWakeNoWorker) {
    // Counted by the pool, not timed: a chart's matrices, one sample of a trace and a loop of
    // less work than two threads' share hand nothing to the workers, on eight threads; a matrix
    // of 200 points does.
    ThreadCount threads;
    threads.set(8);
    zn::WorkerPool& pool = zn::shared_worker_pool();
    zn::parallel_rows(64, 8, [](std::int64_t) {});  // the workers exist and may be asleep
    const auto chart = speculum(12);
    const std::vector<std::vector<double>> sample = {{10.0, 40.0, 100.0, 200.0, 300.0}};
    const std::vector<std::int32_t> harmonics = {1, 2, 3, 4, 5, 6, 7, 8};
    const std::vector<zn::HarmonicComponent> intensity(8, {1, 0.5, 30.0});
    const std::function<void()> small_loops[] = {
        [&] { zn::compute_placidian_arcs_matrix(chart, "T"); },
        [&] { zn::compute_under_pole_arcs_matrix(chart, 48.0, "R"); },
        [&] { zn::compute_under_pole_arcs_matrix(chart, 48.0, "T"); },
        [&] {
            zn::harmogram_trace_batch_core(sample, {}, true, false, false, false, 0.0, harmonics,
                                           intensity);
        },
        [&] {
            zn::parallel_rows(1000, zn::threads_for_work(1.9 * zn::PARALLEL_WORK_PER_THREAD_NS),
                              [](std::int64_t) {});
        },
    };
    for (std::size_t k = 0; k < std::size(small_loops); ++k) {
        const zn::WorkerPool::Counts before = pool.counts();
        small_loops[k]();
        const zn::WorkerPool::Counts after = pool.counts();
        EXPECT_EQ(after.loops_posted, before.loops_posted) << k;
        EXPECT_EQ(after.wakes, before.wakes) << k;
    }
    const zn::WorkerPool::Counts before = pool.counts();
    zn::compute_placidian_arcs_matrix(speculum(200), "T");
    EXPECT_GT(pool.counts().loops_posted, before.loops_posted);
}
