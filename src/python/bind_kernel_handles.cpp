#include <pybind11/stl.h>

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bindings.hpp"
#include "converters.hpp"
#include "gil.hpp"
#include "kernel_results.hpp"
#include "zuvra/native/evaluator.hpp"
#include "zuvra/native/pck.hpp"
#include "zuvra/native/planetary.hpp"
#include "zuvra/native/spk.hpp"
#include "zuvra/native/table_evaluators.hpp"

namespace zuvra::native::python {

namespace {

// The item as a tuple: a tuple (or subclass) as it is, anything else through the interpreter's
// sequence-to-tuple conversion, whose error passes through.
py::tuple as_tuple(py::handle item) {
    if (PyTuple_Check(item.ptr())) {
        return py::reinterpret_borrow<py::tuple>(item);
    }
    PyObject* tuple = PySequence_Tuple(item.ptr());
    if (tuple == nullptr) {
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::tuple>(tuple);
}

SegmentSpec spec_from_tuple(const py::tuple& t) {
    return {py::cast<std::int32_t>(t[0]), py::cast<std::int32_t>(t[1]), py::cast<std::int32_t>(t[2])};
}

std::vector<SegmentSpec> parse_segment_specs(const py::iterable& specs) {
    std::vector<SegmentSpec> parsed;
    for (py::handle item : specs) {
        const py::tuple t = as_tuple(item);
        if (t.size() != 3) {
            throw std::runtime_error("segment spec must be a 3-tuple of (start_i, end_i, data_type)");
        }
        parsed.push_back(spec_from_tuple(t));
    }
    return parsed;
}

struct SegmentRequest {
    SegmentSpec spec;
    double jd;
    double jd2;
};

std::vector<SegmentRequest> parse_segment_requests(const py::iterable& requests) {
    std::vector<SegmentRequest> parsed;
    for (py::handle item : requests) {
        const py::tuple t = as_tuple(item);
        const std::size_t size = t.size();
        if (size != 4 && size != 5) {
            throw std::runtime_error(
                "segment request must be a 4-tuple of (start_i, end_i, data_type, jd) or 5-tuple of "
                "(start_i, end_i, data_type, jd, jd2)");
        }
        const SegmentSpec spec = spec_from_tuple(t);
        const double jd = py::cast<double>(t[3]);
        const double jd2 = size == 5 ? py::cast<double>(t[4]) : 0.0;
        parsed.push_back({spec, jd, jd2});
    }
    return parsed;
}

// One route spec: any item that becomes a 3-tuple of 32-bit ints (start_i, end_i, data_type);
// the entries are converted last to first.
SegmentSpec route_spec_from_python(py::handle item, const char* shape_message) {
    const py::tuple spec = as_tuple(item);
    if (spec.size() != 3) {
        throw std::runtime_error(shape_message);
    }
    const auto data_type = py::cast<std::int32_t>(spec[2]);
    const auto end_i = py::cast<std::int32_t>(spec[1]);
    const auto start_i = py::cast<std::int32_t>(spec[0]);
    return {start_i, end_i, data_type};
}

std::vector<SegmentSpec> public_specs_from_python(const py::iterable& specs) {
    std::vector<SegmentSpec> out;
    for (py::handle item : specs) {
        out.push_back(route_spec_from_python(item, "public segment spec must be a 3-tuple"));
    }
    return out;
}

// Entries in the dict's order, read from a list of its items so that conversion code cannot
// change the dict under the iteration.
BodyRoutes body_routes_from_python(const py::dict& routes) {
    BodyRoutes out;
    const py::list items = py::reinterpret_steal<py::list>(PyDict_Items(routes.ptr()));
    if (!items) {
        throw py::error_already_set();
    }
    for (py::handle entry : items) {
        const py::tuple pair = py::reinterpret_borrow<py::tuple>(entry);
        std::string name = py::cast<std::string>(pair[0]);
        SegmentRoute route;
        for (py::handle item : py::iter(pair[1])) {
            route.push_back(route_spec_from_python(item, "body segment spec must be a 3-tuple"));
        }
        out.add(std::move(name), std::move(route));
    }
    return out;
}

py::list apparent_positions_to_list(const std::vector<PlanetaryApparentPosition>& positions) {
    py::list out;
    for (const PlanetaryApparentPosition& p : positions) {
        out.append(py::make_tuple(p.name, p.lon_deg, p.lat_deg, p.dist_km, p.lon_speed_deg_per_day,
                                  p.retrograde));
    }
    return out;
}

}  // namespace

void bind_kernel_handles(py::module_& m) {
    py::class_<ChebyshevEvaluator, IEvaluator, std::shared_ptr<ChebyshevEvaluator>>(
        m, "ChebyshevEvaluator")
        .def(py::init<double, double, std::uint64_t, std::uint64_t, std::uint64_t,
                      std::vector<double>>());

    py::class_<SpkSegmentEvaluator, IEvaluator, std::shared_ptr<SpkSegmentEvaluator>>(
        m, "SpkSegmentEvaluator")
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
                const PositionVelocity pv = without_gil([&] { return self.position_and_velocity(jd, jd2); });
                return position_velocity_to_tuple(pv);
            },
            py::arg("jd"), py::arg("jd2") = 0.0);

