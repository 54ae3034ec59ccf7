#include "zuvra/native/cancellation.hpp"

#include <chrono>
#include <cstdint>
#include <limits>

namespace zuvra::native {

namespace detail {

constinit thread_local std::uint32_t polls_until_slow_path =
    std::numeric_limits<std::uint32_t>::max();

}  // namespace detail

namespace {

using Clock = std::chrono::steady_clock;
using detail::polls_until_slow_path;

// The clock is read about once per CLOCK_READ_TARGET of work, and at least once in MAX_STRIDE
// polls: the number of polls between reads doubles while reads come sooner than half the target
// and shrinks in proportion when they come later than twice it, so a loop of 10 ns steps and one
// of 10 ms steps are both checked on time. The two bound the wait for the next read when the
// steps slow down within a loop: by a factor F, to about F x CLOCK_READ_TARGET (50 ms for a
// thousandfold), and never beyond MAX_STRIDE of the slow steps (0.1 s for steps that slow from
// nanoseconds to 100 us). A read costs some 30 ns, so even a read per MAX_STRIDE polls of 1 ns
// steps takes no time to speak of.
constexpr Clock::duration CLOCK_READ_TARGET = std::chrono::microseconds(50);
constexpr Clock::duration CHECK_PERIOD = std::chrono::milliseconds(CANCELLATION_CHECK_PERIOD_MS);
constexpr std::uint32_t MAX_STRIDE = std::uint32_t{1} << 10;
constexpr std::uint32_t NO_CHECK_COUNT = std::numeric_limits<std::uint32_t>::max();

struct PollState {
    detail::PollClock now = &Clock::now;
    CancellationCheck check = nullptr;
    void* context = nullptr;
    std::uint32_t stride = 1;  // polls between two clock reads
    Clock::time_point last_read{};
    Clock::time_point next_check{};
};

thread_local PollState poll_state;

void run_check(PollState& s) {
    if (s.check(s.context)) {
        throw Cancelled{};
    }
}

// A fresh count for `check` on this thread: the next poll reads the clock, and the check runs
// one period from now.
void start_counting(PollState& s) {
    s.stride = 1;
    polls_until_slow_path = s.check == nullptr ? NO_CHECK_COUNT : 1;
    s.last_read = s.now();
    s.next_check = s.last_read + CHECK_PERIOD;
}

}  // namespace

CancellationScope::CancellationScope(CancellationCheck check, void* context) noexcept
    : previous_check_(poll_state.check), previous_context_(poll_state.context) {
    PollState& s = poll_state;
    s.check = check;
    s.context = context;
    start_counting(s);
}

CancellationScope::~CancellationScope() {
    PollState& s = poll_state;
    s.check = previous_check_;
    s.context = previous_context_;
    start_counting(s);
}

void detail::poll_cancellation_slow_path() {
    PollState& s = poll_state;
    if (s.check == nullptr) {
        polls_until_slow_path = NO_CHECK_COUNT;
        return;
    }
    const Clock::time_point now = s.now();
    const Clock::duration since = now - s.last_read;
    s.last_read = now;
    if (since < CLOCK_READ_TARGET / 2) {
        s.stride = s.stride < MAX_STRIDE ? s.stride * 2 : MAX_STRIDE;
    } else if (since > CLOCK_READ_TARGET * 2) {
        const auto late = static_cast<std::uint64_t>(since / CLOCK_READ_TARGET);
        s.stride = late >= s.stride ? 1 : static_cast<std::uint32_t>(s.stride / late);
    }
    polls_until_slow_path = s.stride;
    if (now >= s.next_check) {
        s.next_check = now + CHECK_PERIOD;
        run_check(s);
    }
}

detail::PollClock detail::set_poll_clock(PollClock clock) noexcept {
    PollState& s = poll_state;
    const PollClock previous = s.now;
    s.now = clock == nullptr ? &Clock::now : clock;
    start_counting(s);
    return previous;
}

void check_cancellation_now() {
    PollState& s = poll_state;
    if (s.check != nullptr) {
        run_check(s);
    }
}

}  // namespace zuvra::native
