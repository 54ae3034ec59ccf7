// Objects shared between threads: one SPK handle loading on eight threads while a ninth closes it,
// and serving batches on eight threads through a cache smaller than the kernel; the nutation series
// re-registered while four threads compute; one planetary evaluator used by eight threads at
// once; and the worker pool's loops following each other closely, stopped from their workers'
// polls, and idle. Each case checks the values as well; run under ThreadSanitizer (./dev test
// --sanitize=thread) they also check the synchronisation itself.

#include <gtest/gtest.h>

#include <time.h>
#include <unistd.h>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "zuvra/native/cancellation.hpp"
#include "zuvra/native/nutation.hpp"
#include "zuvra/native/parallel_rows.hpp"
#include "zuvra/native/planetary.hpp"
#include "zuvra/native/spk.hpp"

namespace zn = zuvra::native;
using namespace std::chrono_literals;

namespace {

constexpr double DAY = 86400.0;
constexpr double J2000 = 2451545.0;

// A segment in uniform motion about its centre: position p + v (t - J2000), km and km/s.
struct UniformSegment {
    std::int32_t target;
    std::int32_t center;
    zn::Vec3 p;
    zn::Vec3 v;

    zn::Vec3 position(double jd) const { return p + v * ((jd - J2000) * DAY); }
};

void put_u32(std::string& out, std::size_t offset, std::uint32_t value) {
    for (int b = 0; b < 4; ++b) {
        out[offset + b] = static_cast<char>((value >> (8 * b)) & 0xff);
    }
}

void put_double(std::string& out, std::size_t offset, double value) {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    for (int b = 0; b < 8; ++b) {
        out[offset + b] = static_cast<char>((bits >> (8 * b)) & 0xff);
    }
}

// A little-endian DAF/SPK file of type-2 segments, one summary record: each segment is one
// record over J2000 +- 100 days with the coefficients (p, v * radius) per component.
std::string spk_file(const std::vector<UniformSegment>& segments) {
    constexpr std::size_t record = zn::DAF_RECORD_BYTES;
    constexpr double radius = 100.0 * DAY;
    constexpr std::size_t words_per_segment = 8 + 4;
    const std::size_t first_word = 3 * record / 8 + 1;
    std::string out(3 * record + 8 * words_per_segment * segments.size(), '\0');
    out.replace(0, 8, "DAF/SPK ");
    put_u32(out, 8, 2);
    put_u32(out, 12, 6);
    put_u32(out, 76, 2);
    put_u32(out, 80, 2);
    put_u32(out, 84, static_cast<std::uint32_t>(first_word + words_per_segment * segments.size()));
    out.replace(88, 8, "LTL-IEEE");
    put_double(out, record + 16, static_cast<double>(segments.size()));
    out.replace(2 * record, record, std::string(record, ' '));
    for (std::size_t k = 0; k < segments.size(); ++k) {
        const UniformSegment& s = segments[k];
        const std::size_t start_i = first_word + k * words_per_segment;
        const std::size_t summary = record + 24 + 40 * k;
        put_double(out, summary, -radius);
        put_double(out, summary + 8, radius);
        const std::uint32_t ints[6] = {static_cast<std::uint32_t>(s.target),
                                       static_cast<std::uint32_t>(s.center),
                                       1,
                                       2,
                                       static_cast<std::uint32_t>(start_i),
                                       static_cast<std::uint32_t>(start_i + words_per_segment - 1)};
        for (int i = 0; i < 6; ++i) {
            put_u32(out, summary + 16 + 4 * i, ints[i]);
        }
        const double words[words_per_segment] = {0.0,     radius,         s.p.x, s.v.x * radius,
                                                 s.p.y,   s.v.y * radius, s.p.z, s.v.z * radius,
                                                 -radius, 2.0 * radius,   8.0,   1.0};
        for (std::size_t w = 0; w < words_per_segment; ++w) {
            put_double(out, (start_i - 1 + w) * 8, words[w]);
        }
    }
    return out;
}

// Written once per test process (ctest runs each test in its own, several at once).
std::string write_kernel(const std::string& name, const std::vector<UniformSegment>& segments) {
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       (name + "_" + std::to_string(::getpid()) + ".bsp");
    const std::string bytes = spk_file(segments);
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path.string();
}

zn::SegmentSpec spec_of(const zn::DafSummary& s) { return {s.start_i, s.end_i, s.data_type}; }

// CPU time of the whole process, every thread included.
std::chrono::nanoseconds process_cpu_time() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

template <class Body>
void run_threads(int count, Body body) {
    std::vector<std::thread> threads;
    for (int t = 0; t < count; ++t) {
        threads.emplace_back(body, t);
    }
    for (auto& thread : threads) {
        thread.join();
    }
}

}  // namespace

