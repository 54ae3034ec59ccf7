#include "bindings.hpp"
#include "zuvra/native/event_searches.hpp"

namespace zuvra::native::python {

void bind_angular_separation_overloads(py::module_& m) {
    // Evaluators by reference: pybind11 refuses None here and tries the next overload.
    m.def("angular_separation",
          [](const IEvaluator& a, const IEvaluator& b, const IEvaluator& observer, double jd) {
              return angular_separation(a, b, observer, jd);
          });
    m.def("angular_separation",
          [](const Vec3& u, const Vec3& v) { return angular_separation(u, v); });
}

}  // namespace zuvra::native::python