    py::class_<NativeSpkKernelHandle, std::shared_ptr<NativeSpkKernelHandle>>(m, "NativeSpkKernelHandle")
        .def("catalog",
             [](const NativeSpkKernelHandle& self) { return daf_catalog_to_dict(self.catalog()); })
        .def("load_segment_evaluator",
             [](NativeSpkKernelHandle& self, std::int32_t start_i, std::int32_t end_i,
                std::int32_t data_type) {
                 return without_gil([&] { return self.load_segment_evaluator(start_i, end_i, data_type); });
             })
        .def(
            "batch_segment_position_and_velocity",
            [](NativeSpkKernelHandle& self, const py::iterable& specs, double jd, double jd2) {
                const std::vector<SegmentSpec> parsed = parse_segment_specs(specs);
                // Row i: position then velocity.
                std::vector<double> states(parsed.size() * 6);
                without_gil([&] {
                    for (std::size_t i = 0; i < parsed.size(); ++i) {
                        const SegmentSpec& s = parsed[i];
                        const PositionVelocity pv =
                            self.load_segment_evaluator(s.start_i, s.end_i, s.data_type)
                                ->position_and_velocity(jd, jd2);
                        double* row = states.data() + i * 6;
                        row[0] = pv.position.x;
                        row[1] = pv.position.y;
                        row[2] = pv.position.z;
                        row[3] = pv.velocity.x;
                        row[4] = pv.velocity.y;
                        row[5] = pv.velocity.z;
                    }
                });
                return flat_row_pairs_to_list(states.data(), parsed.size(), 3);
            },
            py::arg("specs"), py::arg("jd"), py::arg("jd2") = 0.0)
        .def("batch_segment_position_requests",
             [](NativeSpkKernelHandle& self, const py::iterable& requests) {
                 const std::vector<SegmentRequest> parsed = parse_segment_requests(requests);
                 std::vector<double> positions(parsed.size() * 3);
                 without_gil([&] {
                     for (std::size_t i = 0; i < parsed.size(); ++i) {
                         const SegmentRequest& r = parsed[i];
                         const Vec3 p = self.load_segment_evaluator(r.spec.start_i, r.spec.end_i,
                                                                    r.spec.data_type)
                                            ->position(r.jd, r.jd2);
                         positions[i * 3] = p.x;
                         positions[i * 3 + 1] = p.y;
                         positions[i * 3 + 2] = p.z;
                     }
                 });
                 return flat_rows_to_list(positions.data(), parsed.size(), 3);
             })
        .def(
            "segment_position",
            [](NativeSpkKernelHandle& self, std::int32_t start_i, std::int32_t end_i,
               std::int32_t data_type, double jd, double jd2) {
                const Vec3 p = without_gil([&] {
                    return self.load_segment_evaluator(start_i, end_i, data_type)->position(jd, jd2);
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
                 return without_gil([&] { return self.segment_cache_size(); });
             })
        .def("segment_cache_limit",
             [](const NativeSpkKernelHandle& self) { return self.segment_cache_limit(); });

    py::class_<NativePckKernelHandle, std::shared_ptr<NativePckKernelHandle>>(m, "NativePckKernelHandle")
        .def("catalog", [](const NativePckKernelHandle& self) { return pck_catalog_to_dict(self); })
        .def(
            "coverage",
            [](const NativePckKernelHandle& self, std::int32_t frame_class_id) {
                const auto [first, last] = self.coverage(frame_class_id);
                return py::make_tuple(first, last);
            },
            py::arg("frame_class_id") = DEFAULT_PCK_FRAME_CLASS_ID)
        .def(
            "euler_angles",
            [](NativePckKernelHandle& self, double jd_tdb, std::int32_t frame_class_id) {
                const std::array<double, 3> a =
                    without_gil([&] { return self.euler_angles(jd_tdb, frame_class_id); });
                return py::make_tuple(a[0], a[1], a[2]);
            },
            py::arg("jd_tdb"), py::arg("frame_class_id") = DEFAULT_PCK_FRAME_CLASS_ID)
        .def(
            "rotation_matrix",
            [](NativePckKernelHandle& self, double jd_tdb, std::int32_t frame_class_id) {
                const Mat3 r = without_gil([&] { return self.rotation_matrix(jd_tdb, frame_class_id); });
                const auto& d = r.data;
                return py::make_tuple(py::make_tuple(d[0][0], d[0][1], d[0][2]),
                                      py::make_tuple(d[1][0], d[1][1], d[1][2]),
                                      py::make_tuple(d[2][0], d[2][1], d[2][2]));
            },
            py::arg("jd_tdb"), py::arg("frame_class_id") = DEFAULT_PCK_FRAME_CLASS_ID)
        .def("close", [](NativePckKernelHandle& self) { without_gil([&] { self.close(); }); })
        .def("segment_cache_size", [](const NativePckKernelHandle& self) {
            return without_gil([&] { return self.segment_cache_size(); });
        });

    py::class_<NativePlanetaryEvaluator, std::shared_ptr<NativePlanetaryEvaluator>>(
        m, "NativePlanetaryEvaluator")
        .def(py::init<std::shared_ptr<NativeSpkKernelHandle>>())
        .def(
            "evaluate_all_planets_apparent_geocentric_ecliptic",
            [](NativePlanetaryEvaluator& self, const std::vector<std::string>& bodies,
               const py::iterable& public_specs, const py::dict& body_specs, double epoch_tdb,
               double obliquity_deg, const py::sequence& rotation_matrix) {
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
                return apparent_positions_to_list(positions);
            },
            py::arg("bodies"), py::arg("public_specs"), py::arg("body_specs"), py::arg("epoch_tdb"),
            py::arg("obliquity_deg"), py::arg("rotation_matrix"), py::arg("rate_step_days"),
            py::arg("rate_minus_epoch_tdb"), py::arg("rate_minus_obliquity_deg"),
            py::arg("rate_minus_rotation_matrix"), py::arg("rate_plus_epoch_tdb"),
            py::arg("rate_plus_obliquity_deg"), py::arg("rate_plus_rotation_matrix"));
}

}  // namespace zuvra::native::python
