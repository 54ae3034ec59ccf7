#include <fcntl.h>
#include <omp.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "zuvra/native/number_text.hpp"
#include "zuvra/native/parallel_rows.hpp"

namespace zuvra::native {

// One call of run: its units, the participants it still wants, and what they left behind.
// next_slot is guarded by the pool's mutex; a worker joins (inside + 1) with the mutex held and
// leaves (inside - 1) with it held, so a caller that sleeps on left_ misses no departure.
struct WorkerPool::Loop {
    UnitTask task;
    std::int64_t units;
    int slots;                   // participants wanted, the calling thread included
    int next_slot = 1;           // the next worker's slot (mutex)
    std::atomic<int> inside{0};  // workers taking part now
    std::atomic<std::int64_t> next_unit{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> cancelled{false};
    std::mutex error_mutex;
    std::int64_t error_unit = std::numeric_limits<std::int64_t>::max();
    std::exception_ptr error;

    Loop(UnitTask t, std::int64_t n, int s) : task(t), units(n), slots(s) {}

    void cancel() {
        cancelled.store(true, std::memory_order_relaxed);
        stop.store(true, std::memory_order_relaxed);
    }

    // The check a worker's polls run while it takes part: the loop has been stopped.
    static bool stopped(void* self) {
        return static_cast<const Loop*>(self)->stop.load(std::memory_order_relaxed);
    }
};

namespace {

using Clock = std::chrono::steady_clock;

// How long the calling thread waits for its workers between two cancellation checks.
constexpr auto WAIT_SLICE = std::chrono::milliseconds(CANCELLATION_CHECK_PERIOD_MS);

// How long an idle worker (or a caller whose workers are still busy) spins before it sleeps: about
// what a sleep and the wake-up after it cost, so that spinning never costs more than twice what
// sleeping at once would have (the ski-rental bound of spin-then-block waiting). It bridges the
// gaps between the loops of one call (microseconds) but not those between calls made from Python,
// where building a result or the caller's own work takes longer: there the spin would only burn
// CPU time.
constexpr auto IDLE_SPIN = std::chrono::microseconds(50);

// Sleeping workers a participant wakes when it joins a loop with units left: the caller wakes one,
// and each worker that joins wakes two more, so a loop of a few short units (over before a woken
// worker comes) costs one wake-up while a long loop has all the workers within three.
constexpr int CALLER_WAKES = 1;
constexpr int WORKER_WAKES = 2;

// How often the load of the machine is sampled for the spin's decision.
constexpr auto LOAD_SAMPLE_PERIOD = std::chrono::milliseconds(20);

// Polls between two reads of the clock while spinning.
constexpr int SPINS_PER_CLOCK_READ = 64;

void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Spins until ready() or `budget` has passed; returns ready().
template <class Ready>
bool spin_until(Clock::duration budget, const Ready& ready) {
    const Clock::time_point end = Clock::now() + budget;
    for (;;) {
        for (int k = 0; k < SPINS_PER_CLOCK_READ; ++k) {
            if (ready()) {
                return true;
            }
            cpu_relax();
        }
        if (Clock::now() >= end) {
            return ready();
        }
    }
}

// Threads of this process's pools that are awake: workers not asleep, and callers inside a loop
// of more than one participant.
std::atomic<int> awake_threads{0};

// Marks the calling thread awake while alive.
class AwakeMark {
public:
    AwakeMark() { awake_threads.fetch_add(1, std::memory_order_relaxed); }
    ~AwakeMark() { awake_threads.fetch_sub(1, std::memory_order_relaxed); }
    AwakeMark(const AwakeMark&) = delete;
    AwakeMark& operator=(const AwakeMark&) = delete;
};

// The CPUs this process may run on (its affinity mask).
int usable_cpu_count() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        return std::max(1, CPU_COUNT(&set));
    }
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

// Threads runnable on the whole machine now (the first number of the fourth field of
// /proc/loadavg, "0.52 0.58 0.59 3/412 12345"), or -1 when it cannot be read.
int machine_runnable_threads() {
    const int fd = open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    char text[128];
    const ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    if (got <= 0) {
        return -1;
    }
    text[got] = '\0';
    const char* field = text;
    for (int k = 0; k < 3 && field != nullptr; ++k) {
        field = std::strchr(field, ' ');
        field = field == nullptr ? nullptr : field + 1;
    }
    if (field == nullptr) {
        return -1;
    }
    const std::string_view rest(field, static_cast<std::size_t>(text + got - field));
    const NumberPrefix<int> runnable = read_integer_prefix<int>(rest);
    const bool read = runnable.found == NumberFound::number && runnable.used < rest.size() &&
                      rest[runnable.used] == '/';
    return read ? runnable.value : -1;
}

// The CPUs free for the pools' threads as last sampled: those of the affinity mask, as many as the
// machine's runnable threads that are not the pools' awake ones (other processes, this process's
// other threads) leave free.
std::atomic<int> sampled_free_cpus{1};
std::atomic<Clock::rep> next_load_sample{0};

void sample_free_cpus() {
    const int usable = usable_cpu_count();
    const int runnable = machine_runnable_threads();
    const int others = std::max(0, runnable - awake_threads.load(std::memory_order_relaxed));
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    int free_cpus = usable;
    if (runnable >= 0 && online > 0) {
        free_cpus = std::min<long>(usable, std::max<long>(0, online - others));
    }
    sampled_free_cpus.store(free_cpus, std::memory_order_relaxed);
}

// How long a thread of the pools spins now: IDLE_SPIN while the pools' awake threads fit in the
// free CPUs (as sampled at most LOAD_SAMPLE_PERIOD ago), shortened in proportion when they
// outnumber them, and nothing when none is free. A spinning thread would otherwise take a CPU from
// a thread with work to do (several processes each with a pool, a process limited to fewer CPUs
// than its threads): libgomp likewise shortens its spin when its threads outnumber the available
// CPUs.
Clock::duration spin_budget() {
    const Clock::rep now = Clock::now().time_since_epoch().count();
    Clock::rep due = next_load_sample.load(std::memory_order_relaxed);
    if (now >= due &&
        next_load_sample.compare_exchange_strong(
            due, now + std::chrono::duration_cast<Clock::duration>(LOAD_SAMPLE_PERIOD).count(),
            std::memory_order_relaxed)) {
        sample_free_cpus();
    }
    const int awake = awake_threads.load(std::memory_order_relaxed);
    const int free_cpus = sampled_free_cpus.load(std::memory_order_relaxed);
    if (awake <= free_cpus) {
        return IDLE_SPIN;
    }
    return std::chrono::duration_cast<Clock::duration>(IDLE_SPIN) * free_cpus / awake;
}

// Attempts at the pool's mutex before a participant blocks on it.
constexpr int LOCK_SPINS = 4096;

// Takes the mutex of `lock`, spinning on try_lock for a moment before blocking: the pool's
// critical sections last a few instructions, and the workers that one posted loop releases all
// want the mutex at once; blocked, they would be woken one after another, microseconds apart.
// Fewer attempts, in proportion to the spin's budget, while the CPUs are taken: the holder may then
// be waiting for one.
void lock_soon(std::unique_lock<std::mutex>& lock) {
    const auto spins = static_cast<int>(LOCK_SPINS * spin_budget() / IDLE_SPIN);
    for (int k = 0; k < spins; ++k) {
        if (lock.try_lock()) {
            return;
        }
        cpu_relax();
    }
    lock.lock();
}

void* run_worker_body(void* body) {
    const std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(body));
    (*owned)();
    return nullptr;
}

WorkerPool* shared_pool = nullptr;
std::once_flag shared_pool_made;

// The workers of the parent are not in the child: the child gets a pool of its own (the parent's
// is left untouched, its mutex possibly held by a thread that does not exist here).
void renew_shared_pool_in_child() {
    awake_threads.store(0, std::memory_order_relaxed);
    next_load_sample.store(0, std::memory_order_relaxed);
    shared_pool = new WorkerPool();
}

}  // namespace

