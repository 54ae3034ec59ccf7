#pragma once
// The base type of the module's classes. pybind11 derives every class registered without a bound
// base from one type that all modules built with the same library version share, pybind11_object,
// whose constructor assumes a class with a registered type below it: called on itself
// (Vec3.__base__(), or through a crafted pickle) it throws from inside the interpreter's call of
// the slot, and the process aborts. The module's classes derive instead from a base of its own,
// `_zuvra_native._NativeObject`: the same instance layout and the same deallocator, a constructor
// that refuses any type without a bound class among its bases with TypeError and hands every
// other one to the library's, and no module attribute of its name.
//
// pybind11 takes the base for new classes from its shared state, so the module's base is put
// there for the registrations of the module body alone and the library's own put back after
// them: the body runs with the interpreter lock held and runs no Python code, so no other module
// can register a class, or see the module's base, meanwhile. A Python class that derives from
// classes of this module and of another pybind11 module at once fails with the interpreter's
// TypeError (instance lay-out conflict), as two unrelated bases with their own layouts do.

#include <pybind11/pybind11.h>

namespace zuvra::native::python {

// While it lives, classes registered without a bound base derive from the module's base type.
class ModuleBaseTypeScope {
public:
    ModuleBaseTypeScope();
    ~ModuleBaseTypeScope();
    ModuleBaseTypeScope(const ModuleBaseTypeScope&) = delete;
    ModuleBaseTypeScope& operator=(const ModuleBaseTypeScope&) = delete;

private:
    pybind11::object base_;
    PyObject* library_base_ = nullptr;
};

}  // namespace zuvra::native::python