TEST(SpkKernelHandleThreads, EightLoadersWhileOneCloses) {
    std::vector<UniformSegment> segments;
    for (int k = 0; k < 12; ++k) {
        segments.push_back({k + 1, 0, {1e6 * (k + 1), -2e5 * k, 3e4}, {0.5 * k, 1.0, -0.25}});
    }
    // A limit below the segment count: loads keep evicting and reading the shared stream.
    const auto handle = zn::open_spk_kernel(write_kernel("zuvra_threads_close", segments), 4);
    const std::vector<zn::DafSummary>& summaries = handle->catalog().summaries;
    ASSERT_EQ(summaries.size(), segments.size());

    // Each loader runs until it has met the closed handle, and at least this long.
    constexpr int kIterations = 1500;
    std::atomic<int> loads{0};
    std::atomic<int> wrong{0};
    std::atomic<int> threads_that_saw_close{0};
    std::vector<std::shared_ptr<zn::SpkSegmentEvaluator>> kept(8);
    std::thread closer([&] {
        while (loads.load() < 2000) {
            std::this_thread::yield();
        }
        handle->close();
    });
    run_threads(8, [&](int t) {
        bool saw_close = false;
        for (int i = 0; i < kIterations || !saw_close; ++i) {
            const std::size_t k = static_cast<std::size_t>(i * 7 + t) % segments.size();
            try {
                const auto evaluator = handle->load_segment_evaluator(
                    summaries[k].start_i, summaries[k].end_i, summaries[k].data_type);
                ++loads;
                const double jd = J2000 + 0.01 * (i % 100);
                const zn::Vec3 got = evaluator->position(jd, 0.0);
                const zn::Vec3 want = segments[k].position(jd);
                if (saw_close || std::abs(got.x - want.x) > 1e-6 ||
                    std::abs(got.y - want.y) > 1e-6 || std::abs(got.z - want.z) > 1e-6) {
                    ++wrong;
                }
                kept[t] = evaluator;
            } catch (const std::runtime_error& e) {
                if (std::string(e.what()) != "native SPK kernel handle is closed") {
                    ++wrong;
                }
                saw_close = true;
                ++loads;
            }
        }
        threads_that_saw_close += saw_close ? 1 : 0;
    });
    closer.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(threads_that_saw_close.load(), 8);
    EXPECT_EQ(handle->segment_cache_size(), 0u);
    // Evaluators handed out before the close keep their data.
    for (const auto& evaluator : kept) {
        if (evaluator) {
            EXPECT_TRUE(std::isfinite(evaluator->position(J2000, 0.0).x));
        }
    }
}

