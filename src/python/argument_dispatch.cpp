#include "argument_dispatch.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <map>
#include <new>
#include <optional>
#include <string>

#include "signals.hpp"
#include "zuvra/native/text.hpp"

namespace zuvra::native::python {

namespace {

using py::detail::function_record;
using Dispatcher = PyObject* (*)(PyObject*, PyObject* const*, std::size_t, PyObject*);

// pybind11's dispatcher, one function for every function object the library makes; set by
// record_dispatched_calls (with the lock held) before any call goes through the wrapper. Its
// arguments are those of the interpreter's fast-call convention with keywords (METH_FASTCALL |
// METH_KEYWORDS), pybind11's since 3.0.2, the oldest version the build accepts; a function object
// whose method flags say otherwise keeps its dispatcher.
Dispatcher library_dispatcher = nullptr;
constexpr int FAST_CALL_WITH_KEYWORDS = METH_FASTCALL | METH_KEYWORDS;

// The list arguments read in the converting pass of a call, in order, that a refusal can tell
// which parameter it reads when one object is passed for several.
constexpr std::size_t RECORDED_READS = 8;

// The call being dispatched on this thread, innermost first: a reader's item conversion or a
// signal handler may call another entry while a list is read.
struct Dispatch {
    PyObject* self;         // the dispatcher's self, which holds the entry's overloads
    PyObject* const* args;  // positional arguments (self first for methods), then keyword values
    std::size_t positional;
    PyObject* kwnames;  // tuple of keyword names, or null
    int nested_reads;
    Dispatch* outer;
    std::array<PyObject*, RECORDED_READS> reads{};  // the first ones, if there are more
    std::size_t read_count = 0;
};

thread_local Dispatch* current_dispatch = nullptr;

// Makes `dispatch` the thread's current one while alive.
class CurrentDispatch {
public:
    explicit CurrentDispatch(Dispatch& dispatch) : dispatch_(dispatch) {
        current_dispatch = &dispatch;
    }
    ~CurrentDispatch() { current_dispatch = dispatch_.outer; }
    CurrentDispatch(const CurrentDispatch&) = delete;
    CurrentDispatch& operator=(const CurrentDispatch&) = delete;

private:
    Dispatch& dispatch_;
};

// The property of each accessor function (whose record has no name of its own); filled by
// record_dispatched_calls and only read after.
std::map<const function_record*, std::string>& property_names() {
    static std::map<const function_record*, std::string> names;
    return names;
}

// "declination_batch", or "LolaPointCloud.__init__" for a member of a class,
// "SphericalCoords.lon_deg" for a property's accessor.
std::string entry_name(const function_record& record) {
    std::string name;
    if (record.scope && PyType_Check(record.scope.ptr())) {
        PyObject* qualname =
            PyType_GetQualName(reinterpret_cast<PyTypeObject*>(record.scope.ptr()));
        const char* text = qualname != nullptr ? PyUnicode_AsUTF8(qualname) : nullptr;
        if (text != nullptr) {
            name = std::string(text) + ".";
        } else {
            PyErr_Clear();
        }
        Py_XDECREF(qualname);
    }
    const auto property = property_names().find(&record);
    return name + (property != property_names().end() ? property->second : record.name);
}

// A keyword name for a message: its UTF-8 form with what the codec refuses (lone surrogates)
// escaped as the interpreter escapes it in a traceback ('hour\udcff'), cut short if very long,
// through valid_utf8 (a NUL shown as \x00).
std::string shown_keyword(PyObject* name) {
    constexpr std::size_t LONGEST = 80;
    PyObject* bytes = PyUnicode_AsEncodedString(name, "utf-8", "backslashreplace");
    if (bytes == nullptr) {
        throw py::error_already_set();
    }
    std::string text(PyBytes_AS_STRING(bytes), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes)));
    Py_DECREF(bytes);
    if (text.size() > LONGEST) {
        std::size_t cut = LONGEST;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
            --cut;  // not inside a character's UTF-8 sequence
        }
        text.resize(cut);
        text += "...";
    }
    return valid_utf8(text);
}

