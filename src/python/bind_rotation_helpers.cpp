#include "bindings.hpp"

namespace zuvra::native::python {

void bind_rotation_helpers(py::module_& m) {
    (void)m;
}

}  // namespace zuvra::native::python
