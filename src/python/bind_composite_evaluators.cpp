#include "bindings.hpp"

namespace zuvra::native::python {

void bind_composite_evaluators(py::module_& m) {
    (void)m;
}

}  // namespace zuvra::native::python