// Raises the TypeError for the keyword name `name` of a call of `self`'s entry that the codec
// cannot encode (or that is no str: possible through the C API alone), as an interpreted function
// raises it for a name that none of its parameters has.
[[gnu::cold]] void refuse_keyword_name(PyObject* self, PyObject* name) {
    if (PyUnicode_Check(name) && !PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) {
        return;  // MemoryError while encoding: raised as it is
    }
    PyErr_Clear();
    try {
        const std::string entry = entry_name(*py::detail::function_record_ptr_from_PyObject(self));
        const std::string message = PyUnicode_Check(name)
                                        ? entry + "() got an unexpected keyword argument '" +
                                              shown_keyword(name) + "'"
                                        : entry + "() keywords must be strings";
        PyErr_SetString(PyExc_TypeError, message.c_str());
    } catch (py::error_already_set& error) {
        error.restore();
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& error) {
        PyErr_SetString(PyExc_RuntimeError, error.what());
    }
}

// Keyword names. When no overload takes a call, pybind11's dispatcher writes each keyword name
// into its TypeError, converting it to UTF-8 outside any try: a name that the codec refuses (a lone
// surrogate, as os.fsdecode makes of an undecodable file name) ends the process. No parameter of
// the module has such a name and no entry takes **kwargs, so such a call can only fail; it is
// refused here, before the library sees it. False, with the TypeError raised, for such a call.
// An ASCII name, the usual kind, is taken without a call. Out of line, so that the dispatchers
// pay only for the test of whether there are keywords when there are none.
[[gnu::noinline]] bool keyword_names_encode(PyObject* self, PyObject* kwnames) {
    const Py_ssize_t count = PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t k = 0; k < count; ++k) {
        PyObject* name = PyTuple_GET_ITEM(kwnames, k);
        if (PyUnicode_Check(name) &&
            (PyUnicode_IS_ASCII(name) || PyUnicode_AsUTF8AndSize(name, nullptr) != nullptr)) {
            continue;
        }
        refuse_keyword_name(self, name);
        return false;
    }
    return true;
}

// A call with keywords of a function that reads no list: the names checked, then the library's
// dispatcher. Out of line, so that checked_dispatch needs no stack frame of its own.
[[gnu::noinline]] PyObject* keyword_dispatch(PyObject* self, PyObject* const* args,
                                             std::size_t nargsf, PyObject* kwnames) {
    if (!keyword_names_encode(self, kwnames)) {
        return nullptr;
    }
    return library_dispatcher(self, args, nargsf, kwnames);
}

// The dispatcher of every function object of the module that reads no list. A call without
// keywords pays one test and a jump to the library's dispatcher.
PyObject* checked_dispatch(PyObject* self, PyObject* const* args, std::size_t nargsf,
                           PyObject* kwnames) {
    if (kwnames != nullptr) {
        return keyword_dispatch(self, args, nargsf, kwnames);
    }
    return library_dispatcher(self, args, nargsf, kwnames);
}

// The dispatcher of the functions that read lists: the keyword names checked, and the call
// recorded for the list readers.
PyObject* recorded_dispatch(PyObject* self, PyObject* const* args, std::size_t nargsf,
                            PyObject* kwnames) {
    if (kwnames != nullptr && !keyword_names_encode(self, kwnames)) [[unlikely]] {
        return nullptr;
    }
    Dispatch dispatch{self,    args, static_cast<std::size_t>(PyVectorcall_NARGS(nargsf)),
                      kwnames, 0,    current_dispatch};
    const CurrentDispatch current(dispatch);
    return library_dispatcher(self, args, nargsf, kwnames);
}

std::size_t keyword_count(const Dispatch& d) {
    return d.kwnames != nullptr ? static_cast<std::size_t>(PyTuple_GET_SIZE(d.kwnames)) : 0;
}

bool names_parameter(const function_record& record, PyObject* keyword) {
    const char* name = PyUnicode_AsUTF8(keyword);
    if (name == nullptr) {
        PyErr_Clear();
        return false;
    }
    for (const auto& arg : record.args) {
        if (arg.name != nullptr && std::strcmp(arg.name, name) == 0) {
            return true;
        }
    }
    return false;
}

// False when the library's dispatcher passes over `record` without loading any argument, for the
// number of positional arguments or a keyword that names no parameter (the tests of its steps 1 to
// 3 that need no argument's value); true otherwise, also where the library might still pass over
// it, so that a refusal is reported only where no other overload could be tried.
bool could_take(const function_record& record, const Dispatch& d) {
    const std::size_t parameters = record.nargs_pos;
    if (!record.has_args && d.positional > parameters) {
        return false;
    }
    if (d.positional < parameters && record.args.size() < parameters) {
        return false;
    }
    if (!record.has_kwargs) {
        for (std::size_t k = 0; k < keyword_count(d); ++k) {
            if (!names_parameter(record, PyTuple_GET_ITEM(d.kwnames, k))) {
                return false;
            }
        }
    }
    return true;
}