TEST(SpkKernelHandleThreads, EightBatchesThroughOneEvictingCache) {
    std::vector<UniformSegment> segments;
    for (int k = 0; k < 12; ++k) {
        segments.push_back({k + 1, 0, {-3e5 * k, 1e6 * (k + 1), 2e4}, {1.0, -0.5 * k, 0.125}});
    }
    const auto handle = zn::open_spk_kernel(write_kernel("zuvra_threads_batch", segments), 4);
    std::vector<zn::SegmentSpec> specs;
    std::vector<zn::SegmentRequest> requests;
    for (int i = 0; i < 36; ++i) {
        const auto& summary = handle->catalog().summaries[static_cast<std::size_t>(i * 5) % 12];
        specs.push_back(spec_of(summary));
        requests.push_back({spec_of(summary), J2000 + 0.25 * i, 0.125});
    }
    // What one thread alone computes; every thread must get the same bits.
    const double jd = J2000 + 3.0;
    const std::vector<zn::PositionVelocity> states =
        handle->batch_position_and_velocity(specs, jd, 0.5);
    const std::vector<zn::Vec3> positions = handle->batch_positions(requests);
    for (std::size_t i = 0; i < specs.size(); ++i) {
        const UniformSegment& s = segments[static_cast<std::size_t>(i * 5) % 12];
        const zn::Vec3 want = s.position(jd + 0.5);
        EXPECT_NEAR(states[i].position.x, want.x, 1e-6);
        EXPECT_NEAR(states[i].position.y, want.y, 1e-6);
        EXPECT_NEAR(states[i].velocity.y, s.v.y * DAY, 1e-6);
        const zn::Vec3 at = s.position(requests[i].jd + requests[i].jd2);
        EXPECT_NEAR(positions[i].x, at.x, 1e-6);
        EXPECT_NEAR(positions[i].z, at.z, 1e-6);
    }
    const auto same = [](const zn::Vec3& a, const zn::Vec3& b) {
        return std::bit_cast<std::uint64_t>(a.x) == std::bit_cast<std::uint64_t>(b.x) &&
               std::bit_cast<std::uint64_t>(a.y) == std::bit_cast<std::uint64_t>(b.y) &&
               std::bit_cast<std::uint64_t>(a.z) == std::bit_cast<std::uint64_t>(b.z);
    };
    std::atomic<int> wrong{0};
    run_threads(8, [&](int t) {
        for (int round = 0; round < 40; ++round) {
            if (t % 2 == 0) {
                const auto got = handle->batch_position_and_velocity(specs, jd, 0.5);
                for (std::size_t i = 0; i < got.size(); ++i) {
                    if (!same(got[i].position, states[i].position) ||
                        !same(got[i].velocity, states[i].velocity)) {
                        ++wrong;
                    }
                }
            } else {
                const auto got = handle->batch_positions(requests);
                for (std::size_t i = 0; i < got.size(); ++i) {
                    if (!same(got[i], positions[i])) {
                        ++wrong;
                    }
                }
            }
        }
    });
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_LE(handle->segment_cache_size(), 4u);
    // The first failing request stops the batch: the epoch outside coverage is the third.
    std::vector<zn::SegmentRequest> bad(requests.begin(), requests.begin() + 3);
    bad[2].jd = J2000 + 500.0;
    EXPECT_THROW(handle->batch_positions(bad), std::invalid_argument);
    handle->close();
    EXPECT_THROW(handle->batch_position_and_velocity(specs, jd, 0.0), std::runtime_error);
}

namespace {

zn::NutationTerm omega_term(double sin_coefficient, double cos_coefficient) {
    zn::NutationTerm t;
    t.sin_coefficient = sin_coefficient;
    t.cos_coefficient = cos_coefficient;
    t.multipliers[4] = 1;
    t.argument_count = 5;
    return t;
}

void register_series(double scale) {
    zn::set_nutation_2000a_tables({omega_term(scale, 0.0)}, {omega_term(0.0, scale)}, 1, 1);
}

}  // namespace