WorkerThread::WorkerThread(WorkerThread&& other) noexcept
    : thread_(other.thread_), joinable_(std::exchange(other.joinable_, false)) {}

WorkerThread& WorkerThread::operator=(WorkerThread&& other) noexcept {
    if (this != &other) {
        join();
        thread_ = other.thread_;
        joinable_ = std::exchange(other.joinable_, false);
    }
    return *this;
}

WorkerThread::~WorkerThread() { join(); }

void WorkerThread::join() {
    if (joinable_) {
        pthread_join(thread_, nullptr);
        joinable_ = false;
    }
}

WorkerThread start_worker_thread(std::function<void()> body) {
    auto owned = std::make_unique<std::function<void()>>(std::move(body));
    pthread_attr_t attributes;
    int status = pthread_attr_init(&attributes);
    if (status == 0) {
        status = pthread_attr_setstacksize(&attributes, WORKER_STACK_BYTES);
        pthread_t thread;
        if (status == 0) {
            status = pthread_create(&thread, &attributes, run_worker_body, owned.get());
        }
        pthread_attr_destroy(&attributes);
        if (status == 0) {
            owned.release();  // the thread owns its body now
            return WorkerThread(thread);
        }
    }
    throw std::system_error(status, std::generic_category(), "worker thread creation failed");
}