// The one overload that can take the call, or null when several can.
const function_record* sole_candidate(const Dispatch& d) {
    const function_record* found = nullptr;
    for (const function_record* record = py::detail::function_record_ptr_from_PyObject(d.self);
         record != nullptr; record = record->next) {
        if (could_take(*record, d)) {
            if (found != nullptr) {
                return nullptr;
            }
            found = record;
        }
    }
    return found;
}

// The name the signature shows for parameter `i` (self included), as pybind11 writes it.
std::string parameter_name(const function_record& record, std::size_t i) {
    if (i < record.args.size() && record.args[i].name != nullptr) {
        return record.args[i].name;
    }
    if (i == 0 && record.is_method) {
        return "self";
    }
    return "arg" + std::to_string(i - (record.is_method ? 1 : 0));
}

// How many times `argument` was read before its latest read in the call's converting pass.
std::size_t earlier_reads(const Dispatch& d, PyObject* argument) {
    if (d.read_count == 0) {
        return 0;
    }
    const std::size_t recorded = std::min(d.read_count, RECORDED_READS);
    const std::size_t before = d.read_count <= RECORDED_READS ? recorded - 1 : recorded;
    return static_cast<std::size_t>(
        std::count(d.reads.begin(), d.reads.begin() + before, argument));
}

// The parameter that `argument` was passed as, by identity, its occurrence `occurrence` in
// parameter order (an object passed for several parameters); none for a default value.
std::optional<std::string> parameter_of(const function_record& record, const Dispatch& d,
                                        PyObject* argument, std::size_t occurrence) {
    for (std::size_t i = 0; i < d.positional; ++i) {
        if (d.args[i] == argument && occurrence-- == 0) {
            return parameter_name(record, i);
        }
    }
    // Keyword arguments fill the parameters after the positional ones, in the parameters' order
    // whatever the order of the keywords.
    for (std::size_t p = d.positional; p < record.args.size(); ++p) {
        const char* parameter = record.args[p].name;
        for (std::size_t k = 0; parameter != nullptr && k < keyword_count(d); ++k) {
            if (d.args[d.positional + k] != argument) {
                continue;
            }
            const char* name = PyUnicode_AsUTF8(PyTuple_GET_ITEM(d.kwnames, k));
            if (name == nullptr) {
                PyErr_Clear();
                return std::nullopt;
            }
            if (std::strcmp(name, parameter) == 0 && occurrence-- == 0) {
                return std::string(name);
            }
        }
    }
    return std::nullopt;
}

// A type name as the interpreter shows it, cut short if a Python class has a very long one.
std::string type_name(py::handle item) {
    constexpr std::size_t LONGEST = 80;
    std::string name = Py_TYPE(item.ptr())->tp_name;
    if (name.size() > LONGEST) {
        name.resize(LONGEST);
        name += "...";
    }
    return name;
}

// Whether some overload of the chain has a parameter that a list caster reads: the library names
// every such parameter's type collections.abc.Sequence[...] in the signature (a py::sequence
// parameter, read inside the entry, is a bare collections.abc.Sequence).
bool reads_lists(const function_record* chain) {
    for (const function_record* r = chain; r != nullptr; r = r->next) {
        if (r->signature != nullptr && std::strstr(r->signature, "Sequence[") != nullptr) {
            return true;
        }
    }
    return false;
}

