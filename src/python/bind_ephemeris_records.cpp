#include "bindings.hpp"
#include "converters.hpp"
#include "zuvra/native/polynomial.hpp"

namespace zuvra::native::python {

void bind_ephemeris_records(py::module_& m) {
    m.def(
        "horner",
        [](const py::sequence& coeffs, double x) {
            return horner(sequence_to_double_vector(coeffs, "Horner coefficients"), x);
        },
        py::arg("coeffs"), py::arg("x"));
    m.def(
        "lagrange_interpolate",
        [](const py::sequence& x_pts, const py::sequence& y_pts, double x) {
            const std::vector<double> xs = sequence_to_double_vector(x_pts, "Lagrange x points");
            const std::vector<double> ys = sequence_to_double_vector(y_pts, "Lagrange y points");
            return lagrange_interpolate(xs, ys, x);
        },
        py::arg("x_pts"), py::arg("y_pts"), py::arg("x"));

    // spk_chebyshev_record ... spk_type13_record
    (void)m;
}

}  // namespace zuvra::native::python
