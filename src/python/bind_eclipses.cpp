#include "bindings.hpp"

namespace zuvra::native::python {

void bind_eclipses(py::module_& m) {
    (void)m;
}

}  // namespace zuvra::native::python
