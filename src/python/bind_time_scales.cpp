#include "bindings.hpp"

namespace zuvra::native::python {

void bind_time_scales(py::module_& m) {
    // julian_day, calendar_from_jd, load_naif_lsk, jd_utc_to_et_seconds_past_j2000

    // earth_rotation_angle, greenwich_mean_sidereal_time, apparent_sidereal_time
    (void)m;
}

}  // namespace zuvra::native::python
