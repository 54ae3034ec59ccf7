/*
 * Exposes the native mean-obliquity function to Python as mean_obliquity_p03, taking a single
 * argument jd_tt.
 */
#include "bindings.hpp"
#include "zuvra/native/precession.hpp"

namespace zuvra::native::python {

void bind_mean_obliquity(py::module_& m) {
    m.def("mean_obliquity_p03", &mean_obliquity_p03, py::arg("jd_tt"),
          "IAU 2006 Mean Obliquity (P03 model).");
}

}  // namespace zuvra::native::python