TEST(NutationRegistryThreads, FourReadersWhileTheTablesAreRegistered) {
    constexpr int kEpochs = 24;
    auto epoch = [](int i) { return 2451545.0 + 37.25 * i; };
    std::vector<zn::NutationAngles> first(kEpochs);
    std::vector<zn::NutationAngles> second(kEpochs);
    register_series(2e6);
    for (int i = 0; i < kEpochs; ++i) {
        second[i] = zn::nutation_2000r06(epoch(i));
    }
    register_series(1e6);
    for (int i = 0; i < kEpochs; ++i) {
        first[i] = zn::nutation_2000r06(epoch(i));
        ASSERT_NE(first[i], second[i]);
    }

    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::thread writer([&] {
        for (int r = 0; r < 400; ++r) {
            register_series(r % 2 == 0 ? 2e6 : 1e6);
        }
        done = true;
    });
    run_threads(4, [&](int t) {
        // Every reader keeps going until the writer has finished, and a while after.
        for (int i = 0; !done.load() || i < 2000; ++i) {
            const int k = (i * 5 + t) % kEpochs;
            const zn::NutationAngles got = zn::nutation_2000r06(epoch(k));
            if (got != first[k] && got != second[k]) {
                ++wrong;
            }
        }
    });
    writer.join();
    EXPECT_EQ(wrong.load(), 0);
    // The last registration (1e6) is what every thread computes now.
    run_threads(4, [&](int t) {
        for (int k = t; k < kEpochs; k += 4) {
            if (zn::nutation_2000r06(epoch(k)) != first[k]) {
                ++wrong;
            }
        }
    });
    EXPECT_EQ(wrong.load(), 0);
}

namespace {

// The segments of a DE-like kernel, by (target, centre), in uniform motion at planetary distances
// (not a real ephemeris: the evaluator's arithmetic, not its astronomy, is under test here).
std::vector<UniformSegment> solar_system_segments() {
    std::vector<UniformSegment> out;
    const std::pair<int, int> barycentres[] = {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0},
                                               {6, 0}, {7, 0}, {8, 0}, {9, 0}};
    for (const auto& [target, center] : barycentres) {
        const double r = 5e7 * target * target;
        const double a = 0.7 * target;
        out.push_back({target,
                       center,
                       {r * std::cos(a), r * std::sin(a), 1e5 * target},
                       {-30.0 / target * std::sin(a), 30.0 / target * std::cos(a), 0.1}});
    }
    out.push_back({10, 0, {4e5, -3e5, 1e4}, {0.01, 0.012, 0.0}});
    out.push_back({301, 3, {3.8e5, 2e4, 3e4}, {-0.05, 1.0, 0.08}});
    out.push_back({399, 3, {-4.7e3, -2e2, -3e2}, {0.0006, -0.012, -0.001}});
    out.push_back({199, 1, {0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}});
    out.push_back({299, 2, {0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}});
    out.push_back({499, 4, {0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}});
    return out;
}

struct PlanetaryRoutes {
    std::vector<zn::SegmentSpec> publics;
    zn::BodyRoutes bodies;
};

PlanetaryRoutes planetary_routes(const zn::DafCatalog& catalog) {
    auto spec = [&](int target, int center) {
        for (const zn::DafSummary& s : catalog.summaries) {
            if (s.target == target && s.center == center) {
                return spec_of(s);
            }
        }
        throw std::logic_error("segment missing from the test kernel");
    };
    PlanetaryRoutes routes;
    const std::pair<int, int> publics[] = {{10, 0},  {3, 0}, {399, 3}, {301, 3}, {1, 0},
                                           {199, 1}, {2, 0}, {299, 2}, {4, 0},   {5, 0},
                                           {6, 0},   {7, 0}, {8, 0},   {9, 0}};
    for (const auto& [target, center] : publics) {
        routes.publics.push_back(spec(target, center));
    }
    routes.bodies.add("Sun", {spec(10, 0)});
    routes.bodies.add("Moon", {spec(3, 0), spec(301, 3)});
    routes.bodies.add("Mercury", {spec(1, 0), spec(199, 1)});
    routes.bodies.add("Venus", {spec(2, 0), spec(299, 2)});
    routes.bodies.add("Mars", {spec(4, 0), spec(499, 4)});
    const char* outer[] = {"Jupiter", "Saturn", "Uranus", "Neptune", "Pluto"};
    for (int k = 0; k < 5; ++k) {
        routes.bodies.add(outer[k], {spec(5 + k, 0)});
    }
    return routes;
}

