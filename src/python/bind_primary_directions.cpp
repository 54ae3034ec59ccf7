/*
 * Binds the primary-directions code. It covers the NativeSpeculumPoint class, scalar helpers that
 * pybind11 maps directly, and pair and matrix entries. Those entries accept either
 * NativeSpeculumPoint instances or any object that carries the needed attributes. Such objects are
 * converted to native points with the lock held, one item at a time with a signal checkpoint
 * before each. Only the two matrix computations then run without the lock. Entries that take a
 * method code check it for emptiness before reading any point, so that error is reported ahead of
 * any point error.
 */
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bindings.hpp"
#include "converters.hpp"
#include "gil.hpp"
#include "pickling.hpp"
#include "zuvra/native/primary_directions.hpp"

namespace zuvra::native::python {

namespace {

// The attribute `name` of `obj`, or a null object when it has none. Errors other than
// AttributeError that the look-up raises pass through.
py::object optional_attribute(py::handle obj, const char* name) {
    // PyObject_GetOptionalAttrString returns 1 with a new reference when the attribute is found.
    // It returns 0 and leaves value null when the attribute is absent, and returns -1 with an
    // exception set for any other error.
    PyObject* value = nullptr;
    const int found = PyObject_GetOptionalAttrString(obj.ptr(), name, &value);
    if (found < 0) {
        throw py::error_already_set();
    }
    // reinterpret_steal takes over the new reference. When the attribute was absent, value is null
    // and the returned object tests false.
    return py::reinterpret_steal<py::object>(value);
}

// Both a missing attribute (a null object) and an explicit None count as not present.
bool present(const py::object& value) { return value && !value.is_none(); }

// A NativeSpeculumPoint instance (a subclass too) is copied; any other object is read by its
// attributes: ra, dec and ha required (AttributeError otherwise); name, dsa, nsa, upper, f and
// is_eastern optional, None counting as absent except for is_eastern, where it means false; an
// absent is_eastern is ha < 0.
NativeSpeculumPoint speculum_point_from_python(py::handle obj) {
    // The cast yields a reference, and returning it by value copies it, so later changes to the
    // Python object do not reach the native point.
    if (py::isinstance<NativeSpeculumPoint>(obj)) {
        return py::cast<const NativeSpeculumPoint&>(obj);
    }
    NativeSpeculumPoint p;
    // name is read only when the attribute exists. Otherwise the point keeps its default name.
    if (const py::object name = optional_attribute(obj, "name")) {
        p.name = py::cast<std::string>(name);
    }
    // These three use attr(), which raises AttributeError when the attribute is missing, so ra,
    // dec and ha are required.
    p.ra = to_double(obj.attr("ra"));
    p.dec = to_double(obj.attr("dec"));
    p.ha = to_double(obj.attr("ha"));
    // Each optional numeric field keeps its default when the attribute is absent or None.
    if (const py::object v = optional_attribute(obj, "dsa"); present(v)) p.dsa = to_double(v);
    if (const py::object v = optional_attribute(obj, "nsa"); present(v)) p.nsa = to_double(v);
    if (const py::object v = optional_attribute(obj, "upper"); present(v)) {
        p.upper = py::cast<bool>(v);
    }
    if (const py::object v = optional_attribute(obj, "f"); present(v)) p.f = to_double(v);
    // is_eastern separates absent from None: None means false, while an absent attribute falls
    // back to the sign of ha. For example, ha = -15 gives true, and ha = 0 or ha = 15 gives false.
    if (const py::object v = optional_attribute(obj, "is_eastern")) {
        p.is_eastern = v.is_none() ? false : py::cast<bool>(v);
    } else {
        p.is_eastern = p.ha < 0.0;
    }
    return p;
}

std::vector<NativeSpeculumPoint> speculum_points_from_python(const py::sequence& points) {
    const std::size_t n = py::len(points);
    // Not reserved from len(): a sequence such as range(2**62) must fail at its first item.
    std::vector<NativeSpeculumPoint> out;
    // The checkpoint runs before each item so that reading a long sequence can be interrupted.
    // Items are read with the lock held because attribute access can run Python code.
    for (std::size_t i = 0; i < n; ++i) {
        signal_checkpoint();
        out.push_back(speculum_point_from_python(sequence_item(points, i)));
    }
    return out;
}

// The native entries refuse an empty code with the same text, but only after the points have been
// read: the binding refuses it first, so that the empty code is reported before any point's error.
void refuse_empty_method(const std::string& method) {
    // Only an empty string is refused here. Any other code, known or not, is left to the native
    // entry.
    if (method.empty()) {
        throw std::invalid_argument("Primary direction method code cannot be empty");
    }
}

}  // namespace

void bind_primary_directions(py::module_& m) {
    // Every constructor argument has a default. NativeSpeculumPoint() therefore builds a point
    // with an empty name, all numbers zero, upper true and is_eastern false.
    refuse_pickling(py::class_<NativeSpeculumPoint>(m, "NativeSpeculumPoint"))
        .def(py::init([](std::string name, double lon, double lat, double ra, double dec, double ha,
                         double dsa, double nsa, bool upper, double f, bool is_eastern) {
                 return NativeSpeculumPoint{std::move(name), lon, lat,       ra, dec, ha, dsa, nsa,
                                            upper,           f,   is_eastern};
             }),
             py::arg("name") = "", py::arg("lon") = 0.0, py::arg("lat") = 0.0, py::arg("ra") = 0.0,
             py::arg("dec") = 0.0, py::arg("ha") = 0.0, py::arg("dsa") = 0.0, py::arg("nsa") = 0.0,
             py::arg("upper") = true, py::arg("f") = 0.0, py::arg("is_eastern") = false)
        .def_property("name", text_field_getter(&NativeSpeculumPoint::name),
                      text_field_setter(&NativeSpeculumPoint::name))
        .def_readwrite("lon", &NativeSpeculumPoint::lon)
        .def_readwrite("lat", &NativeSpeculumPoint::lat)
        .def_readwrite("ra", &NativeSpeculumPoint::ra)
        .def_readwrite("dec", &NativeSpeculumPoint::dec)
        .def_readwrite("ha", &NativeSpeculumPoint::ha)
        .def_readwrite("dsa", &NativeSpeculumPoint::dsa)
        .def_readwrite("nsa", &NativeSpeculumPoint::nsa)
        .def_readwrite("upper", &NativeSpeculumPoint::upper)
        .def_readwrite("f", &NativeSpeculumPoint::f)
        .def_readwrite("is_eastern", &NativeSpeculumPoint::is_eastern);

    // These helpers take and return plain numbers and booleans, so the native functions are bound
    // directly and pybind11 converts the arguments.
    m.def("campanus_regio_sin_zenith_distance", &campanus_regio_sin_zenith_distance,
          "Branch-independent sine of zenith distance for Campanus/Regiomontanus.", py::arg("dec"),
          py::arg("ha"), py::arg("geo_lat"));
    m.def("regiomontanus_pole_height", &regiomontanus_pole_height,
          "Pole height in degrees under the Regiomontanus circle of position.", py::arg("dec"),
          py::arg("ha"), py::arg("geo_lat"));
    m.def("topocentric_pole_height", &topocentric_pole_height,
          "Pole height in degrees under the Topocentric proportional semi-arc law.", py::arg("ha"),
          py::arg("dsa"), py::arg("nsa"), py::arg("upper"), py::arg("geo_lat"));
    m.def("under_pole_w", &under_pole_w,
          "Oblique ascension/descension under pole height in degrees [0, 360).", py::arg("ra"),
          py::arg("dec"), py::arg("pole_deg"), py::arg("is_eastern"));
    m.def("under_pole_arc_native", &under_pole_arc_native,
          "Direct arc under pole in degrees [0, 360).", py::arg("sig_ra"), py::arg("sig_dec"),
          py::arg("sig_is_eastern"), py::arg("prom_ra"), py::arg("prom_dec"), py::arg("pole_deg"));
    m.def("regiomontanus_under_pole_arc", &regiomontanus_under_pole_arc,
          "Regiomontanus under-pole direct arc in degrees [0, 360).", py::arg("sig_ra"),
          py::arg("sig_dec"), py::arg("sig_ha"), py::arg("sig_is_eastern"), py::arg("prom_ra"),
          py::arg("prom_dec"), py::arg("geo_lat"));
    m.def("topocentric_under_pole_arc", &topocentric_under_pole_arc,
          "Topocentric under-pole direct arc in degrees [0, 360).", py::arg("sig_ra"),
          py::arg("sig_dec"), py::arg("sig_ha"), py::arg("sig_dsa"), py::arg("sig_nsa"),
          py::arg("sig_upper"), py::arg("sig_is_eastern"), py::arg("prom_ra"), py::arg("prom_dec"),
          py::arg("geo_lat"));
    m.def(
        "compute_under_pole_pair_arcs",
        [](py::object sig, py::object prom, double geo_lat, const std::string& method) {
            // The method code is checked before either point is converted, so an empty code is
            // reported even when a point is also malformed.
            refuse_empty_method(method);
            const NativeSpeculumPoint s = speculum_point_from_python(sig);
            const NativeSpeculumPoint p = speculum_point_from_python(prom);
            // The native (direct, converse) result is returned to Python as a tuple.
            return arcs_to_tuple(compute_under_pole_pair_arcs(s, p, geo_lat, method));
        },
        "Compute traditional (direct, converse) primary direction under-pole arcs for a single "
        "pair.",
        py::arg("sig"), py::arg("prom"), py::arg("geo_lat"), py::arg("method"));
    m.def(
        "compute_under_pole_arcs_matrix",
        [](const py::sequence& points, double geo_lat, const std::string& method) {
            refuse_empty_method(method);
            // Conversion needs the lock. Only the N-by-N computation below runs without it, and it
            // reads only this native vector.
            const std::vector<NativeSpeculumPoint> native = speculum_points_from_python(points);
            const DirectionMatrix matrix = without_gil(
                [&] { return compute_under_pole_arcs_matrix(native, geo_lat, method); });
            // The native matrix is turned into nested Python lists after the lock is back.
            return direction_matrix_to_list(matrix);
        },
        "Compute NxN matrix of (direct, converse) primary direction under-pole arcs with GIL "
        "released.",
        py::arg("points"), py::arg("geo_lat"), py::arg("method"));
    m.def("placidian_required_ha", &placidian_required_ha,
          "Required hour angle for temporal fraction under Placidian semi-arcs.", py::arg("f"),
          py::arg("dsa"), py::arg("nsa"));
    m.def("placidian_mundane_arc", &placidian_mundane_arc,
          "Direct Placidian mundane primary direction arc in degrees [0, 360).", py::arg("sig_f"),
          py::arg("prom_ha"), py::arg("prom_dsa"), py::arg("prom_nsa"));
    m.def(
        "compute_placidian_pair_arcs",
        [](py::object sig, py::object prom, const std::string& converse_mode) {
            // converse_mode, which defaults to "T", is passed to the native function as given. No
            // method code is checked in the Placidian entries.
            const NativeSpeculumPoint s = speculum_point_from_python(sig);
            const NativeSpeculumPoint p = speculum_point_from_python(prom);
            return arcs_to_tuple(compute_placidian_pair_arcs(s, p, converse_mode));
        },
        "Compute Placidian (direct, converse) primary direction arcs for a single pair.",
        py::arg("sig"), py::arg("prom"), py::arg("converse_mode") = "T");
    m.def(
        "compute_placidian_arcs_matrix",
        [](const py::sequence& points, const std::string& converse_mode) {
            // As in the under-pole matrix, the points are converted with the lock held before the
            // lock-free computation.
            const std::vector<NativeSpeculumPoint> native = speculum_points_from_python(points);
            const DirectionMatrix matrix =
                without_gil([&] { return compute_placidian_arcs_matrix(native, converse_mode); });
            return direction_matrix_to_list(matrix);
        },
        "Compute NxN matrix of Placidian (direct, converse) primary direction arcs with GIL "
        "released.",
        py::arg("points"), py::arg("converse_mode") = "T");
}

}  // namespace zuvra::native::python
