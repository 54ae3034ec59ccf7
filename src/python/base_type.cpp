#include "base_type.hpp"

#include <cstddef>
#include <exception>
#include <new>

namespace zuvra::native::python {

namespace {

namespace detail = pybind11::detail;

// tp_new of the base: an instance of a type without a bound class among its bases would have no
// layout for a native value, so only types with one reach the library's constructor. The library
// throws from within the slot on memory exhaustion; the error is raised instead of ending the
// process.
extern "C" PyObject* native_object_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    try {
        if (detail::all_type_info(type).empty()) {
            PyErr_Format(PyExc_TypeError,
                         "cannot create '%s' instances: no class of _zuvra_native is among its "
                         "bases",
                         type->tp_name);
            return nullptr;
        }
        return detail::pybind11_object_new(type, args, kwargs);
    } catch (pybind11::error_already_set& error) {
        error.restore();
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& error) {
        PyErr_SetString(PyExc_RuntimeError, error.what());
    }
    return nullptr;
}

// pybind11_object with the constructor above: the layout, weak-reference slot, initialiser (which
// refuses a class without constructor) and deallocator are the library's.
PyObject* make_native_object_type(PyTypeObject* metaclass) {
    static PyMemberDef members[] = {
        {"__weaklistoffset__", Py_T_PYSSIZET,
         static_cast<Py_ssize_t>(offsetof(detail::instance, weakrefs)), Py_READONLY, nullptr},
        {nullptr, 0, 0, 0, nullptr},
    };
    static PyType_Slot slots[] = {
        {Py_tp_new, reinterpret_cast<void*>(&native_object_new)},
        {Py_tp_init, reinterpret_cast<void*>(&detail::pybind11_object_init)},
        {Py_tp_dealloc, reinterpret_cast<void*>(&detail::pybind11_object_dealloc)},
        {Py_tp_members, members},
        {0, nullptr},
    };
    static PyType_Spec spec = {
        "_zuvra_native._NativeObject",
        static_cast<int>(sizeof(detail::instance)),
        0,
        Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_IMMUTABLETYPE,
        slots,
    };
    return PyType_FromMetaclass(metaclass, nullptr, &spec, nullptr);
}

}  // namespace

ModuleBaseTypeScope::ModuleBaseTypeScope() {
    detail::with_internals([this](detail::internals& internals) {
        base_ = pybind11::reinterpret_steal<pybind11::object>(
            make_native_object_type(internals.default_metaclass));
        if (!base_) {
            throw pybind11::error_already_set();
        }
        library_base_ = internals.instance_base;
        internals.instance_base = base_.ptr();
    });
}

ModuleBaseTypeScope::~ModuleBaseTypeScope() {
    detail::with_internals(
        [this](detail::internals& internals) { internals.instance_base = library_base_; });
}

}  // namespace zuvra::native::python
