#pragma once
// The one way an entry releases the interpreter lock around native work. Arguments are converted
// before and results built after, with the lock held; an error thrown inside re-takes the lock on
// its way out, before pybind11 translates it.
//
// Ctrl-C during released work: Python runs signal handlers on the main thread only, so when the
// work runs there a cancellation check is installed for its duration (cancellation.hpp). Every few
// milliseconds of work the check looks, without the lock, whether a signal is pending
// (signals.hpp); only then does it take the lock, run the handlers and release it again, so that
// the work neither waits for the lock from a busy Python thread nor runs a due collection while
// nothing is pending. The exception of a handler that raises (KeyboardInterrupt for Ctrl-C) is
// kept, the work is abandoned, and once the lock is back that exception is raised in place of any
// result or other error. On every other thread nothing is installed and the polls cost nothing. The
// conversions before and the building after, with the lock held, run the handlers every few
// thousand items (signal_checkpoint, converters.hpp).

#include <pybind11/pybind11.h>

#include <atomic>
#include <optional>
#include <type_traits>
#include <utility>

#include "signals.hpp"
#include "zuvra/native/cancellation.hpp"

namespace zuvra::native::python {

// The identity (PyThread_get_thread_ident) of the thread on which Python runs signal handlers;
// set at module start-up and in a child after fork.
inline std::atomic<unsigned long> signal_handling_thread{0};

// Records the main thread (lock held); called once at module start-up.
void remember_signal_handling_thread();

// The check that the main thread's released work runs: the handlers' exception, once one has
// raised, is kept here (its owner re-takes the lock to drop it) and every later check reports stop.
class PendingSignals {
public:
    // Made with the lock held, on the thread that then releases it.
    PendingSignals() : thread_(PyThreadState_Get()) {}

    static bool check(void* self) {
        auto& signals = *static_cast<PendingSignals*>(self);
        if (signals.raised_) {
            return true;
        }
        if (!signals_pending(signals.thread_)) {
            return false;
        }
        const pybind11::gil_scoped_acquire lock;
        if (run_pending_signal_handlers(signals.thread_) >= 0) {
            return false;
        }
        signals.raised_.emplace();  // takes the error the handler set
        return true;
    }

    // With the lock held: raises the kept exception, if any.
    void raise_if_any() const {
        if (raised_) {
            throw *raised_;
        }
    }

private:
    PyThreadState* thread_;  // the releasing thread's own, alive while it waits for the work
    std::optional<pybind11::error_already_set> raised_;
};

template <class Work>
decltype(auto) without_gil(Work&& work) {
    if (PyThread_get_thread_ident() != signal_handling_thread.load(std::memory_order_relaxed)) {
        const pybind11::gil_scoped_release release;
        return std::forward<Work>(work)();
    }
    PendingSignals signals;
    const auto released = [&]() -> decltype(auto) {
        try {
            const CancellationScope scope(&PendingSignals::check, &signals);
            const pybind11::gil_scoped_release release;
            return std::forward<Work>(work)();
        } catch (...) {
            signals.raise_if_any();  // the lock is back: the release has ended
            throw;
        }
    };
    if constexpr (std::is_void_v<decltype(released())>) {
        released();
        signals.raise_if_any();
    } else {
        auto result = released();
        signals.raise_if_any();
        return result;
    }
}

// Native work that runs with the lock held (a constructor's checks of its rows): on the thread
// that runs signal handlers the check of released work is installed for its duration, so that its
// polls run the pending handlers (the lock is already held: the check's acquisition does nothing)
// and a handler's exception is raised in place of any result or other error, as without_gil does.
template <class Work>
decltype(auto) with_signal_checks(Work&& work) {
    if (PyThread_get_thread_ident() != signal_handling_thread.load(std::memory_order_relaxed)) {
        return std::forward<Work>(work)();
    }
    PendingSignals signals;
    try {
        const CancellationScope scope(&PendingSignals::check, &signals);
        return std::forward<Work>(work)();
    } catch (...) {
        signals.raise_if_any();
        throw;
    }
}

}  // namespace zuvra::native::python
