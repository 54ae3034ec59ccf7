/*
 * Binds the conversions between Cartesian vectors and angular coordinates, returning the native
 * result structs as plain Python tuples through the two local helpers. Spherical results come back
 * as (longitude or right ascension, latitude or declination, distance), angle pairs as (first,
 * second), in degrees.
 */
#include "bindings.hpp"
#include "zuvra/native/coordinates.hpp"

namespace zuvra::native::python {

namespace {

py::tuple spherical_to_tuple(const SphericalPosition& p) {
    return py::make_tuple(p.longitude_deg, p.latitude_deg, p.distance);
}

py::tuple angle_pair_to_tuple(const AnglePair& p) {
    return py::make_tuple(p.first_deg, p.second_deg);
}

}  // namespace

void bind_coordinate_conversions(py::module_& m) {
    m.def("radec_to_vec3", &radec_to_vec3, py::arg("ra_deg"), py::arg("dec_deg"),
          py::arg("dist") = 1.0);
    m.def(
        "vec3_to_radec", [](const Vec3& v) { return spherical_to_tuple(vec3_to_radec(v)); },
        py::arg("v"));
    // lonlat_to_vec3 binds the same native function as radec_to_vec3 under other keyword names, so
    // lonlat_to_vec3(lon_deg=10, lat_deg=20) gives the same vector as radec_to_vec3(ra_deg=10,
    // dec_deg=20).
    m.def("lonlat_to_vec3", &radec_to_vec3, py::arg("lon_deg"), py::arg("lat_deg"),
          py::arg("dist") = 1.0);
    m.def(
        "vec3_to_lonlat", [](const Vec3& v) { return spherical_to_tuple(vec3_to_lonlat(v)); },
        py::arg("v"));
    m.def(
        "vec3_to_lonlat_signed",
        [](const Vec3& v) { return spherical_to_tuple(vec3_to_lonlat_signed(v)); }, py::arg("v"));
    m.def("geodetic_to_cartesian_wgs84", &geodetic_to_cartesian_wgs84, py::arg("lon_deg"),
          py::arg("lat_deg"), py::arg("elevation_m") = 0.0);
    m.def(
        "ecliptic_to_equatorial",
        [](double lon_deg, double lat_deg, double obliquity_deg) {
            return angle_pair_to_tuple(ecliptic_to_equatorial(lon_deg, lat_deg, obliquity_deg));
        },
        py::arg("lon_deg"), py::arg("lat_deg"), py::arg("obliquity_deg"));
    m.def(
        "equatorial_to_ecliptic",
        [](double ra_deg, double dec_deg, double obliquity_deg) {
            return angle_pair_to_tuple(equatorial_to_ecliptic(ra_deg, dec_deg, obliquity_deg));
        },
        py::arg("ra_deg"), py::arg("dec_deg"), py::arg("obliquity_deg"));
}

}  // namespace zuvra::native::python
