#include <pybind11/stl.h>

#include "bindings.hpp"
#include "pickling.hpp"
#include "zuvra/native/smoothing_spline.hpp"

namespace zuvra::native::python {

void bind_lunar_limb(py::module_& m) {
    refuse_pickling(py::class_<CubicSmoothingSpline>(m, "CubicSmoothingSpline"))
        .def(py::init<std::vector<double>, std::vector<double>, double>(), py::arg("x"),
             py::arg("y"), py::arg("p"))
        .def("evaluate", &CubicSmoothingSpline::evaluate, py::arg("target"))
        .def("get_knots", &CubicSmoothingSpline::get_knots)
        .def("get_y_hat", &CubicSmoothingSpline::get_y_hat)
        .def("get_M", &CubicSmoothingSpline::get_M);
}

}  // namespace zuvra::native::python
