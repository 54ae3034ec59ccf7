#include "bindings.hpp"

namespace zuvra::native::python {

void bind_angular_separation_overloads(py::module_& m) {
    (void)m;
}

}  // namespace zuvra::native::python
