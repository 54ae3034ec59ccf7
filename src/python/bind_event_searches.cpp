/*
 * Binds the evaluator-based event searches, the OccultationEvent and SearchResult records, the
 * EventType enum and the SearchPool task runner. Searches that take evaluators as shared pointers
 * check them with require_evaluators, under the entry's name, before dereferencing; the
 * occultation search takes references, so pybind11 refuses None itself. Batch and root-finding
 * searches run their native work without the interpreter lock and build the result list once it is
 * back, while the single-epoch longitude_difference and angular_separation run with the lock held.
 * SearchPool collects tasks across calls and runs a copy of them at once.
 */
#include <pybind11/stl.h>

#include <memory>
#include <vector>

#include "bindings.hpp"
#include "converters.hpp"
#include "evaluator_arguments.hpp"
#include "gil.hpp"
#include "pickling.hpp"
#include "zuvra/native/event_searches.hpp"

namespace zuvra::native::python {

namespace {

using Evaluator = std::shared_ptr<IEvaluator>;

}  // namespace

void bind_event_searches(py::module_& m) {
    m.def("longitude_difference", [](Evaluator a, Evaluator b, Evaluator observer, double jd) {
        require_evaluators("longitude_difference", {&a, &b, &observer});
        return longitude_difference(*a, *b, *observer, jd);
    });
    // The epochs arrive as a FloatList already converted while the lock was held, so only native
    // vectors are touched inside without_gil.
    m.def("longitude_difference_batch",
          [](Evaluator a, Evaluator b, Evaluator observer, const FloatList& jds) {
              require_evaluators("longitude_difference_batch", {&a, &b, &observer});
              const std::vector<double> values = without_gil(
                  [&] { return longitude_difference_batch(*a, *b, *observer, jds.values); });
              return double_vector_to_list(values);
          });
    m.def("ecliptic_longitude_batch",
          [](Evaluator target, Evaluator observer, const FloatList& jds) {
              require_evaluators("ecliptic_longitude_batch", {&target, &observer});
              const std::vector<double> values = without_gil(
                  [&] { return ecliptic_longitude_batch(*target, *observer, jds.values); });
              return double_vector_to_list(values);
          });
    // Unlike find_aspects, this searches one target against a fixed longitude, so only two
    // evaluators are checked.
    m.def("find_aspects_to_longitude",
          [](Evaluator target, Evaluator observer, double longitude, double aspect, double jd_start,
             double jd_end, double step) {
              require_evaluators("find_aspects_to_longitude", {&target, &observer});
              const std::vector<double> roots = without_gil([&] {
                  return find_aspects_to_longitude(*target, *observer, longitude, aspect, jd_start,
                                                   jd_end, step);
              });
              return double_vector_to_list(roots);
          });
    m.def("declination_batch", [](Evaluator target, Evaluator observer, const FloatList& jds) {
        require_evaluators("declination_batch", {&target, &observer});
        const std::vector<double> values =
            without_gil([&] { return declination_batch(*target, *observer, jds.values); });
        return double_vector_to_list(values);
    });
    // A further overload of angular_separation beside the two bound in
    // bind_angular_separation_overloads; a shared-pointer parameter can receive None as an empty
    // pointer, which require_evaluators then refuses under this entry's name.
    m.def("angular_separation", [](Evaluator a, Evaluator b, Evaluator observer, double jd) {
        require_evaluators("angular_separation", {&a, &b, &observer});
        return angular_separation(*a, *b, *observer, jd);
    });
    m.def("find_conjunctions", [](Evaluator a, Evaluator b, Evaluator observer, double jd_start,
                                  double jd_end, double step) {
        require_evaluators("find_conjunctions", {&a, &b, &observer});
        const std::vector<double> roots = without_gil(
            [&] { return find_conjunctions(*a, *b, *observer, jd_start, jd_end, step); });
        return double_vector_to_list(roots);
    });
    m.def("find_aspects", [](Evaluator a, Evaluator b, Evaluator observer, double aspect,
                             double jd_start, double jd_end, double step) {
        require_evaluators("find_aspects", {&a, &b, &observer});
        const std::vector<double> roots = without_gil(
            [&] { return find_aspects(*a, *b, *observer, aspect, jd_start, jd_end, step); });
        return double_vector_to_list(roots);
    });
    m.def("find_stations",
          [](Evaluator target, Evaluator observer, double jd_start, double jd_end, double step) {
              require_evaluators("find_stations", {&target, &observer});
              const std::vector<double> roots = without_gil(
                  [&] { return find_stations(*target, *observer, jd_start, jd_end, step); });
              return double_vector_to_list(roots);
          });
    // find_stations and find_ingresses share one signature, target, observer, search window and
    // step, and differ only in the native search called.
    m.def("find_ingresses",
          [](Evaluator target, Evaluator observer, double jd_start, double jd_end, double step) {
              require_evaluators("find_ingresses", {&target, &observer});
              const std::vector<double> roots = without_gil(
                  [&] { return find_ingresses(*target, *observer, jd_start, jd_end, step); });
              return double_vector_to_list(roots);
          });

    // OccultationEvent fields are read-only, unlike Event's def_readwrite fields.
    refuse_pickling(py::class_<OccultationEvent>(m, "OccultationEvent"))
        .def_readonly("t_mid", &OccultationEvent::t_mid)
        .def_readonly("separation_min", &OccultationEvent::separation_min)
        .def_readonly("t_start", &OccultationEvent::t_start)
        .def_readonly("t_end", &OccultationEvent::t_end)
        .def_readonly("is_total", &OccultationEvent::is_total);
    // By reference: pybind11 itself refuses None for these.
    m.def(
        "find_occultations",
        [](const IEvaluator& target1, double r1_km, const IEvaluator& target2, double r2_km,
           const IEvaluator& observer, double a, double b, double dt) {
            // The references point into the argument objects, which the call holds for its whole
            // length, so the evaluators stay alive while the lock is released.
            return without_gil([&] {
                return find_occultations(target1, r1_km, target2, r2_km, observer, a, b, dt);
            });
        },
        py::arg("target1"), py::arg("r1_km"), py::arg("target2"), py::arg("r2_km"),
        py::arg("observer"), py::arg("a"), py::arg("b"), py::arg("dt"));

    py::enum_<EventType> event_type(m, "EventType");
    // EventType is pickled by value through pickle_enum_by_value, and export_values also puts
    // STATION, INGRESS and OCCULTATION directly on the module.
    pickle_enum_by_value(event_type)
        .value("STATION", EventType::STATION)
        .value("INGRESS", EventType::INGRESS)
        .value("OCCULTATION", EventType::OCCULTATION)
        .export_values();

    refuse_pickling(py::class_<SearchResult>(m, "SearchResult"))
        .def_readonly("type", &SearchResult::type)
        .def_readonly("jd", &SearchResult::jd)
        .def_readonly("description", &SearchResult::description)
        .def_readonly("value", &SearchResult::value);

    refuse_pickling(py::class_<SearchPool>(m, "SearchPool"))
        .def(py::init<>())
        .def("add_station_task",
             [](SearchPool& self, Evaluator target, Evaluator observer) {
                 // Each task's evaluators are checked as it is added, with the method's name in
                 // the refusal, and only then moved into the pool.
                 require_evaluators("add_station_task", {&target, &observer});
                 self.add_station_task(std::move(target), std::move(observer));
             })
        .def("add_ingress_task",
             [](SearchPool& self, Evaluator target, Evaluator observer) {
                 require_evaluators("add_ingress_task", {&target, &observer});
                 self.add_ingress_task(std::move(target), std::move(observer));
             })
        .def("add_occultation_task",
             [](SearchPool& self, Evaluator target1, double r1_km, Evaluator target2, double r2_km,
                Evaluator observer) {
                 require_evaluators("add_occultation_task", {&target1, &target2, &observer});
                 self.add_occultation_task(std::move(target1), r1_km, std::move(target2), r2_km,
                                           std::move(observer));
             })
        .def(
            "run",
            [](const SearchPool& self, double a, double b, double dt) {
                // A copy taken with the lock held: another thread may add tasks (and so move the
                // pool's vector) while this one runs without the lock.
                const std::vector<SearchTask> tasks = self.tasks();
                // The lock is released only around run_search_tasks, which reads the local copy;
                // one window a to b and one dt, 0.5 by default, are passed for all tasks.
                return without_gil([&] { return run_search_tasks(tasks, a, b, dt); });
            },
            py::arg("a"), py::arg("b"), py::arg("dt") = 0.5);
}

}  // namespace zuvra::native::python
