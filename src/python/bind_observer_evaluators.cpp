/*
 * Registers two evaluator classes for Python, each derived from IEvaluator and held by
 * std::shared_ptr, so an instance can be passed wherever a shared IEvaluator is expected.
 */
#include <memory>

#include "bindings.hpp"
#include "pickling.hpp"
#include "zuvra/native/composite_evaluators.hpp"

namespace zuvra::native::python {

void bind_observer_evaluators(py::module_& m) {
    // This constructor is bound without py::arg names, so its evaluator and three doubles can only
    // be passed by position.
    refuse_pickling(
        py::class_<TopocentricEvaluator, IEvaluator, std::shared_ptr<TopocentricEvaluator>>(
            m, "TopocentricEvaluator"))
        .def(py::init<std::shared_ptr<IEvaluator>, double, double, double>());
    // All six doubles carry names, so these can be passed by keyword.
    refuse_pickling(py::class_<FixedStarEvaluator, IEvaluator, std::shared_ptr<FixedStarEvaluator>>(
                        m, "FixedStarEvaluator"))
        .def(py::init<double, double, double, double, double, double>(), py::arg("ra_deg"),
             py::arg("dec_deg"), py::arg("pmra_mas"), py::arg("pmdec_mas"), py::arg("parallax"),
             py::arg("rv"));
}

}  // namespace zuvra::native::python
