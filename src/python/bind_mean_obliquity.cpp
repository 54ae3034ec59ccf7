#include "bindings.hpp"

namespace zuvra::native::python {

void bind_mean_obliquity(py::module_& m) {
    (void)m;
}

}  // namespace zuvra::native::python
