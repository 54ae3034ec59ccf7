/*
 * Registers the kernel-handle classes for Python: the Chebyshev and SPK segment evaluators, the
 * SPK and PCK kernel handles, and a planetary evaluator built from an SPK handle. Each class is
 * held by shared_ptr and refuses pickling. Most methods follow one pattern: parse the Python
 * arguments into C++ values with the lock held, run the native query inside without_gil, then
 * convert the result back under the lock. The SPK handle also hands out segment evaluators, either
 * to Python or used on the spot for single evaluations.
 */
#include <pybind11/stl.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bindings.hpp"
#include "converters.hpp"
#include "gil.hpp"
#include "kernel_results.hpp"
#include "pickling.hpp"
#include "zuvra/native/evaluator.hpp"
#include "zuvra/native/pck.hpp"
#include "zuvra/native/planetary.hpp"
#include "zuvra/native/spk.hpp"
#include "zuvra/native/table_evaluators.hpp"

namespace zuvra::native::python {

namespace {

// Each row is a (name, lon_deg, lat_deg, dist_km, lon_speed_deg_per_day, retrograde) tuple, and a
// signal checkpoint is taken before each row is built.
py::list apparent_positions_to_list(const std::vector<PlanetaryApparentPosition>& positions) {
    return rows_list(positions.size(), [&](std::size_t i) {
        signal_checkpoint();
        const PlanetaryApparentPosition& p = positions[i];
        return py::make_tuple(p.name, p.lon_deg, p.lat_deg, p.dist_km, p.lon_speed_deg_per_day,
                              p.retrograde);
    });
}

}  // namespace

void bind_kernel_handles(py::module_& m) {
    // Registering IEvaluator as the base lets a ChebyshevEvaluator be passed wherever a bound
    // function expects an IEvaluator. The constructor takes the same scalar fields as the
    // Chebyshev payload dict, but takes the coefficients as one flat list, which the caller must
    // flatten from the nested tuples.
    refuse_pickling(py::class_<ChebyshevEvaluator, IEvaluator, std::shared_ptr<ChebyshevEvaluator>>(
                        m, "ChebyshevEvaluator"))
        .def(py::init([](double init, double intlen, std::uint64_t record_count,
                         std::uint64_t component_count, std::uint64_t coefficient_count,
                         FloatList coefficients) {
            // The coefficient vector is moved into the evaluator. The three counts tell it how the
            // flat list splits into records, components and coefficients.
            return std::make_shared<ChebyshevEvaluator>(init, intlen, record_count, component_count,
                                                        coefficient_count,
                                                        std::move(coefficients.values));
        }));

    // Both methods take an optional jd2, defaulting to 0.0. Evaluation runs without the lock, and
    // the vector or the position-velocity pair is converted after it.
    refuse_pickling(
        py::class_<SpkSegmentEvaluator, IEvaluator, std::shared_ptr<SpkSegmentEvaluator>>(
            m, "SpkSegmentEvaluator"))
        .def(
            "position",
            [](const SpkSegmentEvaluator& self, double jd, double jd2) {
                const Vec3 p = without_gil([&] { return self.position(jd, jd2); });
                return position_to_list(p);
            },
            py::arg("jd"), py::arg("jd2") = 0.0)
        .def(
            "position_and_velocity",
            [](const SpkSegmentEvaluator& self, double jd, double jd2) {
                const PositionVelocity pv =
                    without_gil([&] { return self.position_and_velocity(jd, jd2); });
                return position_velocity_to_tuple(pv);
            },
            py::arg("jd"), py::arg("jd2") = 0.0);

    // catalog runs with the lock held, because it only converts the handle's already-read catalog.
    refuse_pickling(py::class_<NativeSpkKernelHandle, std::shared_ptr<NativeSpkKernelHandle>>(
                        m, "NativeSpkKernelHandle"))
        .def("catalog",
             [](const NativeSpkKernelHandle& self) { return daf_catalog_to_dict(self.catalog()); })
        .def("load_segment_evaluator",
             [](NativeSpkKernelHandle& self, std::int32_t start_i, std::int32_t end_i,
                std::int32_t data_type) {
                 // The evaluator goes back to Python, where it can be kept and evaluated
                 // repeatedly; segment_position, by contrast, loads one per call.
                 return without_gil(
                     [&] { return self.load_segment_evaluator(start_i, end_i, data_type); });
             })
        .def(
            "batch_segment_position_and_velocity",
            [](NativeSpkKernelHandle& self, const py::iterable& specs, double jd, double jd2) {
                // The iterable is parsed before the lock is released because Python objects must
                // not be read without it. If parsing throws, no native work is done. One jd, jd2
                // pair applies to every spec.
                const std::vector<SegmentSpec> parsed = segment_specs_from_python(specs);
                const std::vector<PositionVelocity> states =
                    without_gil([&] { return self.batch_position_and_velocity(parsed, jd, jd2); });
                return position_velocities_to_list(states);
            },
            py::arg("specs"), py::arg("jd"), py::arg("jd2") = 0.0)
        .def("batch_segment_position_requests",
             [](NativeSpkKernelHandle& self, const py::iterable& requests) {
                 // batch_positions takes no separate date, so whatever each position needs must
                 // come in the parsed requests.
                 const std::vector<SegmentRequest> parsed = segment_requests_from_python(requests);
                 const std::vector<Vec3> positions =
                     without_gil([&] { return self.batch_positions(parsed); });
                 return positions_to_list(positions);
             })
        .def(
            "segment_position",
            [](NativeSpkKernelHandle& self, std::int32_t start_i, std::int32_t end_i,
               std::int32_t data_type, double jd, double jd2) {
                // Loading the evaluator and evaluating it happen in one released-lock block, and
                // the evaluator is not handed to Python.
                const Vec3 p = without_gil([&] {
                    return self.load_segment_evaluator(start_i, end_i, data_type)
                        ->position(jd, jd2);
                });
                return position_to_list(p);
            },
            py::arg("start_i"), py::arg("end_i"), py::arg("data_type"), py::arg("jd"),
            py::arg("jd2") = 0.0)
        .def(
            "segment_position_and_velocity",
            [](NativeSpkKernelHandle& self, std::int32_t start_i, std::int32_t end_i,
               std::int32_t data_type, double jd, double jd2) {
                const PositionVelocity pv = without_gil([&] {
                    return self.load_segment_evaluator(start_i, end_i, data_type)
                        ->position_and_velocity(jd, jd2);
                });
                return position_velocity_to_tuple(pv);
            },
            py::arg("start_i"), py::arg("end_i"), py::arg("data_type"), py::arg("jd"),
            py::arg("jd2") = 0.0)
        .def("close", [](NativeSpkKernelHandle& self) { without_gil([&] { self.close(); }); })
        .def("segment_cache_size",
             [](const NativeSpkKernelHandle& self) {
                 // The cache size is read without the lock, while segment_cache_limit below is
                 // read with it held.
                 return without_gil([&] { return self.segment_cache_size(); });
             })
        .def("segment_cache_limit",
             [](const NativeSpkKernelHandle& self) { return self.segment_cache_limit(); });

    refuse_pickling(py::class_<NativePckKernelHandle, std::shared_ptr<NativePckKernelHandle>>(
                        m, "NativePckKernelHandle"))
        .def("catalog", [](const NativePckKernelHandle& self) { return pck_catalog_to_dict(self); })
        .def(
            "coverage",
            [](const NativePckKernelHandle& self, std::int32_t frame_class_id) {
                // coverage runs with the lock held and returns the (first, last) pair as a tuple.
                // Here and in the two methods below, frame_class_id defaults to
                // DEFAULT_PCK_FRAME_CLASS_ID.
                const auto [first, last] = self.coverage(frame_class_id);
                return py::make_tuple(first, last);
            },
            py::arg("frame_class_id") = DEFAULT_PCK_FRAME_CLASS_ID)
        .def(
            "euler_angles",
            [](NativePckKernelHandle& self, double jd_tdb, std::int32_t frame_class_id) {
                // The three Euler angles come back as a tuple in array order.
                const std::array<double, 3> a =
                    without_gil([&] { return self.euler_angles(jd_tdb, frame_class_id); });
                return py::make_tuple(a[0], a[1], a[2]);
            },
            py::arg("jd_tdb"), py::arg("frame_class_id") = DEFAULT_PCK_FRAME_CLASS_ID)
        .def(
            "rotation_matrix",
            [](NativePckKernelHandle& self, double jd_tdb, std::int32_t frame_class_id) {
                // The rotation is computed without the lock and converted through mat3_to_tuple
                // once it is back.
                const Mat3 r =
                    without_gil([&] { return self.rotation_matrix(jd_tdb, frame_class_id); });
                return mat3_to_tuple(r);
            },
            py::arg("jd_tdb"), py::arg("frame_class_id") = DEFAULT_PCK_FRAME_CLASS_ID)
        .def("close", [](NativePckKernelHandle& self) { without_gil([&] { self.close(); }); })
        .def("segment_cache_size", [](const NativePckKernelHandle& self) {
            return without_gil([&] { return self.segment_cache_size(); });
        });

    // Built from an SPK kernel handle passed from Python. The shared_ptr holder means the handle
    // is shared, not copied.
    refuse_pickling(py::class_<NativePlanetaryEvaluator, std::shared_ptr<NativePlanetaryEvaluator>>(
                        m, "NativePlanetaryEvaluator"))
        .def(py::init<std::shared_ptr<NativeSpkKernelHandle>>())
        .def(
            "evaluate_all_planets_apparent_geocentric_ecliptic",
            [](NativePlanetaryEvaluator& self, const std::vector<std::string>& bodies,
               const py::iterable& public_specs, const py::dict& body_specs, double epoch_tdb,
               double obliquity_deg, const py::sequence& rotation_matrix) {
                // The specs iterable, the routes dict and the matrix sequence are all converted
                // first, because the work below runs without the lock and may see only C++ values.
                // bodies was already copied into a vector by pybind11's stl caster before the
                // lambda ran.
                const auto specs = public_specs_from_python(public_specs);
                const auto routes = body_routes_from_python(body_specs);
                const Mat3 rotation = mat3_from_python(rotation_matrix);
                const auto positions = without_gil([&] {
                    return self.evaluate_all_planets_apparent_geocentric_ecliptic(
                        bodies, specs, routes, epoch_tdb, obliquity_deg, rotation);
                });
                return apparent_positions_to_list(positions);
            },
            py::arg("bodies"), py::arg("public_specs"), py::arg("body_specs"), py::arg("epoch_tdb"),
            py::arg("obliquity_deg"), py::arg("rotation_matrix"))
        .def(
            "evaluate_all_planets_apparent_with_speed",
            [](NativePlanetaryEvaluator& self, const std::vector<std::string>& bodies,
               const py::iterable& public_specs, const py::dict& body_specs, double epoch_tdb,
               double obliquity_deg, const py::sequence& rotation_matrix, double rate_step_days,
               double rate_minus_epoch_tdb, double rate_minus_obliquity_deg,
               const py::sequence& rate_minus_rotation_matrix, double rate_plus_epoch_tdb,
               double rate_plus_obliquity_deg, const py::sequence& rate_plus_rotation_matrix) {
                // Three rotation matrices are parsed, one for epoch_tdb and one each for the
                // rate_minus and rate_plus epochs, all before the lock is released.
                const auto specs = public_specs_from_python(public_specs);
                const auto routes = body_routes_from_python(body_specs);
                const Mat3 rotation = mat3_from_python(rotation_matrix);
                const Mat3 minus_rotation = mat3_from_python(rate_minus_rotation_matrix);
                const Mat3 plus_rotation = mat3_from_python(rate_plus_rotation_matrix);
                const auto positions = without_gil([&] {
                    return self.evaluate_all_planets_apparent_with_speed(
                        bodies, specs, routes, epoch_tdb, obliquity_deg, rotation, rate_step_days,
                        rate_minus_epoch_tdb, rate_minus_obliquity_deg, minus_rotation,
                        rate_plus_epoch_tdb, rate_plus_obliquity_deg, plus_rotation);
                });
                // The rows have the same tuple layout as the geocentric ecliptic method above.
                return apparent_positions_to_list(positions);
            },
            py::arg("bodies"), py::arg("public_specs"), py::arg("body_specs"), py::arg("epoch_tdb"),
            py::arg("obliquity_deg"), py::arg("rotation_matrix"), py::arg("rate_step_days"),
            py::arg("rate_minus_epoch_tdb"), py::arg("rate_minus_obliquity_deg"),
            py::arg("rate_minus_rotation_matrix"), py::arg("rate_plus_epoch_tdb"),
            py::arg("rate_plus_obliquity_deg"), py::arg("rate_plus_rotation_matrix"));
}

}  // namespace zuvra::native::python
