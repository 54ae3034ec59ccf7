#include "bindings.hpp"

namespace zuvra::native::python {

void bind_coordinate_conversions(py::module_& m) {
    (void)m;
}

}  // namespace zuvra::native::python
