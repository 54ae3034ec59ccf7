/*
 * Binds the lunar-limb geometry to Python: result records with list-valued fields, the
 * LolaPointCloud class, bulk vector functions over parallel coordinate lists, and 2D hull helpers.
 * Record fields go through float_list_field and int_list_field, which copy on every read and
 * replace the whole vector on every write. Point-cloud members go through on_copies, which copies
 * the arguments under the lock. It then runs the member either with the lock held and signal
 * checks polled (LOCK_HELD) or with the lock released (RELEASED). bind_lunar_limb registers the
 * records, then the cloud, then the bulk functions, then the hull functions.
 */
#include <pybind11/stl.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "bindings.hpp"
#include "converters.hpp"
#include "gil.hpp"
#include "pickling.hpp"
#include "zuvra/native/lunar_limb.hpp"
#include "zuvra/native/smoothing_spline.hpp"

namespace zuvra::native::python {

namespace {

using lola::CoordinateArrays;
using lola::LolaPointCloud;
using lola::MaxPerBin;
using lola::Point2D;
using lola::SkyPlanePaBinMaxima;
using lola::SkyPlaneProjection;
using lola::SphericalCoords;

// A read-write list-of-float field: every read builds a new list, an assignment replaces the
// whole vector. The read builds from a copy: a signal handler run while the list is being made
// may assign the field.
template <class Record>
void float_list_field(py::class_<Record>& cls, const char* name,
                      std::vector<double> Record::* field) {
    cls.def_property(
        name,
        [field](const Record& self) {
            // The snapshot is taken before any Python object is created, so the list always
            // matches one whole state of the field.
            const std::vector<double> values = self.*field;
            return double_vector_to_list(values);
        },
        [field](Record& self, FloatList values) { self.*field = std::move(values.values); });
}

// The same for a list-of-int field (32-bit bins, 64-bit unsigned indices), whose accessors are
// made as methods, so that their signatures show `self` as those of a def_readwrite field do.
template <class Record, class Index>
void int_list_field(py::class_<Record>& cls, const char* name, std::vector<Index> Record::* field) {
    cls.def_property(name,
                     py::cpp_function(
                         [field](const Record& self) {
                             const std::vector<Index> values = self.*field;
                             // if constexpr picks the converter at compile time. Here int32_t
                             // fields go to int32_vector_to_list, and the only other Index used
                             // here, uint64_t, goes to uint64_vector_to_list.
                             if constexpr (std::is_same_v<Index, std::int32_t>) {
                                 return int32_vector_to_list(values);
                             } else {
                                 return uint64_vector_to_list(values);
                             }
                         },
                         py::is_method(cls)),
                     py::cpp_function(
                         [field](Record& self, CheckedList<Index> values) {
                             // The converted list is moved in, replacing the old vector whole; no
                             // element-wise update is offered.
                             self.*field = std::move(values.values);
                         },
                         py::is_method(cls), py::is_setter()));
}

// The three coordinate arrays are returned in first, second, third order as one tuple of lists.
py::tuple three_lists(const CoordinateArrays& r) {
    return py::make_tuple(double_vector_to_list(r.first), double_vector_to_list(r.second),
                          double_vector_to_list(r.third));
}

void bind_records(py::module_& m) {
    // No constructor is bound for SphericalCoords, SkyPlaneProjection, SkyPlanePaBinMaxima or
    // MaxPerBin, so Python obtains these only from the functions that return them.
    auto spherical = refuse_pickling(py::class_<SphericalCoords>(m, "SphericalCoords"));
    float_list_field(spherical, "lon_deg", &SphericalCoords::lon_deg);
    float_list_field(spherical, "lat_deg", &SphericalCoords::lat_deg);
    float_list_field(spherical, "radius_km", &SphericalCoords::radius_km);

    // x and y are moved into the spline. evaluate and the getters run with the lock held, and
    // their results are converted by pybind11's casters.
    refuse_pickling(py::class_<CubicSmoothingSpline>(m, "CubicSmoothingSpline"))
        .def(py::init([](FloatList x, FloatList y, double p) {
                 return CubicSmoothingSpline(std::move(x.values), std::move(y.values), p);
             }),
             py::arg("x"), py::arg("y"), py::arg("p"))
        .def("evaluate", &CubicSmoothingSpline::evaluate, py::arg("target"))
        .def("get_knots", &CubicSmoothingSpline::get_knots)
        .def("get_y_hat", &CubicSmoothingSpline::get_y_hat)
        .def("get_M", &CubicSmoothingSpline::get_M);

    auto projection = refuse_pickling(py::class_<SkyPlaneProjection>(m, "SkyPlaneProjection"));
    float_list_field(projection, "east_km", &SkyPlaneProjection::east_km);
    float_list_field(projection, "north_km", &SkyPlaneProjection::north_km);
    float_list_field(projection, "radius_km", &SkyPlaneProjection::radius_km);
    float_list_field(projection, "pa_deg", &SkyPlaneProjection::pa_deg);

    auto maxima = refuse_pickling(py::class_<SkyPlanePaBinMaxima>(m, "SkyPlanePaBinMaxima"));
    int_list_field(maxima, "bin_indices", &SkyPlanePaBinMaxima::bin_indices);
    float_list_field(maxima, "bin_centers_unwrapped_deg",
                     &SkyPlanePaBinMaxima::bin_centers_unwrapped_deg);
    float_list_field(maxima, "radii_km", &SkyPlanePaBinMaxima::radii_km);
    int_list_field(maxima, "point_indices", &SkyPlanePaBinMaxima::point_indices);
    // These two counts are plain scalars, so def_readwrite suffices; only the vector fields need
    // the copying accessors.
    maxima.def_readwrite("bin_count", &SkyPlanePaBinMaxima::bin_count)
        .def_readwrite("admitted_source_point_count",
                       &SkyPlanePaBinMaxima::admitted_source_point_count);

    auto per_bin = refuse_pickling(py::class_<MaxPerBin>(m, "MaxPerBin"));
    int_list_field(per_bin, "bins", &MaxPerBin::bins);
    float_list_field(per_bin, "radii_km", &MaxPerBin::radii_km);
    int_list_field(per_bin, "point_indices", &MaxPerBin::point_indices);

    // Unlike the result records above, Point2D has a constructor taking x then y, so Python can
    // build the points that convex_hull_2d and ray_hull_intersection take.
    refuse_pickling(py::class_<Point2D>(m, "Point2D"))
        .def(py::init<double, double>())
        .def_readwrite("x", &Point2D::x)
        .def_readwrite("y", &Point2D::y);
}

// Runs a cloud member's work with the lock held, its polls running the pending handlers; or with
// the lock released.
constexpr auto LOCK_HELD = [](auto&& work) -> decltype(auto) { return with_signal_checks(work); };
constexpr auto RELEASED = [](auto&& work) -> decltype(auto) { return without_gil(work); };

// The binding of a cloud member: its arguments are copied while the lock is held, then `run`
// (LOCK_HELD or RELEASED) calls the member on the copies. The Vec3 fields are writable from
// Python: a signal handler that a member's polls run, or another thread while the lock is
// released, may assign them mid-call.
template <auto Member, class Result, class... Args, class Run>
auto on_copies_of(Result (LolaPointCloud::*)(Args...) const, Run run) {
    // The parameters are the member's argument types with const and reference stripped, so
    // pybind11 converts each into a value. The init-capture pack copies them once more into the
    // work lambda that run calls.
    return [run](const LolaPointCloud& self, const std::remove_cvref_t<Args>&... args) {
        // self is captured by reference; only the arguments are copied.
        return run([&self, ... copies = args] { return (self.*Member)(copies...); });
    };
}
// Member is passed twice: as a template argument, so it can be called, and as a value, so
// on_copies_of can deduce Result and Args from its type. Only const members of LolaPointCloud
// match that signature.
template <auto Member, class Run>
auto on_copies(Run run) {
    return on_copies_of<Member>(Member, run);
}

void bind_point_cloud(py::module_& m) {
    // The cloud can be built from three coordinate lists, which are moved in, or built empty. Of
    // the members bound through on_copies, only project_max_radius_per_pa_bin releases the lock.
    // Its raw_radius_min_km and raw_radius_max_km default to None, and observer_distance_km
    // defaults to infinity in both projection methods.
    refuse_pickling(py::class_<LolaPointCloud>(m, "LolaPointCloud"))
        .def(py::init([](FloatList x, FloatList y, FloatList z) {
            return LolaPointCloud(std::move(x.values), std::move(y.values), std::move(z.values));
        }))
        .def(py::init<>())
        .def("size", &LolaPointCloud::size)
        .def("x_data", &LolaPointCloud::x_data)
        .def("y_data", &LolaPointCloud::y_data)
        .def("z_data", &LolaPointCloud::z_data)
        .def("get_x", [](const LolaPointCloud& c) { return double_vector_to_list(c.get_x()); })
        .def("get_y", [](const LolaPointCloud& c) { return double_vector_to_list(c.get_y()); })
        .def("get_z", [](const LolaPointCloud& c) { return double_vector_to_list(c.get_z()); })
        // These keep the lock; their loops poll, and a pending signal's handlers run there.
        .def("filter_by_visibility", on_copies<&LolaPointCloud::filter_by_visibility>(LOCK_HELD))
        .def("filter_by_position_angle",
             on_copies<&LolaPointCloud::filter_by_position_angle>(LOCK_HELD))
        .def("filter_by_radius", on_copies<&LolaPointCloud::filter_by_radius>(LOCK_HELD))
        .def("filter_combined", on_copies<&LolaPointCloud::filter_combined>(LOCK_HELD))
        .def("to_spherical", on_copies<&LolaPointCloud::to_spherical>(LOCK_HELD))
        .def("project_to_sky_plane", on_copies<&LolaPointCloud::project_to_sky_plane>(LOCK_HELD),
             py::arg("observer_dir"), py::arg("sky_east"), py::arg("sky_north"),
             py::arg("observer_distance_km") = std::numeric_limits<double>::infinity())
        .def("project_max_radius_per_pa_bin",
             on_copies<&LolaPointCloud::project_max_radius_per_pa_bin>(RELEASED),
             py::arg("observer_dir"), py::arg("sky_east"), py::arg("sky_north"),
             py::arg("pa_lower_unwrapped_deg"), py::arg("pa_upper_unwrapped_deg"),
             py::arg("bin_width_deg"),
             py::arg("observer_distance_km") = std::numeric_limits<double>::infinity(),
             py::arg("raw_radius_min_km") = py::none(), py::arg("raw_radius_max_km") = py::none());
}

// Every bulk function takes its lists by value, so they are converted under the lock. The native
// call runs without the lock, and the result is converted after the lock is back.
void bind_bulk_functions(py::module_& m) {
    m.def(
        "normalize_vectors_bulk",
        [](FloatList x, FloatList y, FloatList z) {
            return three_lists(without_gil(
                [&] { return lola::normalize_vectors_bulk(x.values, y.values, z.values); }));
        },
        py::arg("x"), py::arg("y"), py::arg("z"));
    m.def(
        "dot_product_bulk",
        [](FloatList x, FloatList y, FloatList z, const Vec3& reference) {
            // The reference is copied before the lock is released, since a bound Vec3 is writable
            // from Python and another thread could assign it while the lock is down; the
            // cross-product and plane-projection bindings below do the same.
            const Vec3 r = reference;
            return double_vector_to_list(without_gil(
                [&] { return lola::dot_product_bulk(x.values, y.values, z.values, r); }));
        },
        py::arg("x"), py::arg("y"), py::arg("z"), py::arg("reference"));
    m.def(
        "cross_product_bulk",
        [](FloatList x, FloatList y, FloatList z, const Vec3& reference) {
            const Vec3 r = reference;
            return three_lists(without_gil(
                [&] { return lola::cross_product_bulk(x.values, y.values, z.values, r); }));
        },
        py::arg("x"), py::arg("y"), py::arg("z"), py::arg("reference"));
    m.def(
        "project_onto_plane_bulk",
        [](FloatList x_in, FloatList y_in, FloatList z_in, const Vec3& plane_normal) {
            const Vec3 normal = plane_normal;
            return three_lists(without_gil([&] {
                return lola::project_onto_plane_bulk(x_in.values, y_in.values, z_in.values, normal);
            }));
        },
        py::arg("x_in"), py::arg("y_in"), py::arg("z_in"), py::arg("plane_normal"));
    m.def(
        "cartesian_to_spherical_bulk",
        [](FloatList x, FloatList y, FloatList z) {
            return three_lists(without_gil(
                [&] { return lola::cartesian_to_spherical_bulk(x.values, y.values, z.values); }));
        },
        py::arg("x"), py::arg("y"), py::arg("z"));
    m.def(
        "spherical_to_cartesian_bulk",
        [](FloatList lon_deg, FloatList lat_deg, FloatList radius_km) {
            return three_lists(without_gil([&] {
                return lola::spherical_to_cartesian_bulk(lon_deg.values, lat_deg.values,
                                                         radius_km.values);
            }));
        },
        py::arg("lon_deg"), py::arg("lat_deg"), py::arg("radius_km"));
    m.def(
        "normalize_longitude_bulk",
        [](FloatList lon_deg) {
            return double_vector_to_list(
                without_gil([&] { return lola::normalize_longitude_bulk(lon_deg.values); }));
        },
        py::arg("lon_deg"));
    // The bin indices come back as an int32 list, the form that select_max_radius_per_bin and
    // lexsort_by_bin_and_radius take as input.
    m.def(
        "bin_by_position_angle",
        [](FloatList pa_deg, double target_pa_deg, double bin_width_deg) {
            return int32_vector_to_list(without_gil([&] {
                return lola::bin_by_position_angle(pa_deg.values, target_pa_deg, bin_width_deg);
            }));
        },
        py::arg("pa_deg"), py::arg("target_pa_deg"), py::arg("bin_width_deg"));
    m.def(
        "select_max_radius_per_bin",
        [](const Int32List& bin_indices, FloatList radius_km) {
            // The native result is returned as is and converted by its registered caster after
            // without_gil returns.
            return without_gil([&] {
                return lola::select_max_radius_per_bin(bin_indices.values, radius_km.values);
            });
        },
        py::arg("bin_indices"), py::arg("radius_km"));
    m.def(
        "lexsort_by_bin_and_radius",
        [](const Int32List& bin_indices, FloatList radius_km) {
            // The sort order comes back as 64-bit unsigned indices through uint64_vector_to_list.
            return uint64_vector_to_list(without_gil([&] {
                return lola::lexsort_by_bin_and_radius(bin_indices.values, radius_km.values);
            }));
        },
        py::arg("bin_indices"), py::arg("radius_km"));
}

}  // namespace

// Runs the three registration steps above, then adds the two hull functions.
void bind_lunar_limb(py::module_& m) {
    bind_records(m);
    bind_point_cloud(m);
    bind_bulk_functions(m);
    m.def(
        "convex_hull_2d",
        [](const Point2DList& points) {
            // The hull is computed with the lock held, through with_signal_checks, so its polls
            // can run pending handlers.
            return points_to_list(
                with_signal_checks([&] { return lola::convex_hull_2d(points.values); }));
        },
        py::arg("points"));
    m.def(
        "ray_hull_intersection",
        [](const Point2DList& hull, double position_angle_deg, double fallback_radius_km) {
            // This runs with the lock held and without signal checks; the hull list was already
            // converted before the call.
            return lola::ray_hull_intersection(hull.values, position_angle_deg, fallback_radius_km);
        },
        py::arg("hull"), py::arg("position_angle_deg"), py::arg("fallback_radius_km"));
}

}  // namespace zuvra::native::python
