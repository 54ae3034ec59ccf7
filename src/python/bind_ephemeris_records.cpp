#include "bindings.hpp"

namespace zuvra::native::python {

void bind_ephemeris_records(py::module_& m) {
    // horner, lagrange_interpolate

    // spk_chebyshev_record ... spk_type13_record
    (void)m;
}

}  // namespace zuvra::native::python
