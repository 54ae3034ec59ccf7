#include "bindings.hpp"

namespace zuvra::native::python {

void bind_penumbral_geometry(py::module_& m) {
    (void)m;
}

}  // namespace zuvra::native::python
