#include "bindings.hpp"

namespace zuvra::native::python {

void bind_primary_directions(py::module_& m) {
    (void)m;
}

}  // namespace zuvra::native::python
