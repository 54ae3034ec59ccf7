#pragma once
// The parallel loops of the module (the direction matrices, the harmogram trace batch, the
// lunar-limb position-angle binning) on the module's own worker threads.
//
// The workers are std::threads kept by a pool and started when a loop first asks for them. A
// thread the system cannot create (std::thread throws std::system_error when pthread_create
// fails, std::bad_alloc when its state cannot be allocated) leaves the pool smaller: the loop runs
// on the threads there are, down to the calling thread alone, with the same results. (The OpenMP
// runtime, by contrast, ends the process when it cannot create a thread of a team.)
//
// The calling thread takes part in its own loop. Units of work (rows, ranges) are handed out in
// increasing order to whichever participant is free, so a descheduled or busy worker holds back
// no one and two loops started by different threads at once share the workers; each unit writes
// only its own slots of a result sized before the loop, so the result has the same bits for every
// thread count and scheduling. No exception leaves a worker: row i's error waits in slot i and the
// error of the lowest failing row is rethrown on the calling thread after every row has run.
//
// Cancellation: the calling thread polls (poll_cancellation) as the loop starts, before each unit
// it takes and, while it waits for the workers, every few milliseconds; a Cancelled from the poll
// (or from a unit) raises a flag shared by the loop's participants, each of which takes no further
// unit, and the loop then throws Cancelled on the calling thread.
//
// The number of threads of a loop is OpenMP's limit for the calling thread (omp_get_max_threads:
// OMP_NUM_THREADS, or omp_set_num_threads on that thread).

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "zuvra/native/cancellation.hpp"

namespace zuvra::native {

// task(slot, unit): slot in [0, threads) names the participant that runs the unit (0 is the
// calling thread), so that a task may keep one scratch object per participant.
class UnitTask {
public:
    template <class Task>
    UnitTask(const Task& task)  // NOLINT: a non-owning view, made at the call
        : object_(&task), call_([](const void* object, int slot, std::int64_t unit) {
              (*static_cast<const Task*>(object))(slot, unit);
          }) {}
    void operator()(int slot, std::int64_t unit) const { call_(object_, slot, unit); }

private:
    const void* object_;
    void (*call_)(const void*, int, std::int64_t);
};

class WorkerPool {
public:
    // Starts one worker thread running `body`. The default makes a std::thread; tests give one
    // that fails.
    using ThreadStarter = std::function<std::thread(std::function<void()> body)>;

    WorkerPool();
    explicit WorkerPool(ThreadStarter starter);
    // Stops and joins the workers; no loop may be running.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Runs task(slot, u) for every unit u in [0, units) on the calling thread and at most
    // threads - 1 workers, starting workers up to that number when the pool has fewer (a failed
    // start is not an error). Returns when every participant has left the loop. An error that a
    // unit lets out is rethrown after the loop (the lowest unit's); Cancelled as described above.
    void run(std::int64_t units, int threads, UnitTask task);

    // Workers started so far.
    std::size_t worker_count() const;

private:
    struct Loop;
    void start_workers(std::size_t wanted);
    void work();
    static void take_part(Loop& loop, int slot) noexcept;

    ThreadStarter starter_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Loop*> waiting_;  // loops that still want workers
    std::vector<std::thread> workers_;
    bool closing_ = false;
};

// The pool of the module's parallel loops (made at first use, never destroyed; a child process
// made by fork starts with a new, empty one).
WorkerPool& shared_worker_pool();

// Threads a parallel loop started on the calling thread uses: omp_get_max_threads(), at least 1.
int parallel_thread_limit();

// Runs row(i) for i = 0 .. rows-1, on the shared pool when `parallel` is true (otherwise in order
// on the calling thread), then rethrows the lowest failing row's error.
template <class Row>
void parallel_rows(std::int64_t rows, bool parallel, const Row& row) {
    if (rows <= 0) {
        return;
    }
    std::vector<std::exception_ptr> failed(static_cast<std::size_t>(rows));
    const auto unit = [&](int, std::int64_t i) {
        try {
            row(i);
        } catch (const Cancelled&) {
            throw;
        } catch (...) {
            failed[static_cast<std::size_t>(i)] = std::current_exception();
        }
    };
    shared_worker_pool().run(rows, parallel ? parallel_thread_limit() : 1, unit);
    for (const auto& error : failed) {
        if (error) std::rethrow_exception(error);
    }
}

}  // namespace zuvra::native
