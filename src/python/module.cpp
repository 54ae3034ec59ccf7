// The extension module's entry point. pybind11's module definition provides the interpreter-version
// check, multi-phase initialisation and the per-interpreter cache of completed modules.

#include <pybind11/pybind11.h>

#include <exception>

#include "bindings.hpp"
#include "gil.hpp"
#include "zuvra/native/nutation.hpp"

PYBIND11_MODULE(_zuvra_native, m, pybind11::multiple_interpreters::not_supported()) {
    // Thread-local blocks that glibc would allocate at their first use are allocated for the
    // importing thread now. The OpenMP runtime's static TLS takes part of glibc's surplus, so the
    // C++ runtime's exception globals and this module's block can be dynamic ones, and glibc ends
    // the process, instead of reporting failure, when such a lazy allocation meets exhausted
    // memory: the first std::bad_alloc thrown under memory exhaustion would do just that. Reading
    // one variable of a block allocates the whole block.
    [[maybe_unused]] volatile int pending = std::uncaught_exceptions();
    [[maybe_unused]] volatile unsigned slot = zuvra::native::nutation_thread_cache().next_slot;
    // The thread whose released work answers Ctrl-C (see gil.hpp).
    zuvra::native::python::remember_signal_handling_thread();
    zuvra::native::python::register_module_bindings(m);
}
