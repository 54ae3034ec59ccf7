// The extension module's entry point. pybind11's module definition provides the interpreter-version
// check, multi-phase initialisation and the per-interpreter cache of completed modules.

#include <pybind11/pybind11.h>

#include "bindings.hpp"

PYBIND11_MODULE(_zuvra_native, m, pybind11::multiple_interpreters::not_supported()) {
    zuvra::native::python::register_module_bindings(m);
}
