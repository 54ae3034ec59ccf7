/*
 * Binds the visibility code: a direct-extinction interpolation kernel, a response-weight resolver,
 * the HeliacalEvent result type, arcus visionis, and evaluator-driven altitude, Sun-crossing and
 * heliacal searches. Evaluators arrive as shared IEvaluator pointers. Each entry checks its
 * required ones with require_evaluators before dereferencing them, while earth_eval may be None
 * and is passed on as a raw pointer. Python sequences are converted to native vectors first. Every
 * native computation except heliacal_signed_elongation then runs without the lock.
 */
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "bindings.hpp"
#include "converters.hpp"
#include "evaluator_arguments.hpp"
#include "gil.hpp"
#include "pickling.hpp"
#include "zuvra/native/visibility.hpp"

namespace zuvra::native::python {

namespace {

using EvaluatorPtr = std::shared_ptr<IEvaluator>;

}  // namespace

void bind_visibility(py::module_& m) {
    using Kernel = PhysicalVisibilityDirectExtinctionKernel;
    // The kernel takes over the converted magnitude list by move, together with the spectral bin
    // count.
    refuse_pickling(py::class_<Kernel>(m, "_PhysicalVisibilityDirectExtinctionKernel"))
        .def(py::init([](FloatList extinction_magnitude, std::uint64_t spectral_bin_count) {
                 return std::make_unique<Kernel>(std::move(extinction_magnitude.values),
                                                 spectral_bin_count);
             }),
             py::arg("extinction_magnitude"), py::arg("spectral_bin_count"))
        .def(
            "interpolate",
            [](const Kernel& kernel, std::uint64_t low, std::uint64_t high, double fraction) {
                // The row is computed without the lock and returned as a pair of tuples:
                // magnitudes first, then transmissions.
                const DirectExtinctionRow row =
                    without_gil([&] { return kernel.interpolate(low, high, fraction); });
                return py::make_tuple(double_vector_to_tuple(row.magnitudes),
                                      double_vector_to_tuple(row.transmissions));
            },
            py::arg("low"), py::arg("high"), py::arg("fraction"));

    m.def(
        "_physical_visibility_resolve_response_weights",
        [](const py::sequence& band_wavelength_nm, const py::sequence& band_differential_magnitude,
           const py::sequence& spectral_bin_start_nm, double base_scotopic_to_photopic_ratio,
           const py::sequence& base_photopic, const py::sequence& base_scotopic) {
            // All five sequences are copied into std::vector with the lock held before the lock is
            // released, so the native call sees only native data.
            const std::vector<double> wavelengths =
                sequence_to_double_vector(band_wavelength_nm, "Band wavelengths");
            const std::vector<double> magnitudes = sequence_to_double_vector(
                band_differential_magnitude, "Band differential magnitudes");
            const std::vector<double> bins =
                sequence_to_double_vector(spectral_bin_start_nm, "Spectral bins");
            const std::vector<double> photopic =
                sequence_to_double_vector(base_photopic, "Base photopic weights");
            const std::vector<double> scotopic =
                sequence_to_double_vector(base_scotopic, "Base scotopic weights");
            const ResolvedResponseWeights resolved = without_gil([&] {
                return physical_visibility_resolve_response_weights(wavelengths, magnitudes, bins,
                                                                    base_scotopic_to_photopic_ratio,
                                                                    photopic, scotopic);
            });
            // The result is returned as (ratio, photopic tuple, scotopic tuple).
            return py::make_tuple(resolved.ratio, double_vector_to_tuple(resolved.photopic),
                                  double_vector_to_tuple(resolved.scotopic));
        },
        py::arg("band_wavelength_nm"), py::arg("band_differential_magnitude"),
        py::arg("spectral_bin_start_nm"), py::arg("base_scotopic_to_photopic_ratio"),
        py::arg("base_photopic"), py::arg("base_scotopic"),
        "Resolve one doctrine-free physical-visibility response-weight kernel.");

    // Only read-only fields are bound and no constructor is, so Python cannot create or modify a
    // HeliacalEvent.
    refuse_pickling(py::class_<HeliacalEvent>(m, "HeliacalEvent"))
        .def_readonly("event_kind", &HeliacalEvent::event_kind)
        .def_readonly("jd_ut", &HeliacalEvent::jd_ut)
        .def_readonly("is_found", &HeliacalEvent::is_found)
        .def_readonly("arcus_visionis", &HeliacalEvent::arcus_visionis)
        .def_readonly("elongation", &HeliacalEvent::elongation)
        .def_readonly("star_altitude", &HeliacalEvent::star_altitude)
        .def_readonly("day_offset", &HeliacalEvent::day_offset);

    // The native function is bound directly, and pybind11 converts its three scalar arguments.
    m.def("arcus_visionis", &arcus_visionis, py::arg("mag"), py::arg("limiting_mag"),
          py::arg("extinction_k"),
          "Compute required Arcus Visionis for visibility via Schoch/Ptolemy logic.");

    m.def(
        "target_topocentric_altitude",
        [](const EvaluatorPtr& target_eval, double jd_ut, double lat_deg, double lon_deg,
           double pressure_mbar, double temperature_c, bool use_refraction, double delta_t,
           const EvaluatorPtr& earth_eval) {
            // The required evaluator is checked with the lock still held, before the lock-free
            // call dereferences it. A None earth_eval arrives as an empty shared_ptr, so
            // earth_eval.get() passes null.
            require_evaluators("target_topocentric_altitude", {&target_eval});
            return without_gil([&] {
                return target_topocentric_altitude(*target_eval, jd_ut, lat_deg, lon_deg,
                                                   pressure_mbar, temperature_c, use_refraction,
                                                   delta_t, earth_eval.get());
            });
        },
        py::arg("target_eval"), py::arg("jd_ut"), py::arg("lat_deg"), py::arg("lon_deg"),
        py::arg("pressure_mbar") = 1013.25, py::arg("temperature_c") = 10.0,
        py::arg("use_refraction") = true, py::arg("delta_t") = 64.184,
        py::arg("earth_eval") = py::none(),
        "Compute topocentric altitude with optional annual aberration via Earth evaluator.");

    m.def(
        "find_sun_at_alt",
        [](const EvaluatorPtr& sun_eval, double jd_midnight, double lat_deg, double lon_deg,
           double target_alt, bool morning, double delta_t,
           const EvaluatorPtr& earth_eval) -> py::object {
            // Only sun_eval is required; earth_eval is optional here too.
            require_evaluators("find_sun_at_alt", {&sun_eval});
            const SunAltitudeCrossing crossing = without_gil([&] {
                return find_sun_at_alt(*sun_eval, jd_midnight, lat_deg, lon_deg, target_alt,
                                       morning, delta_t, earth_eval.get());
            });
            // A crossing that was not found becomes None instead of a number, which is why the
            // lambda returns py::object.
            if (!crossing.found) {
                return py::none();
            }
            // Otherwise the crossing's Julian day is returned as a Python float.
            return py::float_(crossing.jd);
        },
        py::arg("sun_eval"), py::arg("jd_midnight"), py::arg("lat_deg"), py::arg("lon_deg"),
        py::arg("target_alt"), py::arg("morning"), py::arg("delta_t") = 64.184,
        py::arg("earth_eval") = py::none(),
        "Solve for JD within a half-day window where the Sun reaches a target altitude.");

    m.def(
        "search_heliacal_rising",
        [](const EvaluatorPtr& star_eval, const EvaluatorPtr& sun_eval, double jd_start, double lat,
           double lon, double arcus_visionis_val, std::int32_t search_days, double delta_t,
           const EvaluatorPtr& earth_eval, double delta_t_rate_seconds_per_day,
           NutationEpochCache* nutation_cache) {
            // The star and Sun evaluators are both required. A None nutation_cache arrives as a
            // null NutationEpochCache pointer.
            require_evaluators("search_heliacal_rising", {&star_eval, &sun_eval});
            return without_gil([&] {
                return search_heliacal_rising(
                    *star_eval, *sun_eval, jd_start, lat, lon, arcus_visionis_val, search_days,
                    delta_t, earth_eval.get(), delta_t_rate_seconds_per_day, nutation_cache);
            });
        },
        py::arg("star_eval"), py::arg("sun_eval"), py::arg("jd_start"), py::arg("lat"),
        py::arg("lon"), py::arg("arcus_visionis_val"), py::arg("search_days"),
        py::arg("delta_t") = 64.184, py::arg("earth_eval") = py::none(),
        py::arg("delta_t_rate_seconds_per_day") = 0.0, py::arg("nutation_cache") = py::none(),
        "Native fast-path search for star heliacal rising (morning appearance).");

    m.def(
        "search_heliacal_setting",
        [](const EvaluatorPtr& star_eval, const EvaluatorPtr& sun_eval, double jd_start, double lat,
           double lon, double arcus_visionis_val, std::int32_t search_days, double delta_t,
           const EvaluatorPtr& earth_eval, double setting_elongation_threshold,
           double setting_visibility_factor, double delta_t_rate_seconds_per_day,
           NutationEpochCache* nutation_cache) {
            // The setting search takes the same arguments as the rising search plus two setting
            // parameters, which default to 12.0 and 0.5.
            require_evaluators("search_heliacal_setting", {&star_eval, &sun_eval});
            return without_gil([&] {
                return search_heliacal_setting(
                    *star_eval, *sun_eval, jd_start, lat, lon, arcus_visionis_val, search_days,
                    delta_t, earth_eval.get(), setting_elongation_threshold,
                    setting_visibility_factor, delta_t_rate_seconds_per_day, nutation_cache);
            });
        },
        py::arg("star_eval"), py::arg("sun_eval"), py::arg("jd_start"), py::arg("lat"),
        py::arg("lon"), py::arg("arcus_visionis_val"), py::arg("search_days"),
        py::arg("delta_t") = 64.184, py::arg("earth_eval") = py::none(),
        py::arg("setting_elongation_threshold") = 12.0, py::arg("setting_visibility_factor") = 0.5,
        py::arg("delta_t_rate_seconds_per_day") = 0.0, py::arg("nutation_cache") = py::none(),
        "Native fast-path search for star heliacal setting (morning disappearance).");

    m.def(
        "heliacal_signed_elongation",
        [](const EvaluatorPtr& star_eval, const EvaluatorPtr& sun_eval, double jd_ut,
           double delta_t, const EvaluatorPtr& earth_eval, NutationEpochCache* nutation_cache) {
            // Unlike the other evaluator entries, this call does not release the lock. The
            // evaluators are still checked before they are dereferenced.
            require_evaluators("heliacal_signed_elongation", {&star_eval, &sun_eval});
            return heliacal_signed_elongation(*star_eval, *sun_eval, jd_ut, delta_t,
                                              earth_eval.get(), nutation_cache);
        },
        py::arg("star_eval"), py::arg("sun_eval"), py::arg("jd_ut"), py::arg("delta_t") = 64.184,
        py::arg("earth_eval") = py::none(), py::arg("nutation_cache") = py::none(),
        "Compute signed ecliptic elongation between star and Sun.");
}

}  // namespace zuvra::native::python
