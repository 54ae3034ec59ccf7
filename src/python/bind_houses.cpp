/*
 * Binds the house-angle functions. Four scalar functions go straight to Python by pointer, while
 * reduce_local_angles and calculate_houses_cusps run without the interpreter lock and repack their
 * structs as a tuple or a list.
 */
#include <string>
#include <vector>

#include "bindings.hpp"
#include "converters.hpp"
#include "gil.hpp"
#include "zuvra/native/houses.hpp"

namespace zuvra::native::python {

void bind_houses(py::module_& m) {
    // Bound by function pointer, so these run with the lock held and pybind11 converts their
    // double results.
    m.def("mc_from_armc", &mc_from_armc, py::arg("armc"), py::arg("obliquity"));
    m.def("asc_from_armc", &asc_from_armc, py::arg("armc"), py::arg("obliquity"), py::arg("lat"));
    m.def("vertex_from_armc", &vertex_from_armc, py::arg("armc"), py::arg("obliquity"),
          py::arg("lat"));
    m.def("east_point_from_armc", &east_point_from_armc, py::arg("armc"), py::arg("obliquity"));
    m.def(
        "reduce_local_angles",
        [](double jd_ut, double jd_tt, double lat, double lon) {
            // The four doubles are captured by value, so the released-lock work holds only its own
            // copies.
            const LocalAngles a =
                without_gil([=] { return reduce_local_angles(jd_ut, jd_tt, lat, lon); });
            // The tuple order fixes the Python unpacking: armc, true obliquity, dpsi, mc, asc,
            // vertex, east point.
            return py::make_tuple(a.armc, a.true_obliquity, a.dpsi, a.mc, a.asc, a.vertex,
                                  a.east_point);
        },
        py::arg("jd_ut"), py::arg("jd_tt"), py::arg("lat"), py::arg("lon"));
    m.def(
        "calculate_houses_cusps",
        [](double armc, double obliquity, double lat, double asc, double mc,
           const std::string& system) {
            const HouseCusps cusps = without_gil(
                [&] { return calculate_houses_cusps(armc, obliquity, lat, asc, mc, system); });
            // HouseCusps is copied through its iterators into a vector so it can use the shared
            // double-list converter. Its element count sets the length of the list.
            return double_vector_to_list(std::vector<double>(cusps.begin(), cusps.end()));
        },
        py::arg("armc"), py::arg("obliquity"), py::arg("lat"), py::arg("asc"), py::arg("mc"),
        py::arg("system"));
}

}  // namespace zuvra::native::python
