#include <pybind11/stl.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "bindings.hpp"
#include "zuvra/native/table_evaluators.hpp"

namespace zuvra::native::python {

void bind_kernel_handles(py::module_& m) {
    py::class_<ChebyshevEvaluator, IEvaluator, std::shared_ptr<ChebyshevEvaluator>>(
        m, "ChebyshevEvaluator")
        .def(py::init<double, double, std::uint64_t, std::uint64_t, std::uint64_t,
                      std::vector<double>>());

    // SpkSegmentEvaluator, NativeSpkKernelHandle

    // NativePckKernelHandle

    // NativePlanetaryEvaluator
    (void)m;
}

}  // namespace zuvra::native::python
