#include <omp.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <new>
#include <system_error>
#include <utility>

#include "zuvra/native/parallel_rows.hpp"

namespace zuvra::native {

// One call of run: its units, the participants it still wants, and what they left behind.
// The counters of participants are guarded by the pool's mutex; the rest is the loop's own.
struct WorkerPool::Loop {
    UnitTask task;
    std::int64_t units;
    int slots;           // participants wanted, the calling thread included
    int next_slot = 1;   // the next worker's slot (mutex)
    int inside = 0;      // workers taking part now (mutex)
    std::condition_variable left;  // a worker has left (with the mutex)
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
};

namespace {

std::thread start_std_thread(std::function<void()> body) { return std::thread(std::move(body)); }

// How long the calling thread waits for its workers between two cancellation checks.
constexpr auto WAIT_SLICE = std::chrono::milliseconds(CANCELLATION_CHECK_PERIOD_MS);

WorkerPool* shared_pool = nullptr;
std::once_flag shared_pool_made;

// The workers of the parent are not in the child: the child gets a pool of its own (the parent's
// is left untouched, its mutex possibly held by a thread that does not exist here).
void renew_shared_pool_in_child() { shared_pool = new WorkerPool(); }

}  // namespace

WorkerPool::WorkerPool() : WorkerPool(start_std_thread) {}

WorkerPool::WorkerPool(ThreadStarter starter) : starter_(std::move(starter)) {}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    wake_.notify_all();
    for (std::thread& worker : workers_) {
        worker.join();
    }
}

std::size_t WorkerPool::worker_count() const {
    std::lock_guard lock(mutex_);
    return workers_.size();
}

void WorkerPool::start_workers(std::size_t wanted) {
    std::lock_guard lock(mutex_);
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
                poll_cancellation();  // the check is the calling thread's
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
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return closing_ || !waiting_.empty(); });
        if (closing_) {
            return;
        }
        Loop& loop = *waiting_.front();
        const int slot = loop.next_slot++;
        if (loop.next_slot >= loop.slots) {
            waiting_.pop_front();
        }
        ++loop.inside;
        lock.unlock();
        take_part(loop, slot);
        lock.lock();
        // Notified with the mutex held: the caller cannot see inside == 0 and end the loop (and
        // its condition variable) before this call has returned.
        if (--loop.inside == 0) {
            loop.left.notify_all();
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
    bool posted = false;
    if (slots > 1) {
        start_workers(static_cast<std::size_t>(slots - 1));
        std::lock_guard lock(mutex_);
        if (!workers_.empty()) {
            waiting_.push_back(&loop);
            posted = true;
        }
    }
    if (posted) {
        for (int k = 1; k < slots; ++k) {
            wake_.notify_one();
        }
    }
    take_part(loop, 0);
    if (posted) {
        std::unique_lock lock(mutex_);
        // Every unit is taken: no further worker joins.
        const auto place = std::find(waiting_.begin(), waiting_.end(), &loop);
        if (place != waiting_.end()) {
            waiting_.erase(place);
        }
        while (loop.inside > 0) {
            if (loop.left.wait_for(lock, WAIT_SLICE) == std::cv_status::timeout &&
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
