// The worker pool behind the parallel loops (threads that cannot be started, the stop flag, loops
// started by several threads at once) and the cancellation check of the long loops: a check that
// reports stop ends each loop with Cancelled, one that never does leaves its results unchanged.

#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "zuvra/native/cancellation.hpp"
#include "zuvra/native/harmograms.hpp"
#include "zuvra/native/lunar_limb.hpp"
#include "zuvra/native/parallel_rows.hpp"
#include "zuvra/native/penumbral.hpp"
#include "zuvra/native/roots.hpp"

namespace zn = zuvra::native;
using namespace std::chrono_literals;

namespace {

// Starts the first `allowed` workers, then fails as thread creation does when pthread_create
// fails.
struct FailingStarter {
    std::shared_ptr<std::atomic<int>> started = std::make_shared<std::atomic<int>>(0);
    int allowed;

    zn::WorkerThread operator()(std::function<void()> body) const {
        if (started->load() >= allowed) {
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                    "thread creation failed");
        }
        ++*started;
        return zn::start_worker_thread(std::move(body));
    }
};

// A check that reports stop from its `stop_at`-th run on, counting its runs and noting when it
// first reported stop: a loop's answer is timed from there, where the stop was signalled.
struct CountingCheck {
    int stop_at;
    std::atomic<int> runs{0};
    std::chrono::steady_clock::time_point stopped{};  // the checks run on one thread

    static bool check(void* self) {
        auto& c = *static_cast<CountingCheck*>(self);
        const int run = ++c.runs;
        if (run == c.stop_at) {
            c.stopped = std::chrono::steady_clock::now();
        }
        return run >= c.stop_at;
    }
};

void busy_for(std::chrono::microseconds d) {
    const auto end = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < end) {
    }
}

// A clock that moves only when the test moves it: the polls of this thread read it while alive,
// so that what they do depends on the steps taken, never on how the thread was scheduled.
class FakePollClock {
public:
    FakePollClock() : previous_(zn::detail::set_poll_clock(&now)) {}
    ~FakePollClock() { zn::detail::set_poll_clock(previous_); }
    FakePollClock(const FakePollClock&) = delete;
    FakePollClock& operator=(const FakePollClock&) = delete;

    static void advance(std::chrono::nanoseconds step) { time += step; }

private:
    static std::chrono::steady_clock::time_point now() {
        return std::chrono::steady_clock::time_point(time);
    }
    static inline std::chrono::nanoseconds time{0};
    zn::detail::PollClock previous_;
};

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

}  // namespace

TEST(WorkerPool, AThreadThatCannotBeStartedLeavesTheLoopToTheOthers) {
    for (const int allowed : {0, 1, 3}) {
        const FailingStarter starter{std::make_shared<std::atomic<int>>(0), allowed};
        zn::WorkerPool pool(starter);
        std::vector<std::atomic<int>> runs(1000);
        std::vector<std::atomic<int>> slots(8);
        pool.run(1000, 8, [&](int slot, std::int64_t u) {
            runs[static_cast<std::size_t>(u)]++;
            slots[static_cast<std::size_t>(slot)]++;
            busy_for(20us);
        });
        EXPECT_EQ(pool.worker_count(), static_cast<std::size_t>(allowed));
        for (const auto& r : runs) EXPECT_EQ(r.load(), 1);  // every unit, once
        for (int s = allowed + 1; s < 8; ++s) EXPECT_EQ(slots[s].load(), 0) << s;
        EXPECT_GT(slots[0].load(), 0);  // the calling thread takes part
        // Later loops try again and still run whole.
        std::atomic<int> total{0};
        pool.run(50, 8, [&](int, std::int64_t) { ++total; });
        EXPECT_EQ(total.load(), 50);
    }
}

TEST(WorkerPool, TheLowestUnitsErrorAfterEveryUnitHasRun) {
    zn::WorkerPool pool;
    std::atomic<int> ran{0};
    try {
        pool.run(200, 4, [&](int, std::int64_t u) {
            ++ran;
            if (u == 150) throw std::runtime_error("unit 150");
            if (u == 70) throw std::invalid_argument("unit 70");
        });
        FAIL() << "no error";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "unit 70");
    }
    EXPECT_EQ(ran.load(), 200);
}

