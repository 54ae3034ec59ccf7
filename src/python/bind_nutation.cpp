#include "bindings.hpp"
#include "zuvra/native/chebyshev.hpp"

namespace zuvra::native::python {

void bind_nutation(py::module_& m) {
    // set_nutation_2000a_tables, nutation_2000a

    m.def("_runtime_avx2_available", &_runtime_avx2_available);

    // nutation_2000r06_series_ready, NutationEpochCache
    (void)m;
}

}  // namespace zuvra::native::python
