#include "bindings.hpp"
#include "converters.hpp"
#include "gil.hpp"
#include "zuvra/native/calendar.hpp"
#include "zuvra/native/leap_seconds.hpp"
#include "zuvra/native/sidereal_time.hpp"

namespace zuvra::native::python {

void bind_time_scales(py::module_& m) {
    m.def("julian_day", &julian_day, py::arg("year"), py::arg("month"), py::arg("day"),
          py::arg("hour") = 0.0);
    m.def(
        "calendar_from_jd",
        [](double jd) {
            const CalendarDate date = calendar_from_jd(jd);
            return py::make_tuple(date.year, date.month, date.day, date.hour);
        },
        py::arg("jd"));
    m.def(
        "load_naif_lsk",
        // The file may be slow or block (a FIFO whose writer is another Python thread), so it is
        // opened and parsed without the interpreter lock; the new kernel is published under the
        // leap-seconds mutex alone.
        [](const FileName& path) { without_gil([&] { load_naif_lsk(path.bytes); }); },
        py::arg("path"));
    m.def("jd_utc_to_et_seconds_past_j2000", &jd_utc_to_et_seconds_past_j2000, py::arg("jd_utc"));

    m.def("earth_rotation_angle", &earth_rotation_angle, py::arg("jd_ut"));
    m.def("greenwich_mean_sidereal_time", &greenwich_mean_sidereal_time, py::arg("jd_ut"));
    m.def("apparent_sidereal_time", &apparent_sidereal_time, py::arg("jd_ut"),
          py::arg("nutation_longitude"), py::arg("obliquity"));
}

}  // namespace zuvra::native::python
