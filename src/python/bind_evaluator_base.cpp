#include <pybind11/stl.h>

#include <memory>
#include <vector>

#include "bindings.hpp"
#include "converters.hpp"
#include "gil.hpp"
#include "pickling.hpp"
#include "zuvra/native/composite_evaluators.hpp"
#include "zuvra/native/evaluator.hpp"

namespace zuvra::native::python {

void bind_evaluator_base(py::module_& m) {
    refuse_pickling(py::class_<IEvaluator, std::shared_ptr<IEvaluator>>(m, "IEvaluator"))
        .def("evaluate",
             [](const IEvaluator& self, double epoch) {
                 const State6 state = without_gil([&] { return self.evaluate(epoch); });
                 return state6_to_list(state);
             })
        .def("evaluate_batch", [](const IEvaluator& self, const FloatList& epochs) {
            const std::vector<double>& jd = epochs.values;
            std::vector<State6> states(jd.size());
            without_gil([&] { self.evaluate_batch(jd.data(), jd.size(), states.data()); });
            return states_to_list(states.data(), states.size());
        });

    refuse_pickling(
        py::class_<TtToTdbEvaluator, IEvaluator, std::shared_ptr<TtToTdbEvaluator>>(m, "TtToTdbEvaluator"))
        .def(py::init<std::shared_ptr<IEvaluator>>(), py::arg("raw_tdb_evaluator"))
        .def_static("convert", &TtToTdbEvaluator::convert, py::arg("jd_tt"));
}

}  // namespace zuvra::native::python