bool same_places(const std::vector<zn::PlanetaryApparentPosition>& a,
                 const std::vector<zn::PlanetaryApparentPosition>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].name != b[i].name || a[i].lon_deg != b[i].lon_deg ||
            a[i].lat_deg != b[i].lat_deg || a[i].dist_km != b[i].dist_km ||
            a[i].lon_speed_deg_per_day != b[i].lon_speed_deg_per_day ||
            a[i].retrograde != b[i].retrograde) {
            return false;
        }
    }
    return true;
}

}  // namespace

TEST(PlanetaryEvaluatorThreads, OneEvaluatorSharedByEightThreads) {
    const std::string path = write_kernel("zuvra_threads_planetary", solar_system_segments());
    const std::vector<std::string> bodies = {"Sun",     "Moon",   "Mercury", "Venus",   "Mars",
                                             "Jupiter", "Saturn", "Uranus",  "Neptune", "Pluto"};
    const zn::Mat3 rotation = zn::Mat3::rot_x(0.4);
    constexpr int kEpochs = 16;
    auto epoch = [](int i) { return J2000 - 40.0 + 5.125 * i; };

    // The reference: a separate handle and evaluator on one thread.
    std::vector<std::vector<zn::PlanetaryApparentPosition>> expected;
    {
        const auto handle = zn::open_spk_kernel(path, 16);
        const PlanetaryRoutes routes = planetary_routes(handle->catalog());
        zn::NativePlanetaryEvaluator evaluator(handle);
        for (int i = 0; i < kEpochs; ++i) {
            expected.push_back(evaluator.evaluate_all_planets_apparent_geocentric_ecliptic(
                bodies, routes.publics, routes.bodies, epoch(i), 23.44, rotation));
        }
    }

    // A cache limit of 2 makes the threads' first calls race to fill the memo through evictions.
    const auto handle = zn::open_spk_kernel(path, 2);
    const PlanetaryRoutes routes = planetary_routes(handle->catalog());
    auto shared = std::make_shared<zn::NativePlanetaryEvaluator>(handle);
    std::atomic<int> wrong{0};
    run_threads(8, [&](int t) {
        for (int round = 0; round < 6; ++round) {
            for (int j = 0; j < kEpochs; ++j) {
                const int i = (j * 3 + t + round) % kEpochs;
                const auto got = shared->evaluate_all_planets_apparent_geocentric_ecliptic(
                    bodies, routes.publics, routes.bodies, epoch(i), 23.44, rotation);
                if (!same_places(got, expected[i])) {
                    ++wrong;
                }
            }
        }
    });
    EXPECT_EQ(wrong.load(), 0);
}

TEST(WorkerPoolThreads, LoopsInARowOnSpinningWorkersEachRunWhole) {
    // Loops far shorter than a wake-up, one after another, so that workers still spinning after
    // one loop join the next: every unit of each runs once, whoever runs it.
    zn::WorkerPool pool;
    std::vector<std::int64_t> out(64);
    for (int loop = 0; loop < 2000; ++loop) {
        pool.run(static_cast<std::int64_t>(out.size()), 8,
                 [&](int, std::int64_t u) { out[static_cast<std::size_t>(u)] = u + loop; });
        for (std::size_t u = 0; u < out.size(); ++u) {
            ASSERT_EQ(out[u], static_cast<std::int64_t>(u) + loop) << loop;
        }
    }
}