TEST(WorkerPool, LoopsStartedByManyThreadsAtOnceEachRunWhole) {
    zn::WorkerPool pool;
    std::vector<std::thread> callers;
    std::atomic<int> wrong{0};
    for (int c = 0; c < 6; ++c) {
        callers.emplace_back([&, c] {
            for (int repeat = 0; repeat < 20; ++repeat) {
                std::vector<std::int64_t> out(300 + c, -1);
                pool.run(static_cast<std::int64_t>(out.size()), 4,
                         [&](int, std::int64_t u) { out[static_cast<std::size_t>(u)] = u * u; });
                for (std::size_t u = 0; u < out.size(); ++u) {
                    if (out[u] != static_cast<std::int64_t>(u * u)) ++wrong;
                }
            }
        });
    }
    for (std::thread& t : callers) t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_LE(pool.worker_count(), 3u);
}

TEST(WorkerPool, ACancelledCheckStopsEveryParticipant) {
    zn::WorkerPool pool;
    for (const int threads : {1, 2, 8}) {
        CountingCheck check{3};
        std::atomic<int> ran{0};
        {
            const zn::CancellationScope scope(&CountingCheck::check, &check);
            // 4000 units of 1 ms: four seconds of work per thread if nothing stopped them.
            EXPECT_THROW(pool.run(4000, threads,
                                  [&](int, std::int64_t) {
                                      ++ran;
                                      busy_for(1ms);
                                  }),
                         zn::Cancelled);
        }
        // Units are handed out one at a time, so a participant that went on would take every one
        // left. Once the check has said stop, each ends the unit it is in (1 ms).
        EXPECT_LT(ran.load(), 4000);
        EXPECT_LT(std::chrono::steady_clock::now() - check.stopped, 1s) << threads;
        EXPECT_GE(check.runs.load(), 3);
    }
    // The pool works afterwards, and without a check nothing is cancelled.
    std::atomic<int> ran{0};
    pool.run(100, 8, [&](int, std::int64_t) { ++ran; });
    EXPECT_EQ(ran.load(), 100);
}

TEST(WorkerPool, TheCallerChecksWhileItWaitsForItsWorkers) {
    // One long unit on a worker, the caller done with its own: the caller's check still runs.
    zn::WorkerPool pool;
    CountingCheck check{2};
    std::atomic<bool> worker_in{false};
    const zn::CancellationScope scope(&CountingCheck::check, &check);
    EXPECT_THROW(pool.run(2, 2,
                          [&](int slot, std::int64_t) {
                              if (slot != 0) {
                                  worker_in = true;
                                  while (check.runs.load() < 2) std::this_thread::sleep_for(1ms);
                              } else {
                                  while (!worker_in.load()) std::this_thread::sleep_for(100us);
                              }
                          }),
                 zn::Cancelled);
}

TEST(Cancellation, TheCheckRunsAboutOncePerPeriodWhateverTheStepCost) {
    // 300 ms of steps of each cost on a clock that the steps move. The stride adapts, and the
    // check runs once per period of 10 ms, late by no more than the interval between two clock
    // reads (a step, or a tenth of a millisecond).
    const FakePollClock clock;
    for (const std::chrono::nanoseconds step : {10ns, 5000ns, 3000000ns}) {
        CountingCheck check{1 << 30};
        const zn::CancellationScope scope(&CountingCheck::check, &check);
        for (auto done = 0ns; done < 300ms; done += step) {
            zn::poll_cancellation();
            clock.advance(step);
        }
        EXPECT_GE(check.runs.load(),
                  300ms / (10ms + std::max<std::chrono::nanoseconds>(step, 100us)))
            << step.count();
        EXPECT_LE(check.runs.load(), 30) << step.count();
    }
    // Without a check, a poll does nothing.
    for (int k = 0; k < 1000; ++k) zn::poll_cancellation();
}

TEST(Cancellation, StepsThatSlowDownWithinALoopAreCheckedSoon) {
    // Steps that slow a thousandfold, then from a bare poll (nanoseconds) to 100 us, on the steady
    // clock: the check, set to stop once the slow steps begin, ends the loop after at most
    // `most` slow steps, however the thread is scheduled (a descheduled step only lengthens the
    // intervals that the stride is fitted to).
    struct Case {
        std::chrono::microseconds fast;  // zero: a bare poll
        int fast_steps;
        std::chrono::microseconds slow;
        int most;  // twice 50 us of fast steps, or 1024 polls; and a period of slow steps
    };
    for (const Case c :
         {Case{1us, 30000, 1000us, 2 * 50 + 10 + 2}, Case{0us, 1 << 24, 100us, 1024 + 100 + 2}}) {
        bool slow = false;
        const auto stop_when_slow = [](void* flag) { return *static_cast<bool*>(flag); };
        const zn::CancellationScope scope(stop_when_slow, &slow);
        for (int k = 0; k < c.fast_steps; ++k) {
            zn::poll_cancellation();
            if (c.fast.count() > 0) busy_for(c.fast);
        }
        slow = true;
        int slow_steps = 0;
        const auto start = std::chrono::steady_clock::now();
        try {
            for (;;) {
                busy_for(c.slow);
                ++slow_steps;
                zn::poll_cancellation();
            }
        } catch (const zn::Cancelled&) {
        }
        const std::chrono::duration<double, std::milli> waited = std::chrono::steady_clock::now() -
                                                                 start;
        EXPECT_LE(slow_steps, c.most) << c.slow.count();
        std::printf("steps of %lld us after %d of %lld us: cancelled after %d steps, %.1f ms\n",
                    static_cast<long long>(c.slow.count()), c.fast_steps,
                    static_cast<long long>(c.fast.count()), slow_steps, waited.count());
    }
}

