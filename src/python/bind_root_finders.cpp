#include "bindings.hpp"

namespace zuvra::native::python {

void bind_root_finders(py::module_& m) {
    (void)m;
}

}  // namespace zuvra::native::python
