#include <cstdint>
#include <vector>

#include "bindings.hpp"
#include "converters.hpp"
#include "gil.hpp"
#include "pickling.hpp"
#include "zuvra/native/chebyshev.hpp"
#include "zuvra/native/constants.hpp"
#include "zuvra/native/nutation.hpp"

namespace zuvra::native::python {

namespace {

// One coefficient row [sin_coefficient, cos_coefficient, multiplier, ...], microarcseconds, with
// 1 to 14 argument multipliers.
NutationTerm nutation_term_from_python(py::handle row) {
    const std::size_t n = py::len(row);
    if (n < 3) {
        throw std::runtime_error("Nutation term rows must contain at least 3 entries");
    }
    NutationTerm term;
    term.sin_coefficient = to_double(sequence_item(row, 0));
    term.cos_coefficient = to_double(sequence_item(row, 1));
    if (n - 2 > NUTATION_ARGUMENT_COUNT) {
        throw std::runtime_error("Nutation term rows exceed the supported 14 arguments");
    }
    for (std::size_t i = 2; i < n; ++i) {
        term.multipliers[i - 2] = to_int32(sequence_item(row, i));
    }
    term.argument_count = n - 2;
    return term;
}

std::vector<NutationTerm> nutation_table_from_python(py::handle rows, std::size_t count) {
    std::vector<NutationTerm> table;
    table.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        signal_checkpoint();
        table.push_back(nutation_term_from_python(sequence_item(rows, i)));
    }
    return table;
}

}  // namespace

void bind_nutation(py::module_& m) {
    // ls_terms is the longitude (Delta psi) table and pl_terms the obliquity (Delta epsilon) table,
    // each holding luni-solar and planetary rows alike: not the luni-solar and planetary series
    // that LS and PL name in the IAU 2000A literature (ERFA's nut00a). The keywords are part of the
    // Python API and stay.
    m.def(
        "set_nutation_2000a_tables",
        [](const py::sequence& ls_terms, const py::sequence& pl_terms, std::uint64_t ls_j0_count,
           std::uint64_t pl_j0_count) {
            const std::size_t ls_count = py::len(ls_terms);
            const std::size_t pl_count = py::len(pl_terms);
            std::vector<NutationTerm> longitude = nutation_table_from_python(ls_terms, ls_count);
            std::vector<NutationTerm> obliquity = nutation_table_from_python(pl_terms, pl_count);
            set_nutation_2000a_tables(std::move(longitude), std::move(obliquity), ls_j0_count,
                                      pl_j0_count);
        },
        py::arg("ls_terms"), py::arg("pl_terms"), py::arg("ls_j0_count"), py::arg("pl_j0_count"));
    m.def(
        "nutation_2000a",
        [](double jd_tt) {
            const NutationAngles angles = without_gil([jd_tt] { return nutation_2000r06(jd_tt); });
            return py::make_tuple(angles.dpsi * RAD_TO_DEG, angles.deps * RAD_TO_DEG);
        },
        py::arg("jd_tt"));

    m.def("_runtime_avx2_available", &_runtime_avx2_available);

    m.def("nutation_2000r06_series_ready", &nutation_2000r06_series_ready);
    refuse_pickling(py::class_<NutationEpochCache>(m, "NutationEpochCache"))
        .def(py::init<>())
        .def_property_readonly("size", &NutationEpochCache::size);
}

}  // namespace zuvra::native::python
