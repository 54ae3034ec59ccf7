#pragma once
// The parallel loops of the module (the direction matrices, the harmogram trace batch, the
// lunar-limb position-angle binning) on the module's own worker threads.
//
// The workers are threads kept by a pool and started when a loop first asks for them. A thread
// the system cannot create (pthread_create fails, or its state cannot be allocated) leaves the
// pool smaller: the loop runs on the threads there are, down to the calling thread alone, with
// the same results. (The OpenMP runtime, by contrast, ends the process when it cannot create a
// thread of a team.) A worker's stack is WORKER_STACK_BYTES, not the process's default stack size
// (RLIMIT_STACK, commonly 8 MiB): the units are flat arithmetic loops, and under an address-space
// limit seven default stacks would take the room that the caller's result needs.
//
// A worker that has run units of a loop spins for up to 50 us before it sleeps, and so does a
// caller waiting for its workers to leave, so that loops that follow each other closely (the
// passes of a matrix) start at once instead of waiting for threads to be woken; between calls
// made from Python, farther apart, the workers sleep. Sleeping workers are woken as a loop needs
// them: the caller wakes one, and each that joins while units are left wakes two more, so a loop
// over before a woken worker comes costs one wake-up. A worker joins a loop only with a unit of
// it taken, so the caller never waits for one that came when every unit was gone. A loop whose
// work pays for no second thread (threads_for_work) runs on the calling thread and wakes no
// worker at all. While the pools' awake threads outnumber
// the CPUs that the rest of the machine leaves free (sampled every 20 ms from the affinity mask
// and the machine's runnable threads), the spins are shortened in proportion, and skipped when no
// CPU is free: a spin would take a CPU from a thread with work to do.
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
// unit, and the loop then throws Cancelled on the calling thread. While a worker takes part its
// own polls read that flag, so a unit that polls stops within a check period as well.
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
#include <vector>

#include <pthread.h>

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

// Bytes of stack of each worker thread.
inline constexpr std::size_t WORKER_STACK_BYTES = std::size_t{256} << 10;

// A joinable worker thread (a pthread with a stack of WORKER_STACK_BYTES).
class WorkerThread {
public:
    WorkerThread() = default;
    WorkerThread(WorkerThread&& other) noexcept;
    WorkerThread& operator=(WorkerThread&& other) noexcept;
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;
    ~WorkerThread();  // joins a thread not yet joined

    void join();

private:
    friend WorkerThread start_worker_thread(std::function<void()> body);
    explicit WorkerThread(pthread_t thread) : thread_(thread), joinable_(true) {}

    pthread_t thread_{};
    bool joinable_ = false;
};

// Starts a thread running `body`; throws std::system_error when the thread cannot be created and
// std::bad_alloc when `body` cannot be moved to it, as std::thread does.
WorkerThread start_worker_thread(std::function<void()> body);

class WorkerPool {
public:
    // Starts one worker thread running `body`. The default is start_worker_thread; tests give one
    // that fails.
    using ThreadStarter = std::function<WorkerThread(std::function<void()> body)>;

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

    // What the pool has done since it was made, counted under its mutex where it does it anyway.
    struct Counts {
        std::uint64_t loops_posted = 0;  // loops handed to the workers (run with threads > 1)
        std::uint64_t wakes = 0;         // sleeping workers woken for a loop
        std::uint64_t joins = 0;         // workers that joined a loop and took a unit of it
        std::uint64_t spins = 0;         // idle spins begun by workers (each at most IDLE_SPIN)
    };
    Counts counts() const;

private:
    struct Loop;
    // With the mutex held.
    void start_workers(std::size_t wanted);
    void work();
    // Runs `unit` (taken already) and further units of `loop` until none is left or it stops.
    static void take_part(Loop& loop, int slot, std::int64_t unit) noexcept;
    void wait_for_workers(Loop& loop);
    // With the mutex held: how many sleeping workers (at most `most`) a participant that joins
    // `loop` wakes; they are counted as notified.
    int claim_wakes(const Loop& loop, int most);

    ThreadStarter starter_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;  // a loop was posted or the pool closes (sleeping workers)
    std::condition_variable left_;  // the last worker of a loop has left (sleeping callers)
    std::deque<Loop*> waiting_;     // loops that still want workers
    std::vector<WorkerThread> workers_;
    // Counts the loops posted (and the closing): idle workers spin until it changes.
    std::atomic<std::uint64_t> posted_{0};
    int sleeping_ = 0;  // workers waiting on wake_
    int notified_ = 0;  // of those, notified and not yet awake
    int spinning_ = 0;  // idle workers spinning on posted_
    bool closing_ = false;
    Counts counts_;  // mutex
};

// The pool of the module's parallel loops (made at first use, never destroyed; a child process
// made by fork starts with a new, empty one).
WorkerPool& shared_worker_pool();

// Threads a parallel loop started on the calling thread uses: omp_get_max_threads(), at least 1.
int parallel_thread_limit();

// The work a loop must have for each thread it runs on, in nanoseconds of one thread's time: a
// loop of less than twice this runs on the calling thread alone and wakes no worker; below this
// much work per thread the second thread does not pay for itself in wall time.
//
// Measured figures, on an 8-core x86-64 machine: a worker woken from its sleep joined a loop some
// 10-60 us after the wake, and handing a loop to the workers and waiting for them cost the caller
// several microseconds. bench/pool_sizes.py re-measures what they decide: its ratio of the
// default threads' time to one thread's, at the sizes about each loop's threshold, shows whether
// the second thread pays (bench/primary_directions.py gives the pool's CPU time per call). No
// bench times a worker's join itself; pool_sizes.py is the one that should (the pool's counts,
// WorkerPool::counts, tell the joins from the wakes).
inline constexpr double PARALLEL_WORK_PER_THREAD_NS = 50e3;

// Threads for a loop of `work_ns` (its units times the time one takes on one thread, as measured
// for each loop): work_ns / PARALLEL_WORK_PER_THREAD_NS rounded down, at least 1 and at most
// parallel_thread_limit().
inline int threads_for_work(double work_ns) {
    if (!(work_ns >= 2.0 * PARALLEL_WORK_PER_THREAD_NS)) {
        return 1;
    }
    const double wanted = work_ns / PARALLEL_WORK_PER_THREAD_NS;
    const int limit = parallel_thread_limit();
    return wanted >= static_cast<double>(limit) ? limit : static_cast<int>(wanted);
}

// True when `error` holds a std::bad_alloc.
bool is_memory_exhaustion(const std::exception_ptr& error);

// Runs row(i) for i = 0 .. rows-1 on the shared pool with at most `threads` threads (with one, in
// order on the calling thread), then rethrows the lowest failing row's error. A row that met
// memory exhaustion on the pool is run again, in order, on the calling thread alone before its
// error is taken for the row's (rows write only their own slots, so the result has the same bits);
// only if that fails too does its std::bad_alloc leave.
template <class Row>
void parallel_rows(std::int64_t rows, int threads, const Row& row) {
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
    const bool parallel = threads > 1;
    shared_worker_pool().run(rows, threads, unit);
    for (std::size_t i = 0; i < failed.size(); ++i) {
        if (!failed[i]) {
            continue;
        }
        if (!parallel || !is_memory_exhaustion(failed[i])) {
            std::rethrow_exception(failed[i]);
        }
        failed[i] = nullptr;
        row(static_cast<std::int64_t>(i));
    }
}

}  // namespace zuvra::native