// Replaces the dispatcher of the function object `f`, if the library made it: by
// recorded_dispatch if it reads lists, by checked_dispatch otherwise, which pays nothing for the
// record. `property` names the property whose accessor it is, if any.
void record_calls_of(PyObject* f, const std::string* property = nullptr) {
    if (f == nullptr || !PyCFunction_Check(f)) {
        return;
    }
    PyObject* self = PyCFunction_GET_SELF(f);
    const function_record* chain =
        self != nullptr ? py::detail::function_record_ptr_from_PyObject(self) : nullptr;
    if (chain == nullptr) {
        return;
    }
    if (property != nullptr) {
        for (const function_record* r = chain; r != nullptr; r = r->next) {
            property_names()[r] = *property;
        }
    }
    PyMethodDef* def = reinterpret_cast<PyCFunctionObject*>(f)->m_ml;
    if (def->ml_flags != FAST_CALL_WITH_KEYWORDS) {
        return;
    }
    const auto meth = reinterpret_cast<Dispatcher>(reinterpret_cast<void (*)()>(def->ml_meth));
    if (meth == &recorded_dispatch || meth == &checked_dispatch) {
        return;
    }
    if (library_dispatcher == nullptr) {
        library_dispatcher = meth;
    }
    if (meth == library_dispatcher) {
        const Dispatcher module_dispatcher = reads_lists(chain) ? &recorded_dispatch
                                                                : &checked_dispatch;
        def->ml_meth =
            reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(module_dispatcher));
    }
}

// The function objects that the class attribute `name` holds: a method, static method or property.
void record_calls_of_attribute(const std::string& name, py::handle value) {
    PyObject* v = value.ptr();
    if (PyInstanceMethod_Check(v)) {
        record_calls_of(PyInstanceMethod_GET_FUNCTION(v));
    } else if (PyObject_TypeCheck(v, &PyStaticMethod_Type)) {
        record_calls_of(value.attr("__func__").ptr());
    } else if (PyObject_TypeCheck(v, &PyProperty_Type)) {
        // An accessor made as a method (pybind11's def_readwrite, or a cpp_function given
        // is_method) is an instance method around the function object.
        for (const char* accessor : {"fget", "fset", "fdel"}) {
            const py::object f = value.attr(accessor);
            record_calls_of(
                PyInstanceMethod_Check(f.ptr()) ? PyInstanceMethod_GET_FUNCTION(f.ptr()) : f.ptr(),
                &name);
        }
    } else {
        record_calls_of(v);
    }
}

}  // namespace

void record_dispatched_calls(py::module_& m) {
    for (const auto item : py::reinterpret_borrow<py::dict>(m.attr("__dict__"))) {
        const py::handle value = item.second;
        if (PyType_Check(value.ptr())) {
            // A class's __dict__ is a read-only proxy: its items are read from a copy.
            for (const auto member : py::dict(value.attr("__dict__"))) {
                record_calls_of_attribute(py::str(member.first), member.second);
            }
        } else {
            record_calls_of(value.ptr());
        }
    }
}

bool refuse_list_item(py::handle argument, bool convert, std::size_t index, py::handle item,
                      std::string_view expected) {
    const Dispatch* d = current_dispatch;
    if (d == nullptr || d->nested_reads > 0 || !convert) {
        return false;
    }
    const function_record* record = sole_candidate(*d);
    if (record == nullptr) {
        return false;
    }
    const std::optional<std::string> parameter =
        parameter_of(*record, *d, argument.ptr(), earlier_reads(*d, argument.ptr()));
    if (!parameter) {
        return false;
    }
    // A signal that arrived since the reader's last checkpoint: its handler's exception ends the
    // call, not the refusal.
    if (run_pending_signal_handlers(PyThreadState_GetUnchecked()) < 0) {
        throw py::error_already_set();
    }
    std::string message = entry_name(*record);
    if (property_names().contains(record)) {
        message += ": incompatible value: item " + std::to_string(index);
    } else {
        message += record->is_constructor ? "(): incompatible constructor arguments: item "
                                          : "(): incompatible function arguments: item ";
        message += std::to_string(index) + " of " + *parameter;
    }
    message += " (" + type_name(item) + ") does not convert to ";
    message += expected;
    throw py::type_error(message);
}

void note_list_read(py::handle argument, bool convert) {
    Dispatch* const d = current_dispatch;
    if (d == nullptr || d->nested_reads > 0 || !convert) {
        return;
    }
    if (d->read_count < RECORDED_READS) {
        d->reads[d->read_count] = argument.ptr();
    }
    ++d->read_count;
}

NestedListItems::NestedListItems()
    : nested_reads_(current_dispatch != nullptr ? &current_dispatch->nested_reads : nullptr) {
    if (nested_reads_ != nullptr) {
        ++*nested_reads_;
    }
}

NestedListItems::~NestedListItems() {
    if (nested_reads_ != nullptr) {
        --*nested_reads_;
    }
}

}  // namespace zuvra::native::python
