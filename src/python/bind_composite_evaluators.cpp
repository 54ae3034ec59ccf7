/*
 * Registers the evaluators built from tables or from other evaluators, each as a shared-pointer
 * class deriving from IEvaluator and each passed through refuse_pickling. The Type13 constructor
 * takes its epochs and states as FloatList arguments and moves their values vectors into the
 * native evaluator; the composite constructors take their operands as shared pointers to
 * IEvaluator, so any bound evaluator, composites included, can be an operand.
 */
#include <pybind11/stl.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "bindings.hpp"
#include "converters.hpp"
#include "pickling.hpp"
#include "zuvra/native/composite_evaluators.hpp"
#include "zuvra/native/table_evaluators.hpp"

namespace zuvra::native::python {

void bind_composite_evaluators(py::module_& m) {
    refuse_pickling(py::class_<Type13Evaluator, IEvaluator, std::shared_ptr<Type13Evaluator>>(
                        m, "Type13Evaluator"))
        .def(py::init([](FloatList epochs, FloatList states, std::uint64_t window_size) {
            return std::make_shared<Type13Evaluator>(std::move(epochs.values),
                                                     std::move(states.values), window_size);
        }));
    // LagrangeEvaluator is a second module name bound to the very same class object, so isinstance
    // and the constructor behave identically under either name.
    m.attr("LagrangeEvaluator") = m.attr("Type13Evaluator");

    refuse_pickling(py::class_<RelativeEvaluator, IEvaluator, std::shared_ptr<RelativeEvaluator>>(
                        m, "RelativeEvaluator"))
        .def(py::init<std::shared_ptr<IEvaluator>, std::shared_ptr<IEvaluator>>());
    refuse_pickling(
        py::class_<SumEvaluator, IEvaluator, std::shared_ptr<SumEvaluator>>(m, "SumEvaluator"))
        .def(py::init<std::shared_ptr<IEvaluator>, std::shared_ptr<IEvaluator>>());
    refuse_pickling(py::class_<NegateEvaluator, IEvaluator, std::shared_ptr<NegateEvaluator>>(
                        m, "NegateEvaluator"))
        .def(py::init<std::shared_ptr<IEvaluator>>());
}

}  // namespace zuvra::native::python
