#pragma once
// Python signal handlers (Ctrl-C's KeyboardInterrupt) run from native code that keeps the
// interpreter busy without running bytecode: the readers and builders of long lists, the scans of
// native objectives, and the checks of released work.
//
// PyErr_CheckSignals alone will not do: in CPython 3.14 it first runs the cyclic collection that is
// due, and one is due after every 2,000 new container objects. A walk that builds a list of a
// million row lists and called it every 10 ms collected at nearly every call (20 to 80 collections
// for 10^6 rows, against the one that follows ndarray.tolist() of the same rows), and a signal
// that lands late in a long walk waited for a young collection that visits every row made so far
// (0.6 s late in a build of 10^7 rows). So the handlers run only when a signal is pending, and
// then without the collection. The interpreter keeps both facts in bits of the thread's state
// (PyThreadState.eval_breaker, a public field of the 3.14 structure; the bits are
// _PY_SIGNALS_PENDING_BIT and _PY_GC_SCHEDULED_BIT of its internal pycore_ceval.h): its C-level
// signal handler sets the pending bit in the main thread's state, and PyErr_CheckSignals clears
// it. The scheduled bit is taken down for the handlers' run and put back after, so that the
// collection runs where it would without a signal, at the first bytecode after the entry (once a
// cancelled walk has released what it made); the handlers' own bytecode would otherwise run it.

#include <Python.h>

#include <atomic>
#include <cstdint>

namespace zuvra::native::python {

// The bits and the field are those of the interpreter version this module is built for; another
// version needs them checked again.
static_assert(PY_VERSION_HEX >= 0x030E0000 && PY_VERSION_HEX < 0x030F0000,
              "the bits of PyThreadState.eval_breaker read here are CPython 3.14's");
inline constexpr std::uintptr_t SIGNALS_PENDING_BIT = std::uintptr_t{1} << 1;
inline constexpr std::uintptr_t COLLECTION_SCHEDULED_BIT = std::uintptr_t{1} << 4;

// True when a signal has arrived whose handlers have not run: for `thread`, the main thread's
// state, which stays alive while that thread is in released work. Reads the word atomically, as the
// interpreter does, and needs no lock. Always false for any other thread's state.
inline bool signals_pending(PyThreadState* thread) {
    const std::atomic_ref<std::uintptr_t> breaker(thread->eval_breaker);
    return (breaker.load(std::memory_order_relaxed) & SIGNALS_PENDING_BIT) != 0;
}

// With the lock held, `thread` being the calling thread's state: when a signal is pending, runs
// the handlers, without a collection, and returns 1, or -1 with the exception of a handler that
// raised set; 0 (nothing run) when none is pending.
int run_pending_signal_handlers(PyThreadState* thread);

}  // namespace zuvra::native::python
