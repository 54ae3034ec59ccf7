#pragma once
// Bound objects exist only together with their native value, and the one helper applied to every
// bound class as it is registered, refuse_pickling, refuses the two legal ways of making an
// instance without one:
//
// - Pickling and copying. Bound objects hold native state (open files, memos, shared evaluator
//   trees) that has no meaningful serialised form, so every class refuses the interpreter's
//   reduce protocol with the interpreter's own TypeError. Defining __reduce_ex__ on the class
//   covers every pickle protocol, copy.copy and copy.deepcopy: without it, protocols 0 and 1 reach
//   copyreg's reconstructor, which calls the binding library's base tp_new.
// - Cls.__new__(Cls) without __init__. Such an instance has no native value yet, and pybind11
//   3.1.0's instance caster lends a method fresh raw storage for it, allocated through the type's
//   registered operator_new (garbage for plain values, a crash for evaluators and handles). An
//   instance made by a constructor, or returned by the module, always has its value, so only an
//   uninitialised one ever reaches that allocator: replacing it with one that throws turns every
//   use of such an instance into a TypeError and leaves construction and casting untouched. An
//   uninitialised instance passed where a shared holder is expected is already refused by the
//   library's holder caster (RuntimeError "Unable to cast from non-held to held instance").

#include <pybind11/pybind11.h>

#include <cstddef>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace zuvra::native::python {

namespace pickling_detail {

template <class T>
void* refuse_uninitialised_instance(std::size_t /*size*/) {
    const pybind11::detail::type_info* info = pybind11::detail::get_type_info(typeid(T));
    throw pybind11::type_error(std::string(info->type->tp_name) +
                               " instance is uninitialised (made by __new__ without __init__)");
}

}  // namespace pickling_detail

// Makes every use of an instance of `cls` made by __new__ alone raise TypeError; refuse_pickling
// applies it to every class it is given.
template <class Class>
Class&& refuse_uninitialised_instances(Class&& cls) {
    using Native = typename std::remove_reference_t<Class>::type;
    pybind11::detail::get_type_info(typeid(Native), /*throw_if_missing=*/true)->operator_new =
        &pickling_detail::refuse_uninitialised_instance<Native>;
    return std::forward<Class>(cls);
}

// Applied to a py::class_ as it is registered: refuse_pickling(py::class_<T>(m, "T")).def(...).
template <class Class>
Class&& refuse_pickling(Class&& cls) {
    refuse_uninitialised_instances(cls);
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