TEST(Cancellation, EveryLongLoopEndsWithCancelledAndANeverStoppingCheckChangesNoBit) {
    const auto scan = [](double t) { return std::sin(t * 1e-3) + 2.0; };  // no root
    const auto wave = [](double t) { return std::sin(t * 0.37); };
    std::vector<double> x, y, z;
    for (int k = 0; k < 200000; ++k) {
        x.push_back(1000.0 + 1e-3 * (k % 997));
        y.push_back(1000.0 - 1e-3 * (k % 991));
        z.push_back(1700.0 + 1e-3 * (k % 983));
    }
    const zn::lola::LolaPointCloud cloud(x, y, z);
    std::vector<zn::lola::Point2D> points;
    for (std::size_t k = 0; k < x.size(); ++k) {
        points.push_back({x[k] + 1e-9 * static_cast<double>(k), y[k]});
    }
    const double s = std::sqrt(0.5);
    const zn::Vec3 observer{0.0, 0.0, 1.0};
    const zn::Vec3 east{s, -s, 0.0};
    const zn::Vec3 north{s, s, 0.0};
    std::vector<double> epochs;
    std::vector<zn::ShadowRow> rows;
    for (int k = 0; k < 300000; ++k) {
        epochs.push_back(k);
        rows.push_back({0.0, 0.0, 0.0, 0.0, 0.0, 1.0, 3000.0 + (k % 7), 0.01});
    }
    const zn::PenumbralClearanceScanner scanner(epochs, rows);
    std::vector<std::vector<double>> sources(160, std::vector<double>(80));
    for (std::size_t i = 0; i < sources.size(); ++i) {
        for (std::size_t k = 0; k < sources[i].size(); ++k) {
            sources[i][k] = std::fmod(7.1 * i + 3.3 * k, 360.0);
        }
    }
    std::vector<std::int32_t> harmonics;
    std::vector<zn::HarmonicComponent> intensity;
    for (int h = 1; h <= 24; ++h) {
        harmonics.push_back(h);
        intensity.push_back({h, 1.0, 0.0});
    }
    std::vector<std::function<std::vector<double>()>> loops = {
        [&] { return zn::find_roots(scan, 0.0, 1e9, 1.0); },
        [&] { return zn::find_extrema(scan, 0.0, 1e9, 1.0); },
        [&] {
            const auto r =
                cloud.project_max_radius_per_pa_bin(observer, east, north, 0.0, 360.0, 0.01);
            return r.radii_km;
        },
        [&] {
            std::vector<double> out;
            for (int k = 0; k < 20; ++k) {
                out.push_back(scanner.scan({0.0, 0.0, 6378.0}, 0.5, rows[0]).sampled_maximum);
            }
            return out;
        },
        [&] {
            return zn::harmogram_trace_batch_core(sources, {}, true, false, false, false, 0.0,
                                                  harmonics, intensity)
                .total_strengths;
        },
        // The scanner's checks of its rows.
        [&] { return std::vector<double>(zn::PenumbralClearanceScanner(epochs, rows).size()); },
        // The cloud's filters, conversion and projection, and the hull.
        [&] { return cloud.filter_by_visibility(observer).get_x(); },
        [&] { return cloud.filter_by_position_angle(east, north, 90.0, 170.0).get_y(); },
        [&] { return cloud.filter_by_radius(east, north, 10.0).get_z(); },
        [&] { return cloud.filter_combined(observer, east, north, 90.0, 170.0, 10.0).get_x(); },
        [&] { return cloud.to_spherical().lat_deg; },
        [&] { return cloud.project_to_sky_plane(observer, east, north, 384400.0).radius_km; },
        [&] {
            std::vector<double> out;
            for (const zn::lola::Point2D& p : zn::lola::convex_hull_2d(points)) {
                out.push_back(p.x);
                out.push_back(p.y);
            }
            return out;
        },
    };
    constexpr std::size_t FIRST_LUNAR_LIMB_LOOP = 6;
    for (std::size_t k = 0; k < loops.size(); ++k) {
        CountingCheck stop{1};
        {
            const zn::CancellationScope scope(&CountingCheck::check, &stop);
            // Past the first period: the loop's first poll runs the check.
            std::this_thread::sleep_for(12ms);
            EXPECT_THROW(loops[k](), zn::Cancelled) << k;
        }
        // Timed from the check's stop, which the loop answers at once.
        EXPECT_LT(std::chrono::steady_clock::now() - stop.stopped, 500ms) << k;
        EXPECT_EQ(stop.runs.load(), 1) << k;
    }
    // The finite loops give the same bits under a check that never stops them.
    const auto roots = [&] { return zn::find_roots(wave, 0.0, 2e5, 0.5); };
    const auto extrema = [&] { return zn::find_extrema(wave, 0.0, 2e5, 0.5); };
    std::vector<std::function<std::vector<double>()>> finite = {roots, extrema, loops[2], loops[3],
                                                                loops[4]};
    finite.insert(finite.end(), loops.begin() + FIRST_LUNAR_LIMB_LOOP, loops.end());
    for (const auto& loop : finite) {
        const std::vector<double> plain = loop();
        CountingCheck never{1 << 30};
        const zn::CancellationScope scope(&CountingCheck::check, &never);
        EXPECT_TRUE(same_bits(loop(), plain));
    }
}

