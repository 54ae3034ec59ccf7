/*
 * Binds the eclipse searches, the syzygy-candidate searches and the Event record. Each search
 * takes the Sun and Moon as shared pointers, runs the native search with the interpreter lock
 * released through without_gil, and builds any Python result only once the lock is back. The
 * eclipse searches check their evaluators with require_evaluators before dereferencing them; the
 * candidate searches hand them on untouched. Event exposes its number fields with def_readwrite
 * and its two string fields through getter and setter functions made from member pointers.
 */
#include <pybind11/stl.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bindings.hpp"
#include "converters.hpp"
#include "evaluator_arguments.hpp"
#include "gil.hpp"
#include "pickling.hpp"
#include "zuvra/native/eclipses.hpp"

namespace zuvra::native::python {

namespace {

using Evaluator = std::shared_ptr<IEvaluator>;

// Sun and Moon are passed on as they are, None included: the native search refuses an empty one
// with its own message.
py::list syzygy_candidates(const Evaluator& sun, const Evaluator& moon, double jd_start_tt,
                           double jd_end_tt, bool lunar, double max_separation_deg,
                           double step_days) {
    // The candidates are gathered in a native vector while the lock is released and turned into
    // Python floats by double_vector_to_list only afterwards, because creating Python objects
    // needs the lock.
    const std::vector<double> candidates = without_gil([&] {
        return find_syzygy_candidates(sun, moon, jd_start_tt, jd_end_tt, lunar, max_separation_deg,
                                      step_days);
    });
    return double_vector_to_list(candidates);
}

}  // namespace

void bind_eclipses(py::module_& m) {
    m.def(
        "find_solar_eclipses",
        [](Evaluator sun, Evaluator moon, double jd_start, double jd_end, double r_sun_km,
           double r_moon_km, double dt_days) {
            // The check must come before the dereferences below, which need both pointers
            // non-empty; it runs with the lock still held, before any native work starts.
            require_evaluators("find_solar_eclipses", {&sun, &moon});
            return without_gil([&] {
                return find_solar_eclipses(*sun, *moon, jd_start, jd_end, r_sun_km, r_moon_km,
                                           dt_days);
            });
        },
        py::arg("sun"), py::arg("moon"), py::arg("jd_start"), py::arg("jd_end"),
        py::arg("r_sun_km"), py::arg("r_moon_km"), py::arg("dt_days"));
    m.def(
        "find_lunar_eclipses",
        [](Evaluator sun, Evaluator moon, double jd_start, double jd_end, double r_sun_km,
           double r_moon_km, double r_earth_km, double dt_days) {
            require_evaluators("find_lunar_eclipses", {&sun, &moon});
            return without_gil([&] {
                return find_lunar_eclipses(*sun, *moon, jd_start, jd_end, r_sun_km, r_moon_km,
                                           r_earth_km, dt_days);
            });
        },
        py::arg("sun"), py::arg("moon"), py::arg("jd_start"), py::arg("jd_end"),
        py::arg("r_sun_km"), py::arg("r_moon_km"), py::arg("r_earth_km"), py::arg("dt_days"));
    m.def(
        "find_solar_syzygy_candidates",
        [](Evaluator sun, Evaluator moon, double jd_start_tt, double jd_end_tt,
           double max_separation_deg, double step_days) {
            // The solar and lunar entries share one helper and differ only in the lunar flag,
            // false here and true in the next entry; both default to a 3-degree separation limit
            // and a 2-day step.
            return syzygy_candidates(sun, moon, jd_start_tt, jd_end_tt, false, max_separation_deg,
                                     step_days);
        },
        py::arg("sun"), py::arg("moon"), py::arg("jd_start_tt"), py::arg("jd_end_tt"),
        py::arg("max_separation_deg") = 3.0, py::arg("step_days") = 2.0);
    m.def(
        "find_lunar_syzygy_candidates",
        [](Evaluator sun, Evaluator moon, double jd_start_tt, double jd_end_tt,
           double max_separation_deg, double step_days) {
            return syzygy_candidates(sun, moon, jd_start_tt, jd_end_tt, true, max_separation_deg,
                                     step_days);
        },
        py::arg("sun"), py::arg("moon"), py::arg("jd_start_tt"), py::arg("jd_end_tt"),
        py::arg("max_separation_deg") = 3.0, py::arg("step_days") = 2.0);

    py::class_<Event> event(m, "Event");
    // The text fields are methods of the class (self named in their signatures, as the number
    // fields made by def_readwrite).
    const auto text_field = [&event](std::string Event::* field) {
        // Each call gives the getter and setter for one std::string member of Event, so the same
        // two helpers serve both type and description.
        return std::pair{py::cpp_function(text_field_getter(field), py::is_method(event)),
                         py::cpp_function(text_field_setter(field), py::is_method(event))};
    };
    const auto [type_get, type_set] = text_field(&Event::type);
    const auto [description_get, description_set] = text_field(&Event::description);
    refuse_pickling(event)
        .def_property("type", type_get, type_set)
        .def_readwrite("t_mid", &Event::t_mid)
        .def_readwrite("t_start", &Event::t_start)
        .def_readwrite("t_end", &Event::t_end)
        .def_readwrite("value", &Event::value)
        .def_property("description", description_get, description_set);
}

}  // namespace zuvra::native::python
