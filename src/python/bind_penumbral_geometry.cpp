/*
 * Binds the penumbral shadow-geometry routines: a clearance scanner built from epochs and shadow
 * rows, the result types it and the envelope search return, and two free functions. Python inputs
 * are first read into native fixed-size rows, so the work done after the lock is released touches
 * no Python object. Geometric failures are caught inside the lock-free section by
 * penumbral_geometry_without_gil and raised as ArithmeticError only after the lock is back. Other
 * exceptions reach pybind11's standard translation unchanged.
 */
#include <pybind11/stl.h>

#include <array>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "bindings.hpp"
#include "converters.hpp"
#include "gil.hpp"
#include "pickling.hpp"
#include "zuvra/native/penumbral.hpp"

namespace zuvra::native::python {

namespace {

// Runs the geometry with the lock released. A geometric failure (PenumbralGeometryError) is kept as
// text and raised as ArithmeticError only once the lock is back; invalid rows
// (std::invalid_argument) and every other kind leave unchanged for the standard translation.
template <class Work>
auto penumbral_geometry_without_gil(Work&& work) {
    // Written inside the lock-free lambda and read only after without_gil has returned, so the
    // message outlives the caught exception.
    std::optional<std::string> failure;
    // The work's result is wrapped in std::optional so that the catch branch has a value to
    // return. Any exception type other than PenumbralGeometryError leaves this lambda and
    // without_gil untouched.
    auto result = without_gil([&]() -> std::optional<decltype(work())> {
        try {
            return work();
        } catch (const PenumbralGeometryError& error) {
            failure = error.what();
            return std::nullopt;
        }
    });
    if (failure) {
        // Setting a Python error needs the lock, which is why the raise waits until without_gil
        // has returned.
        py::set_error(PyExc_ArithmeticError, failure->c_str());
        throw py::error_already_set();
    }
    // An empty failure means the lambda returned work()'s value, so result holds a value here.
    return std::move(*result);
}

// The rows, read by the module's list readers: each a native copy, safe to read without the lock.
using Site = FloatRow<3>;
using ShadowRowArgument = FloatRow<std::tuple_size_v<ShadowRow>>;
using ShadowRowWithBasisArgument = FloatRow<std::tuple_size_v<ShadowRowWithBasis>>;

}  // namespace

void bind_penumbral_geometry(py::module_& m) {
    // The scan result is read-only from Python, and no constructor is bound, so instances only
    // come from scan().
    refuse_pickling(py::class_<PenumbralClearanceScan>(m, "PenumbralClearanceScan"))
        .def_readonly("sampled_maximum", &PenumbralClearanceScan::sampled_maximum)
        .def_property_readonly("local_maximum_brackets", [](const PenumbralClearanceScan& self) {
            // Each bracket is a triple of doubles. They are flattened row by row so that
            // flat_rows_to_list can rebuild them; for example, two brackets give 6 doubles and a
            // 2-by-3 list.
            const auto& brackets = self.local_maximum_brackets;
            std::vector<double> flat;
            flat.reserve(3 * brackets.size());
            for (const auto& triple : brackets) {
                flat.insert(flat.end(), triple.begin(), triple.end());
            }
            return flat_rows_to_list(flat.data(), brackets.size(), 3);
        });

    refuse_pickling(py::class_<PenumbralClearanceScanner>(m, "PenumbralClearanceScanner"))
        .def(py::init([](FloatList epochs, FloatRowList<std::tuple_size_v<ShadowRow>> shadow_rows) {
                 // Read by the module's list readers; checked with the lock held, polling.
                 return with_signal_checks([&] {
                     // The converted epochs and rows are moved into the scanner instead of being
                     // copied again. Construction runs with the lock held inside
                     // with_signal_checks.
                     return PenumbralClearanceScanner(std::move(epochs.values),
                                                      std::move(shadow_rows.values));
                 });
             }),
             py::arg("epochs"), py::arg("shadow_rows"))
        .def_property_readonly("size", &PenumbralClearanceScanner::size)
        .def(
            "scan",
            [](const PenumbralClearanceScanner& self, const Site& site_xyz_itrf_km,
               double witness_epoch, const ShadowRowArgument& witness_shadow_row) {
                // The three-element site row becomes a Vec3 before the lock is released.
                const auto& xyz = site_xyz_itrf_km.values;
                const Vec3 site{xyz[0], xyz[1], xyz[2]};
                // self, site and the witness row are all native here, so the scan runs without the
                // lock.
                return without_gil(
                    [&] { return self.scan(site, witness_epoch, witness_shadow_row.values); });
            },
            py::arg("site_xyz_itrf_km"), py::arg("witness_epoch"), py::arg("witness_shadow_row"));

    // A read-only view of one candidate. Its Vec3 position is handed to Python as a plain [x, y,
    // z] list rather than a Vec3 object.
    refuse_pickling(py::class_<PenumbralEnvelopeCandidate>(m, "PenumbralEnvelopeCandidate"))
        .def_readonly("azimuth_rad", &PenumbralEnvelopeCandidate::azimuth_rad)
        .def_property_readonly("xyz_itrf_km",
                               [](const PenumbralEnvelopeCandidate& self) {
                                   const Vec3& x = self.xyz_itrf_km;
                                   return double_vector_to_list({x.x, x.y, x.z});
                               })
        .def_readonly("latitude_deg", &PenumbralEnvelopeCandidate::latitude_deg)
        .def_readonly("longitude_deg", &PenumbralEnvelopeCandidate::longitude_deg)
        .def_readonly("signed_half_chord_sq_km2",
                      &PenumbralEnvelopeCandidate::signed_half_chord_sq_km2);

    m.def(
        "penumbral_lawful_azimuth_interval",
        [](const ShadowRowWithBasisArgument& shadow_row) {
            // The converted row is bound by reference, and the lambda below captures it by
            // reference, so the native calls read this copy.
            const ShadowRowWithBasis& row = shadow_row.values;
            // Validation runs inside the wrapper too, so anything validate_shadow_row_with_basis
            // throws follows the same rule: a PenumbralGeometryError becomes ArithmeticError, and
            // other exceptions pass through.
            const PenumbralAzimuthInterval interval = penumbral_geometry_without_gil([&] {
                validate_shadow_row_with_basis(row);
                return penumbral_lawful_azimuth_interval(row);
            });
            // The interval is flattened to the list [start_rad, end_rad, full_circle].
            return double_vector_to_list(
                {interval.start_rad, interval.end_rad, interval.full_circle});
        },
        py::arg("shadow_row"));

    m.def(
        "penumbral_envelope_candidates",
        [](const ShadowRowWithBasisArgument& shadow_row, const ShadowRowArgument& before_shadow_row,
           const ShadowRowArgument& after_shadow_row) {
            // The three rows go to the native function as converted. Its result is returned
            // unchanged, and pybind11 converts it to a Python value.
            return penumbral_geometry_without_gil([&] {
                return penumbral_envelope_candidates(shadow_row.values, before_shadow_row.values,
                                                     after_shadow_row.values);
            });
        },
        py::arg("shadow_row"), py::arg("before_shadow_row"), py::arg("after_shadow_row"));
}

}  // namespace zuvra::native::python
