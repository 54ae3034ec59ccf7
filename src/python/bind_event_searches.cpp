#include "bindings.hpp"

namespace zuvra::native::python {

void bind_event_searches(py::module_& m) {
    (void)m;
}

}  // namespace zuvra::native::python
