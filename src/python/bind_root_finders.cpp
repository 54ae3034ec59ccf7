#include <pybind11/functional.h>
#include <pybind11/stl.h>

#include "bindings.hpp"
#include "zuvra/native/roots.hpp"

namespace zuvra::native::python {

void bind_root_finders(py::module_& m) {
    m.def("brent_root", &brent_root, py::arg("f"), py::arg("a"), py::arg("b"),
          py::arg("tol") = 1e-12, py::arg("max_iter") = 100);
    m.def("brent_minimize", &brent_minimize, py::arg("f"), py::arg("a"), py::arg("b"),
          py::arg("tol") = 1e-12, py::arg("max_iter") = 100);
    m.def("newton_safe", &newton_safe, py::arg("f"), py::arg("df"), py::arg("a"), py::arg("b"),
          py::arg("tol") = 1e-12, py::arg("max_iter") = 100);
    m.def("find_roots", &find_roots, py::arg("f"), py::arg("a"), py::arg("b"), py::arg("dt"),
          py::arg("tol") = 1e-12);
    m.def("find_extrema", &find_extrema, py::arg("f"), py::arg("a"), py::arg("b"), py::arg("dt"),
          py::arg("tol") = 1e-12);
    m.def("solve_light_time", &solve_light_time, py::arg("target_ephemeris"),
          py::arg("observer_pos"), py::arg("t_obs"), py::arg("initial_tau") = 0.0,
          py::arg("tol") = 1e-12, py::arg("max_iter") = 10);
}

}  // namespace zuvra::native::python
