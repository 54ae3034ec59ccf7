#include <pybind11/stl.h>

#include <memory>
#include <vector>

#include "bindings.hpp"
#include "converters.hpp"
#include "gil.hpp"
#include "zuvra/native/evaluator.hpp"

namespace zuvra::native::python {

void bind_evaluator_base(py::module_& m) {
    py::class_<IEvaluator, std::shared_ptr<IEvaluator>>(m, "IEvaluator")
        .def("evaluate",
             [](const IEvaluator& self, double epoch) {
                 const State6 state = without_gil([&] { return self.evaluate(epoch); });
                 return state6_to_list(state);
             })
        .def("evaluate_batch", [](const IEvaluator& self, const std::vector<double>& epochs) {
            std::vector<State6> states(epochs.size());
            without_gil([&] { self.evaluate_batch(epochs.data(), epochs.size(), states.data()); });
            return states_to_list(states.data(), states.size());
        });

    // TtToTdbEvaluator
}

}  // namespace zuvra::native::python