TEST(Cancellation, EachInstalledCheckStartsItsOwnCount) {
    // A thread that polled without a check has counted far down its no-check count; a check
    // installed afterwards must still run one period after it was installed.
    const FakePollClock clock;
    for (int k = 0; k < 1000000; ++k) zn::poll_cancellation();
    CountingCheck outer{1 << 30};
    const zn::CancellationScope outer_scope(&CountingCheck::check, &outer);
    clock.advance(12ms);
    zn::poll_cancellation();
    EXPECT_EQ(outer.runs.load(), 1);
    {
        // An inner check, polled long enough for its count to grow (30 ms of 100 ns steps), is
        // replaced by the outer one when it ends: the outer check runs one period after that, at
        // the next poll.
        CountingCheck inner{1 << 30};
        const zn::CancellationScope inner_scope(&CountingCheck::check, &inner);
        for (int k = 0; k < 300000; ++k) {
            zn::poll_cancellation();
            clock.advance(100ns);
        }
        EXPECT_GE(inner.runs.load(), 2);
    }
    const int before = outer.runs.load();
    clock.advance(12ms);
    zn::poll_cancellation();
    EXPECT_EQ(outer.runs.load(), before + 1);
}

TEST(Cancellation, AnotherThreadsCheckIsNeverRunHere) {
    // The count and the check are per thread: a worker's polls never run the caller's check.
    CountingCheck check{1};
    const zn::CancellationScope scope(&CountingCheck::check, &check);
    std::this_thread::sleep_for(12ms);
    std::thread([] {
        for (int k = 0; k < 1000000; ++k) zn::poll_cancellation();
    }).join();
    EXPECT_EQ(check.runs.load(), 0);
    EXPECT_THROW(zn::poll_cancellation(), zn::Cancelled);
    EXPECT_EQ(check.runs.load(), 1);
}

TEST(Cancellation, ABlockPolledLoopVisitsEveryIndexInOrderAndStopsOnTheCheck) {
    for (const std::size_t n : {std::size_t{0}, std::size_t{1}, zn::CANCELLATION_POLL_BLOCK,
                                3 * zn::CANCELLATION_POLL_BLOCK + 7}) {
        std::vector<std::size_t> seen;
        zn::for_each_index_polled(n, [&](std::size_t i) { seen.push_back(i); });
        ASSERT_EQ(seen.size(), n);
        for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(seen[i], i);
    }
    CountingCheck stop{1};
    const zn::CancellationScope scope(&CountingCheck::check, &stop);
    std::this_thread::sleep_for(12ms);
    std::size_t visited = 0;
    // 2^40 steps if nothing stopped it; the first block's poll runs the check.
    EXPECT_THROW(zn::for_each_index_polled(std::size_t{1} << 40, [&](std::size_t) { ++visited; }),
                 zn::Cancelled);
    EXPECT_EQ(visited, 0u);
    EXPECT_EQ(stop.runs.load(), 1);
}
