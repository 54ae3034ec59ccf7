#pragma once
// Bound objects hold native state (open files, memos, shared evaluator trees) that has no
// meaningful serialised form, so every bound class refuses pickling and copying through the
// interpreter's reduce protocol with the interpreter's own TypeError. Defining __reduce_ex__ on
// the class covers every pickle protocol, copy.copy and copy.deepcopy: without it, protocols 0
// and 1 reach copyreg's reconstructor, which calls the binding library's base tp_new.

#include <pybind11/pybind11.h>

#include <string>
#include <utility>

namespace zuvra::native::python {

// Applied to a py::class_ as it is registered: refuse_pickling(py::class_<T>(m, "T")).def(...).
template <class Class>
Class&& refuse_pickling(Class&& cls) {
    cls.def(
        "__reduce_ex__",
        [](pybind11::handle self, pybind11::handle /*protocol*/) -> pybind11::object {
            throw pybind11::type_error(std::string("cannot pickle '") + Py_TYPE(self.ptr())->tp_name +
                                       "' object");
        },
        pybind11::arg("protocol"));
    return std::forward<Class>(cls);
}

}  // namespace zuvra::native::python
