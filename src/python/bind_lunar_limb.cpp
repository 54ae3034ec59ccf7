#include "bindings.hpp"

namespace zuvra::native::python {

void bind_lunar_limb(py::module_& m) {
    (void)m;
}

}  // namespace zuvra::native::python
