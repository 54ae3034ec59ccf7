#pragma once
// Bound objects exist only together with their native value, and the one helper applied to every
// bound class as it is registered, refuse_pickling, refuses the two legal ways of making an
// instance without one (enumerations, plain values, pickle by value instead: see
// pickle_enum_by_value below):
//
// - Pickling and copying. Bound objects hold native state (open files, memos, shared evaluator
//   trees) that has no meaningful serialised form, so every class refuses the interpreter's
//   reduce protocol with the interpreter's own TypeError. Defining __reduce_ex__ on the class
//   covers every pickle protocol, copy.copy and copy.deepcopy: without it, protocols 0 and 1 reach
//   copyreg's reduction, which calls the classes' base type with the instance (refused with
//   TypeError, base_type.hpp, where the binding library's own base ends the process).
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
            throw pybind11::type_error(std::string("cannot pickle '") +
                                       Py_TYPE(self.ptr())->tp_name + "' object");
        },
        pybind11::arg("protocol"));
    return std::forward<Class>(cls);
}

// Applied to a py::enum_ as it is registered:
// pickle_enum_by_value(py::enum_<E>(m, "E")).value(...).
// An enumeration value is plain data, so it pickles and copies by value under every protocol, as
// the call (type(value), (int(value),)); pybind11's own reduction works from protocol 2 only, and
// protocols 0 and 1 reach copyreg's reduction, which refuses them as refuse_pickling describes.
// __new__ runs __init__ with its arguments and returns a complete instance (the
// __init__ that follows it in E(value) is then ignored by the binding library), so E.__new__(E)
// without a value fails as E() does, with the library's TypeError, and no uninitialised value can
// be made through E; one made through the base type (E.__base__.__new__(E)) meets the refusal
// of refuse_uninitialised_instances.
template <class Enum>
Enum& pickle_enum_by_value(Enum& cls) {
    refuse_uninitialised_instances(cls);
    const pybind11::handle enum_type = cls;
    cls.attr("__new__") = pybind11::staticmethod(pybind11::cpp_function(
        [enum_type](pybind11::handle type, const pybind11::args& args,
                    const pybind11::kwargs& kwargs) -> pybind11::object {
            // Python's own wording for object.__new__ given something it cannot make.
            const std::string name = reinterpret_cast<PyTypeObject*>(enum_type.ptr())->tp_name;
            if (!PyType_Check(type.ptr())) {
                throw pybind11::type_error(name + ".__new__(X): X is not a type object (" +
                                           Py_TYPE(type.ptr())->tp_name + ")");
            }
            auto* requested = reinterpret_cast<PyTypeObject*>(type.ptr());
            if (!PyType_IsSubtype(requested, reinterpret_cast<PyTypeObject*>(enum_type.ptr()))) {
                throw pybind11::type_error(name + ".__new__(" + requested->tp_name + "): " +
                                           requested->tp_name + " is not a subtype of " + name);
            }
            auto self = pybind11::reinterpret_steal<pybind11::object>(
                pybind11::detail::make_new_instance(requested));
            // The enumeration's own __init__: a subclass's runs once, after this, as usual.
            enum_type.attr("__init__")(self, *args, **kwargs);
            return self;
        },
        pybind11::name("__new__"), pybind11::arg("cls")));
    cls.def(
        "__reduce_ex__",
        [](pybind11::handle self, pybind11::handle /*protocol*/) -> pybind11::object {
            const pybind11::int_ value(pybind11::reinterpret_borrow<pybind11::object>(self));
            return pybind11::make_tuple(pybind11::type::handle_of(self),
                                        pybind11::make_tuple(value));
        },
        pybind11::arg("protocol"));
    return cls;
}

}  // namespace zuvra::native::python
