#include <pybind11/stl.h>

#include <cstddef>
#include <memory>
#include <new>
#include <vector>

#include "bindings.hpp"
#include "converters.hpp"
#include "gil.hpp"
#include "pickling.hpp"
#include "zuvra/native/composite_evaluators.hpp"
#include "zuvra/native/evaluator.hpp"

namespace zuvra::native::python {

namespace {

struct StorageRelease {
    void operator()(State6* states) const { ::operator delete(states); }
};

// Storage for `count` states, left as the allocator gives it: evaluate_batch writes every entry
// before any is read, and zeroing it first would write the whole array (480 MB for 10^7 epochs)
// with the interpreter lock held, before the work and its cancellation checks start. State6 is
// an aggregate of doubles, so the storage holds states from the start.
State6* uninitialised_states(std::size_t count) {
    return static_cast<State6*>(::operator new(count * sizeof(State6)));
}

}  // namespace

void bind_evaluator_base(py::module_& m) {
    refuse_pickling(py::class_<IEvaluator, std::shared_ptr<IEvaluator>>(m, "IEvaluator"))
        .def("evaluate",
             [](const IEvaluator& self, double epoch) {
                 const State6 state = without_gil([&] { return self.evaluate(epoch); });
                 return state6_to_list(state);
             })
        .def("evaluate_batch", [](const IEvaluator& self, const FloatList& epochs) {
            const std::vector<double>& jd = epochs.values;
            const std::unique_ptr<State6[], StorageRelease> states(uninitialised_states(jd.size()));
            without_gil([&] { self.evaluate_batch(jd.data(), jd.size(), states.get()); });
            return states_to_list(states.get(), jd.size());
        });

    refuse_pickling(py::class_<TtToTdbEvaluator, IEvaluator, std::shared_ptr<TtToTdbEvaluator>>(
                        m, "TtToTdbEvaluator"))
        .def(py::init<std::shared_ptr<IEvaluator>>(), py::arg("raw_tdb_evaluator"))
        .def_static("convert", &TtToTdbEvaluator::convert, py::arg("jd_tt"));
}

}  // namespace zuvra::native::python