bool is_memory_exhaustion(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::bad_alloc&) {
        return true;
    } catch (...) {
        return false;
    }
}

WorkerPool::WorkerPool() : WorkerPool(start_worker_thread) {}

WorkerPool::WorkerPool(ThreadStarter starter) : starter_(std::move(starter)) {}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
        posted_.fetch_add(1, std::memory_order_release);
    }
    wake_.notify_all();
    for (WorkerThread& worker : workers_) {
        worker.join();
    }
}

std::size_t WorkerPool::worker_count() const {
    std::lock_guard lock(mutex_);
    return workers_.size();
}

WorkerPool::Counts WorkerPool::counts() const {
    std::lock_guard lock(mutex_);
    return counts_;
}

void WorkerPool::start_workers(std::size_t wanted) {
    if (workers_.size() >= wanted) {
        return;
    }
    try {
        // Reserved first: a started thread must never meet a failing push_back.
        workers_.reserve(wanted);
        while (workers_.size() < wanted) {
            workers_.push_back(starter_([this] { work(); }));
        }
    } catch (const std::system_error&) {
        // The system cannot create another thread now: the loop runs on the ones there are.
    } catch (const std::bad_alloc&) {
    }
}

void WorkerPool::take_part(Loop& loop, int slot, std::int64_t unit) noexcept {
    // The calling thread polls its own check; a worker's polls see whether the loop has stopped.
    std::optional<CancellationScope> worker_check;
    if (slot != 0) {
        worker_check.emplace(&Loop::stopped, &loop);
    }
    for (;; unit = loop.next_unit.fetch_add(1, std::memory_order_relaxed)) {
        if (unit >= loop.units || loop.stop.load(std::memory_order_relaxed)) {
            return;
        }
        try {
            if (slot == 0) {
                poll_cancellation();
            }
            loop.task(slot, unit);
        } catch (const Cancelled&) {
            loop.cancel();
        } catch (...) {
            std::lock_guard lock(loop.error_mutex);
            if (unit < loop.error_unit) {
                loop.error_unit = unit;
                loop.error = std::current_exception();
            }
        }
    }
}

int WorkerPool::claim_wakes(const Loop& loop, int most) {
    if (loop.next_unit.load(std::memory_order_relaxed) >= loop.units) {
        return 0;
    }
    // Open slots that spinning or already woken workers will not take.
    const int open = loop.slots - loop.next_slot - spinning_ - notified_;
    const int wakes = std::max(0, std::min({most, open, sleeping_ - notified_}));
    notified_ += wakes;
    counts_.wakes += static_cast<std::uint64_t>(wakes);
    return wakes;
}

