#include "bindings.hpp"
#include "zuvra/native/sidereal_time.hpp"

namespace zuvra::native::python {

void bind_time_scales(py::module_& m) {
    // julian_day, calendar_from_jd, load_naif_lsk, jd_utc_to_et_seconds_past_j2000

    m.def("earth_rotation_angle", &earth_rotation_angle, py::arg("jd_ut"));
    m.def("greenwich_mean_sidereal_time", &greenwich_mean_sidereal_time, py::arg("jd_ut"));
    m.def("apparent_sidereal_time", &apparent_sidereal_time, py::arg("jd_ut"),
          py::arg("nutation_longitude"), py::arg("obliquity"));
    (void)m;
}

}  // namespace zuvra::native::python
