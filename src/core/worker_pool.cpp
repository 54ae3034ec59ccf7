#include <omp.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <system_error>
#include <utility>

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

// How long an idle worker (or a caller whose workers are still busy) spins before it sleeps.
// Long enough to bridge the gap between the loops of one call and between calls made in a row,
// short enough that an idle pool costs no CPU to speak of. (OpenMP runtimes spin before they
// sleep too: libgomp for 300,000 polls, LLVM's for 200 ms, by default.)
constexpr auto IDLE_SPIN = std::chrono::microseconds(500);

// Polls between two reads of the clock while spinning.
constexpr int SPINS_PER_CLOCK_READ = 64;

void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Spins until ready() or IDLE_SPIN has passed; returns ready().
template <class Ready>
bool spin_until(const Ready& ready) {
    const Clock::time_point end = Clock::now() + IDLE_SPIN;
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

// Attempts at the pool's mutex before a participant blocks on it.
constexpr int LOCK_SPINS = 4096;

// Takes the mutex of `lock`, spinning on try_lock for a moment before blocking: the pool's
// critical sections last a few instructions, and the workers that one posted loop releases all
// want the mutex at once; blocked, they would be woken one after another, microseconds apart.
void lock_soon(std::unique_lock<std::mutex>& lock) {
    for (int k = 0; k < LOCK_SPINS; ++k) {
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
void renew_shared_pool_in_child() { shared_pool = new WorkerPool(); }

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

void WorkerPool::take_part(Loop& loop, int slot) noexcept {
    // The calling thread polls its own check; a worker's polls see whether the loop has stopped.
    std::optional<CancellationScope> worker_check;
    if (slot != 0) {
        worker_check.emplace(&Loop::stopped, &loop);
    }
    for (;;) {
        if (loop.stop.load(std::memory_order_relaxed)) {
            return;
        }
        const std::int64_t unit = loop.next_unit.fetch_add(1, std::memory_order_relaxed);
        if (unit >= loop.units) {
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

void WorkerPool::work() {
    std::unique_lock lock(mutex_, std::defer_lock);
    lock_soon(lock);
    for (;;) {
        if (closing_) {
            return;
        }
        if (!waiting_.empty()) {
            Loop& loop = *waiting_.front();
            const int slot = loop.next_slot++;
            if (loop.next_slot >= loop.slots) {
                waiting_.pop_front();
            }
            loop.inside.fetch_add(1, std::memory_order_relaxed);
            lock.unlock();
            take_part(loop, slot);
            lock_soon(lock);
            // The last access to the loop: its caller may end it (and its stack frame) as soon as
            // it sees no worker inside.
            if (loop.inside.fetch_sub(1, std::memory_order_release) == 1) {
                left_.notify_all();
            }
            continue;
        }
        const std::uint64_t seen = posted_.load(std::memory_order_relaxed);
        lock.unlock();
        const bool posted =
            spin_until([&] { return posted_.load(std::memory_order_acquire) != seen; });
        lock_soon(lock);
        if (!posted) {
            ++sleeping_;
            wake_.wait(lock, [this] { return closing_ || !waiting_.empty(); });
            --sleeping_;
        }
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
    if (spin_until([&] { return loop.inside.load(std::memory_order_acquire) == 0; })) {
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
    int to_wake = 0;
    bool posted = false;
    if (slots > 1) {
        std::unique_lock lock(mutex_, std::defer_lock);
        lock_soon(lock);
        start_workers(static_cast<std::size_t>(slots - 1));
        if (!workers_.empty()) {
            waiting_.push_back(&loop);
            posted_.fetch_add(1, std::memory_order_release);
            posted = true;
            to_wake = std::min(slots - 1, sleeping_);
        }
    }
    for (int k = 0; k < to_wake; ++k) {
        wake_.notify_one();
    }
    take_part(loop, 0);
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
