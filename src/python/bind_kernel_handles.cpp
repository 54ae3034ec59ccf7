#include "bindings.hpp"

namespace zuvra::native::python {

void bind_kernel_handles(py::module_& m) {
    // ChebyshevEvaluator

    // SpkSegmentEvaluator, NativeSpkKernelHandle

    // NativePckKernelHandle

    // NativePlanetaryEvaluator
    (void)m;
}

}  // namespace zuvra::native::python
