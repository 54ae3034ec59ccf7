#include "bindings.hpp"

namespace zuvra::native::python {

void bind_kernel_files(py::module_& m) {
    (void)m;
}

}  // namespace zuvra::native::python
