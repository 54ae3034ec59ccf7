#pragma once
// Python callables as native objectives of one double, for the entries that keep the interpreter
// lock and call them over and over (the root finders and scans, the light-time solver).
//
// The argument is loaded as pybind11 loads a std::function<R(double)> (any callable; None gives an
// empty objective, whose first call throws std::bad_function_call; a function of this module with
// exactly that native signature is called directly, without Python), but a Python callable is then
// called here and its result converted by to_double, so that an error raised inside the result's
// own conversion passes through as itself, as an error raised by the callable does.
//
// A scan over a builtin (math.sin) or over a module function runs no bytecode, so the interpreter
// never looks at pending signals on its own: every SIGNAL_CHECK_INTERVAL-th objective call first
// runs the interpreter's signal handlers when a signal is pending (the lock is held), and the
// exception of a handler that raises (KeyboardInterrupt for Ctrl-C) ends the search. At the same
// checks the lock is offered to the other Python threads, by a brief release, once two switch
// intervals (sys.getswitchinterval) have passed since the last offer. A thread that has waited for
// the lock longer than one interval asks its holder to hand it over, and the release then does so,
// as the interpreter's own loop would; but every time the lock is taken again the waiter's
// interval starts afresh, so releases more frequent than that would keep the request from ever
// being made. Any other entry that keeps the lock while it loops can count its steps with a
// SignalCheck in the same way.

#include <pybind11/functional.h>
#include <pybind11/pybind11.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <type_traits>

#include "converters.hpp"

namespace zuvra::native::python {

namespace py = pybind11;

template <class Result>
struct PythonObjective {
    Result (*native)(double) = nullptr;  // a function of this module, called directly
    py::object callable;                 // any other callable; empty for None
};

inline constexpr std::uint64_t SIGNAL_CHECK_INTERVAL = 4096;

// Shared by every copy of the objectives of one entry call (solvers copy them freely).
class SignalCheck {
public:
    void count_call() {
        if (++calls_ % SIGNAL_CHECK_INTERVAL != 0) {
            return;
        }
        run_signal_handlers_if_pending();
        offer_lock();
    }

private:
    using Clock = std::chrono::steady_clock;

    void offer_lock() {
        const Clock::time_point now = Clock::now();
        if (!timing_) {
            timing_ = true;
            last_offer_ = now;
            const double interval_s =
                py::module_::import("sys").attr("getswitchinterval")().cast<double>();
            period_ = std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double>(2.0 * interval_s));
            return;
        }
        if (now - last_offer_ < period_) {
            return;
        }
        last_offer_ = now;
        const py::gil_scoped_release offer;
    }

    std::uint64_t calls_ = 0;
    bool timing_ = false;  // set at the first check, which reads the switch interval
    Clock::time_point last_offer_{};
    Clock::duration period_{};
};

// The native objective of `f` for the duration of one entry call: `f` and `signals` must outlive
// every copy of it.
template <class Result>
std::function<Result(double)> objective_function(const PythonObjective<Result>& f,
                                                 SignalCheck& signals) {
    if (f.native != nullptr) {
        return [native = f.native, &signals](double t) {
            signals.count_call();
            return native(t);
        };
    }
    if (!f.callable) {
        return {};
    }
    return [&f, &signals](double t) -> Result {
        signals.count_call();
        const py::object result = f.callable(t);
        if constexpr (std::is_same_v<Result, double>) {
            return to_double(result);
        } else {
            return result.cast<Result>();
        }
    };
}

}  // namespace zuvra::native::python

namespace pybind11::detail {

template <class Result>
struct type_caster<zuvra::native::python::PythonObjective<Result>> {
    using function_caster = make_caster<std::function<Result(double)>>;
    PYBIND11_TYPE_CASTER(zuvra::native::python::PythonObjective<Result>, function_caster::name);

    bool load(handle src, bool convert) {
        function_caster function;
        if (!function.load(src, convert)) {
            return false;
        }
        const std::function<Result(double)>& loaded = function;
        value = {};
        if (!loaded) {
            return true;  // None
        }
        if (const auto* native = loaded.template target<Result (*)(double)>()) {
            value.native = *native;
        } else {
            value.callable = reinterpret_borrow<object>(src);
        }
        return true;
    }
};

}  // namespace pybind11::detail