TEST(WorkerPoolThreads, AWorkersPollsStopItsUnitWhenTheLoopIsCancelled) {
    // Every unit polls for up to 20 s; the caller's check stops at its first run, and each
    // worker's polls then see the loop stopped and leave their units.
    zn::WorkerPool pool;
    struct StopAtOnce {
        static bool check(void*) { return true; }
    };
    std::atomic<int> units_begun{0};
    const auto start = std::chrono::steady_clock::now();
    {
        const zn::CancellationScope scope(&StopAtOnce::check, nullptr);
        EXPECT_THROW(pool.run(8, 8,
                              [&](int, std::int64_t) {
                                  ++units_begun;
                                  const auto end = std::chrono::steady_clock::now() + 20s;
                                  while (std::chrono::steady_clock::now() < end) {
                                      zn::poll_cancellation();
                                  }
                              }),
                     zn::Cancelled);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_GE(units_begun.load(), 1);
}

TEST(WorkerPoolThreads, LoopsFarApartWakeFewWorkersAndSpinLittle) {
    // Loops of eight units of a few nanoseconds, 2 ms apart, as an 8-point matrix handed to eight
    // threads: the caller wakes one sleeping worker, only a worker that joined while units were
    // left wakes more (two), and a worker spins only after a loop it joined or a wake-up, never
    // while idle otherwise. Counted, so that a slow or busy machine (on which woken workers may
    // come in time for units) cannot break it; the CPU time is printed beside.
    zn::WorkerPool pool;
    std::vector<std::int64_t> out(8);
    const auto fill = [&](int, std::int64_t u) { out[static_cast<std::size_t>(u)] = u; };
    pool.run(8, 8, fill);  // starts the workers
    std::this_thread::sleep_for(10ms);
    constexpr int kLoops = 200;
    const zn::WorkerPool::Counts before = pool.counts();
    const auto cpu_before = process_cpu_time();
    for (int loop = 0; loop < kLoops; ++loop) {
        pool.run(8, 8, fill);
        std::this_thread::sleep_for(2ms);
    }
    const auto cpu = process_cpu_time() - cpu_before;
    const zn::WorkerPool::Counts after = pool.counts();
    const std::uint64_t loops = after.loops_posted - before.loops_posted;
    const std::uint64_t wakes = after.wakes - before.wakes;
    const std::uint64_t joins = after.joins - before.joins;
    const std::uint64_t spins = after.spins - before.spins;
    std::printf("%d loops 2 ms apart: %llu wakes, %llu joins, %llu spins, CPU per loop %.1f us\n",
                kLoops, static_cast<unsigned long long>(wakes),
                static_cast<unsigned long long>(joins), static_cast<unsigned long long>(spins),
                std::chrono::duration<double, std::micro>(cpu).count() / kLoops);
    EXPECT_EQ(loops, static_cast<std::uint64_t>(kLoops));
    EXPECT_LE(wakes, loops + 2 * joins);
    EXPECT_LE(spins, wakes + joins);
    for (std::size_t u = 0; u < out.size(); ++u) EXPECT_EQ(out[u], static_cast<std::int64_t>(u));
}

TEST(WorkerPoolThreads, IdleWorkersSleep) {
    // Workers spin for a moment after a loop, then sleep: a quarter of a second later an idle
    // pool of seven workers has used next to no CPU time.
    zn::WorkerPool pool;
    std::atomic<int> ran{0};
    pool.run(700, 8, [&](int, std::int64_t) { ++ran; });
    ASSERT_EQ(ran.load(), 700);
    std::this_thread::sleep_for(100ms);
    const auto before = process_cpu_time();
    std::this_thread::sleep_for(250ms);
    EXPECT_LT(process_cpu_time() - before, 25ms);
    // Woken from their sleep, they take part again.
    pool.run(700, 8, [&](int, std::int64_t) { ++ran; });
    EXPECT_EQ(ran.load(), 1400);
}
