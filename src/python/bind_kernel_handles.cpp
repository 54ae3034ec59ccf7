#include <pybind11/stl.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bindings.hpp"
#include "converters.hpp"
#include "gil.hpp"
#include "zuvra/native/planetary.hpp"

namespace zuvra::native::python {

namespace {

// One route spec: any item that becomes a 3-tuple of 32-bit ints (start_i, end_i, data_type);
// the entries are converted last to first.
SegmentSpec route_spec_from_python(py::handle item, const char* shape_message) {
    py::tuple spec = py::isinstance<py::tuple>(item) ? py::reinterpret_borrow<py::tuple>(item)
                                                     : py::tuple(py::reinterpret_borrow<py::object>(item));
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
    // ChebyshevEvaluator

    // SpkSegmentEvaluator, NativeSpkKernelHandle

    // NativePckKernelHandle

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
