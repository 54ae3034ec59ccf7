#pragma once
// Cancellation of long native work. The caller that starts the work (the Python binding, for the
// entries that release the interpreter lock) installs a check on its thread for the duration; the
// long loops poll once per step (poll_cancellation(), or a CancellationPoller made before the
// loop), and every few milliseconds of work (measured on the steady clock) a poll runs the check.
// When the check reports that the work is to stop, the poll throws Cancelled, which abandons the
// work: no partial result is returned. Polling changes no arithmetic, so the results are the
// same, bit for bit, when nothing is cancelled. A check may take the interpreter lock, so loops
// poll only where they hold no lock of their own.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zuvra::native {

// What the poll throws. It is not a std::exception on purpose: the searches that turn a failed
// refinement into a fallback value (catch std::exception) must let it through, so that the work
// ends at once. Only the code that installed the check catches it.
struct Cancelled {};

// Returns true when the work is to stop. Runs on the thread that installed it.
using CancellationCheck = bool (*)(void* context);

// Installs `check` on the calling thread while alive (the previous one is restored after).
class CancellationScope {
public:
    CancellationScope(CancellationCheck check, void* context) noexcept;
    ~CancellationScope();
    CancellationScope(const CancellationScope&) = delete;
    CancellationScope& operator=(const CancellationScope&) = delete;

private:
    CancellationCheck previous_check_;
    void* previous_context_;
};

namespace detail {

// Polls left on this thread before a poll leaves its inline path. A scope sets it to 1, so that
// the first poll under a new check reads the clock; the slow path sets it to the number of polls
// until the next clock read, or, with no check installed, to its maximum.
[[gnu::visibility("hidden")]] extern constinit thread_local std::uint32_t polls_until_slow_path;

// The rest of a poll: adapts the count, reads the clock and runs the installed check.
void poll_cancellation_slow_path();

// The clock that the polls of the calling thread read: the steady clock unless replaced here (the
// native tests drive the polls on a clock of their own). Restarts the thread's count; nullptr
// restores the steady clock. Returns the clock replaced.
using PollClock = std::chrono::steady_clock::time_point (*)();
PollClock set_poll_clock(PollClock clock) noexcept;

}  // namespace detail

// The polls of one loop, on the thread that makes it: each poll counts down the thread's count
// and, when it runs out, reads the steady clock (the count adapts so that the clock is read about
// every 50 us of work, and at least every 1024 polls) and runs the installed check when
// CANCELLATION_CHECK_PERIOD_MS has passed since the last one; throws Cancelled when it reports
// stop. Without an installed check the
// count runs out once in 2^32 polls and does nothing. The count's address is found once, when the
// poller is made: code in a shared object reaches a thread-local variable through a call
// (__tls_get_addr), which loops of 10 ns steps cannot afford at every step. Made before the loop,
// used only inside it, never handed to another thread.
class CancellationPoller {
public:
    CancellationPoller() : left_(&detail::polls_until_slow_path) {
#if defined(__GNUC__)
        // An address the optimiser cannot see through: it would otherwise find it anew, by the
        // call, at every poll instead of keeping it in a register.
        asm("" : "+r"(left_));
#endif
    }

    void poll() {
        if (--*left_ == 0) [[unlikely]] {
            detail::poll_cancellation_slow_path();
        }
    }

private:
    std::uint32_t* left_;
};

// One poll, for loops whose steps are long beside finding the thread's count.
inline void poll_cancellation() { CancellationPoller().poll(); }

// body(i) for i = 0 .. count - 1 in order, with one poll per block of CANCELLATION_POLL_BLOCK
// indices: for loops of steps of a few nanoseconds, which a poll per step would slow down (and
// keep from being vectorised).
inline constexpr std::size_t CANCELLATION_POLL_BLOCK = 1024;

template <class Body>
void for_each_index_polled(std::size_t count, Body&& body) {
    CancellationPoller polls;
    for (std::size_t begin = 0; begin < count; begin += CANCELLATION_POLL_BLOCK) {
        polls.poll();
        const std::size_t end =
            count - begin < CANCELLATION_POLL_BLOCK ? count : begin + CANCELLATION_POLL_BLOCK;
        for (std::size_t i = begin; i < end; ++i) {
            body(i);
        }
    }
}

// A loop's result storage of `count` zeros, written in blocks of CANCELLATION_FILL_BLOCK elements
// with a poll before each: the first write of a large result (80 MB for 10^7 doubles, most of it
// the page faults of the first touch, tens of milliseconds on a busy machine) then comes with
// polls instead of before the loop's first.
inline constexpr std::size_t CANCELLATION_FILL_BLOCK = std::size_t{1} << 16;

template <class T>
std::vector<T> polled_zeros(std::size_t count) {
    std::vector<T> out;
    out.reserve(count);
    CancellationPoller polls;
    while (out.size() < count) {
        polls.poll();
        out.resize(std::min(count, out.size() + CANCELLATION_FILL_BLOCK));
    }
    return out;
}

// An exact-size copy of `source`, written in blocks of CANCELLATION_FILL_BLOCK elements with a
// poll before each, as polled_zeros writes its zeros: a copy of a large vector, like its zeros, is
// mostly the page faults of the first touch.
template <class T>
std::vector<T> polled_copy(const std::vector<T>& source) {
    std::vector<T> out;
    out.reserve(source.size());
    CancellationPoller polls;
    while (out.size() < source.size()) {
        polls.poll();
        const std::size_t begin = out.size();
        const std::size_t end = std::min(source.size(), begin + CANCELLATION_FILL_BLOCK);
        out.insert(out.end(), source.begin() + static_cast<std::ptrdiff_t>(begin),
                   source.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return out;
}

// Runs the installed check now, whatever the count and the clock (a thread that waits for others
// polls this way); throws Cancelled when it reports stop.
void check_cancellation_now();

// Milliseconds of work between two runs of the check.
inline constexpr int CANCELLATION_CHECK_PERIOD_MS = 10;

}  // namespace zuvra::native