void WorkerPool::work() {
    const AwakeMark awake;
    std::unique_lock lock(mutex_, std::defer_lock);
    lock_soon(lock);
    // The worker has run units of a loop, or was woken for one, and has not idled since: it spins
    // once before it sleeps. After a spin it sleeps at once, also when the loop it saw posted was
    // over before it came.
    bool just_left = false;
    for (;;) {
        if (closing_) {
            return;
        }
        if (!waiting_.empty()) {
            Loop& loop = *waiting_.front();
            // A worker joins with its first unit taken, under the mutex: one that comes when every
            // unit is taken leaves the loop untouched, and its caller never waits for it.
            const std::int64_t first = loop.next_unit.fetch_add(1, std::memory_order_relaxed);
            if (first >= loop.units) {
                waiting_.pop_front();
                continue;
            }
            const int slot = loop.next_slot++;
            if (loop.next_slot >= loop.slots) {
                waiting_.pop_front();
            }
            loop.inside.fetch_add(1, std::memory_order_relaxed);
            ++counts_.joins;
            const int wakes = claim_wakes(loop, WORKER_WAKES);
            lock.unlock();
            for (int k = 0; k < wakes; ++k) {
                wake_.notify_one();
            }
            take_part(loop, slot, first);
            lock_soon(lock);
            // The last access to the loop: its caller may end it (and its stack frame) as soon as
            // it sees no worker inside.
            if (loop.inside.fetch_sub(1, std::memory_order_release) == 1) {
                left_.notify_all();
            }
            just_left = true;
            continue;
        }
        // Right after a loop, the next loop of the same call may follow within microseconds.
        const Clock::duration budget = just_left ? spin_budget() : Clock::duration::zero();
        just_left = false;
        if (budget > Clock::duration::zero()) {
            const std::uint64_t seen = posted_.load(std::memory_order_relaxed);
            ++spinning_;
            ++counts_.spins;
            lock.unlock();
            spin_until(budget, [&] { return posted_.load(std::memory_order_acquire) != seen; });
            lock_soon(lock);
            --spinning_;
            continue;
        }
        ++sleeping_;
        awake_threads.fetch_sub(1, std::memory_order_relaxed);
        wake_.wait(lock);
        // Woken for a loop of a call (not spuriously): should the loop be over before this worker
        // comes, the call's next loop may follow within microseconds.
        just_left = notified_ > 0;
        if (notified_ > 0) {
            --notified_;
        }
        awake_threads.fetch_add(1, std::memory_order_relaxed);
        --sleeping_;
    }
}

void WorkerPool::wait_for_workers(Loop& loop) {
    {
        // Every unit is taken: no further worker joins.
        std::unique_lock lock(mutex_, std::defer_lock);
        lock_soon(lock);
        const auto place = std::find(waiting_.begin(), waiting_.end(), &loop);
        if (place != waiting_.end()) {
            waiting_.erase(place);
        }
    }
    const auto none_inside = [&] { return loop.inside.load(std::memory_order_acquire) == 0; };
    if (none_inside() || spin_until(spin_budget(), none_inside)) {
        return;
    }
    std::unique_lock lock(mutex_);
    while (loop.inside.load(std::memory_order_relaxed) > 0) {
        if (left_.wait_for(lock, WAIT_SLICE) == std::cv_status::timeout &&
            !loop.stop.load(std::memory_order_relaxed)) {
            lock.unlock();
            try {
                check_cancellation_now();
            } catch (const Cancelled&) {
                loop.cancel();
            }
            lock.lock();
        }
    }
}

void WorkerPool::run(std::int64_t units, int threads, UnitTask task) {
    if (units <= 0) {
        return;
    }
    // Once before any unit is handed out: the workers may take every unit before the caller
    // takes one, and a short loop would then end before the caller's first wait slice.
    poll_cancellation();
    const int slots = static_cast<int>(std::clamp<std::int64_t>(threads, 1, units));
    Loop loop(task, units, slots);
    std::optional<AwakeMark> awake;
    int wakes = 0;
    bool posted = false;
    if (slots > 1) {
        awake.emplace();
        std::unique_lock lock(mutex_, std::defer_lock);
        lock_soon(lock);
        start_workers(static_cast<std::size_t>(slots - 1));
        if (!workers_.empty()) {
            waiting_.push_back(&loop);
            posted_.fetch_add(1, std::memory_order_release);
            ++counts_.loops_posted;
            posted = true;
            wakes = claim_wakes(loop, CALLER_WAKES);
        }
    }
    for (int k = 0; k < wakes; ++k) {
        wake_.notify_one();
    }
    take_part(loop, 0, loop.next_unit.fetch_add(1, std::memory_order_relaxed));
    if (posted) {
        wait_for_workers(loop);
    }
    if (loop.cancelled.load(std::memory_order_relaxed)) {
        throw Cancelled{};
    }
    if (loop.error) {
        std::rethrow_exception(loop.error);
    }
}

WorkerPool& shared_worker_pool() {
    std::call_once(shared_pool_made, [] {
        shared_pool = new WorkerPool();
        pthread_atfork(nullptr, nullptr, renew_shared_pool_in_child);
    });
    return *shared_pool;
}

int parallel_thread_limit() { return std::max(1, omp_get_max_threads()); }

}  // namespace zuvra::native
