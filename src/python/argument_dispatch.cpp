#include "argument_dispatch.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "signals.hpp"
#include "zuvra/native/text.hpp"

namespace zuvra::native::python {

namespace {

using py::detail::argument_record;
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
    const std::string text(PyBytes_AS_STRING(bytes),
                           static_cast<std::size_t>(PyBytes_GET_SIZE(bytes)));
    Py_DECREF(bytes);
    return valid_utf8(cut_utf8(text, LONGEST));
}

// In a catch block of a function that answers the interpreter with an error set: the exception
// being handled as that error (the library's own, MemoryError, or RuntimeError with its message);
// any other kind goes on propagating.
void set_error_from_handled_exception() {
    try {
        throw;
    } catch (py::error_already_set& error) {
        error.restore();
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& error) {
        PyErr_SetString(PyExc_RuntimeError, error.what());
    }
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
    } catch (...) {
        set_error_from_handled_exception();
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

// Calls that no overload takes. The library's dispatcher, when every overload of a chain whose
// head is marked as an operator has failed, returns NotImplemented before it builds any message;
// record_calls_of marks the head of every chain that the module's dispatchers front, so that they
// see NotImplemented exactly when no overload matched (no entry of the module returns it of its
// own) and make the refusal here. Heads that were operators already: see library_operators.
PyObject* refuse_unmatched_call(PyObject* self, PyObject* const* args, std::size_t nargsf,
                                PyObject* kwnames, PyObject* result);

// A call with keywords of a function that reads no list: the names checked, then the library's
// dispatcher. Out of line, so that checked_dispatch keeps its call without keywords short.
[[gnu::noinline]] PyObject* keyword_dispatch(PyObject* self, PyObject* const* args,
                                             std::size_t nargsf, PyObject* kwnames) {
    if (!keyword_names_encode(self, kwnames)) {
        return nullptr;
    }
    PyObject* const result = library_dispatcher(self, args, nargsf, kwnames);
    if (result == Py_NotImplemented) [[unlikely]] {
        return refuse_unmatched_call(self, args, nargsf, kwnames, result);
    }
    return result;
}

// The dispatcher of every function object of the module that reads no list. A call without
// keywords pays one test, the library's dispatcher and one comparison of its result.
PyObject* checked_dispatch(PyObject* self, PyObject* const* args, std::size_t nargsf,
                           PyObject* kwnames) {
    if (kwnames != nullptr) {
        return keyword_dispatch(self, args, nargsf, kwnames);
    }
    PyObject* const result = library_dispatcher(self, args, nargsf, nullptr);
    if (result == Py_NotImplemented) [[unlikely]] {
        return refuse_unmatched_call(self, args, nargsf, nullptr, result);
    }
    return result;
}

// The dispatcher of the functions that read lists: the keyword names checked, and the call
// recorded for the list readers while the library's dispatcher runs.
PyObject* recorded_dispatch(PyObject* self, PyObject* const* args, std::size_t nargsf,
                            PyObject* kwnames) {
    if (kwnames != nullptr && !keyword_names_encode(self, kwnames)) [[unlikely]] {
        return nullptr;
    }
    PyObject* result = nullptr;
    {
        Dispatch dispatch{self,    args, static_cast<std::size_t>(PyVectorcall_NARGS(nargsf)),
                          kwnames, 0,    current_dispatch};
        const CurrentDispatch current(dispatch);
        result = library_dispatcher(self, args, nargsf, kwnames);
    }
    if (result == Py_NotImplemented) [[unlikely]] {
        return refuse_unmatched_call(self, args, nargsf, kwnames, result);
    }
    return result;
}

std::size_t keyword_count(const Dispatch& d) {
    return d.kwnames != nullptr ? static_cast<std::size_t>(PyTuple_GET_SIZE(d.kwnames)) : 0;
}

// A call as the library's dispatcher receives it.
struct CallArguments {
    PyObject* const* args;  // positional arguments (self first for methods), then keyword values
    std::size_t positional;
    PyObject* kwnames;  // tuple of keyword names, or null

    std::size_t keywords() const {
        return kwnames != nullptr ? static_cast<std::size_t>(PyTuple_GET_SIZE(kwnames)) : 0;
    }
    // The index of the keyword `name`, or none.
    std::optional<std::size_t> keyword(const char* name) const {
        for (std::size_t k = 0; k < keywords(); ++k) {
            if (PyUnicode_EqualToUTF8(PyTuple_GET_ITEM(kwnames, k), name) != 0) {
                return k;
            }
        }
        return std::nullopt;
    }
};

// The positional and keyword-only parameters of `record`: all but py::args and py::kwargs.
std::size_t named_parameters(const function_record& record) {
    return record.nargs - (record.has_args ? 1 : 0) - (record.has_kwargs ? 1 : 0);
}

// How the library's dispatcher meets `record` for `call` in its steps 0 to 3, which look at the
// number and the names of the arguments and, of their values, only at None.
enum class Fit {
    loads,         // the steps pass: the argument casters decide
    refuses_none,  // a None given to (or the default None of) a parameter that refuses None
    never,         // fails whatever the values of the arguments: their number or names
};

// Step by step as the library's dispatcher (pybind11 3.x, cpp_function::dispatcher): too many or
// too few positional arguments for the parameters and their defaults, a parameter given both by
// position and by keyword, positional-only parameters without defaults, keywords left over.
Fit library_fit(const function_record& record, const CallArguments& call) {
    const std::size_t given = call.positional;
    const std::size_t positional = record.nargs_pos;
    const std::size_t named = named_parameters(record);
    if (!record.has_args && given > positional) {
        return Fit::never;
    }
    if (given < positional && record.args.size() < positional) {
        return Fit::never;
    }
    bool none_refused = false;
    // A new-style constructor's self is the instance's value slot, put in by the library.
    std::size_t filled = record.is_new_style_constructor ? 1 : 0;
    for (; filled < std::min(positional, given); ++filled) {
        const argument_record* arg = filled < record.args.size() ? &record.args[filled] : nullptr;
        if (arg != nullptr && arg->name != nullptr && call.keyword(arg->name)) {
            return Fit::never;
        }
        none_refused = none_refused ||
                       (arg != nullptr && !arg->none && call.args[filled] == Py_None);
    }
    for (; filled < record.nargs_pos_only; ++filled) {
        if (!record.args[filled].value) {
            return Fit::never;
        }
    }
    std::size_t used_keywords = 0;
    for (; filled < named; ++filled) {
        if (filled >= record.args.size()) {
            return Fit::never;
        }
        const argument_record& arg = record.args[filled];
        PyObject* value = nullptr;
        if (arg.name != nullptr) {
            if (const auto k = call.keyword(arg.name)) {
                value = call.args[given + *k];
                ++used_keywords;
            }
        }
        if (value == nullptr) {
            value = arg.value.ptr();
            if (value == nullptr) {
                return Fit::never;
            }
        }
        none_refused = none_refused || (!arg.none && value == Py_None);
    }
    if (!record.has_kwargs && used_keywords < call.keywords()) {
        return Fit::never;
    }
    return none_refused ? Fit::refuses_none : Fit::loads;
}

// False when the library's dispatcher passes over `record` without loading any argument; true
// when it loads them, so that a list refusal is reported only where no other overload is tried.
bool could_take(const function_record& record, const Dispatch& d) {
    return library_fit(record, CallArguments{d.args, d.positional, d.kwnames}) == Fit::loads;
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
    return valid_utf8(cut_utf8(Py_TYPE(item.ptr())->tp_name, LONGEST));
}

// The heads of chains that the library made as operators (py::self and its kin; none of the
// module's today), whose NotImplemented passes through as the library returns it. Filled by
// record_dispatched_calls and only read after.
std::set<const function_record*>& library_operators() {
    static std::set<const function_record*> heads;
    return heads;
}

// A parameter name quoted as the interpreter quotes it: 'day'.
std::string quoted(const std::string& name) { return "'" + name + "'"; }

// The parameters before this one are given by position alone: the positional-only ones, or every
// positional one of an entry registered without parameter names (self, arg0, ...), which the
// library never matches to a keyword.
std::size_t first_keyword_parameter(const function_record& record) {
    return record.args.empty() ? record.nargs_pos : record.nargs_pos_only;
}

// The interpreter's suggestion for a keyword name that no parameter has, among the names of the
// parameters that take keywords: ". Did you mean 'lon_deg'?", or empty. The interpreter's own
// ranking (its _suggestions module); none if that cannot be had.
std::string suggestion(const function_record& record, PyObject* keyword) {
    const std::size_t named = named_parameters(record);
    PyObject* candidates = PyList_New(0);
    PyObject* module = candidates != nullptr ? PyImport_ImportModule("_suggestions") : nullptr;
    PyObject* found = nullptr;
    if (module != nullptr) {
        bool listed = true;
        for (std::size_t i = first_keyword_parameter(record); listed && i < named; ++i) {
            PyObject* name = PyUnicode_FromString(parameter_name(record, i).c_str());
            listed = name != nullptr && PyList_Append(candidates, name) == 0;
            Py_XDECREF(name);
        }
        if (listed) {
            found = PyObject_CallMethod(module, "_generate_suggestions", "OO", candidates, keyword);
        }
    }
    std::string text;
    if (found != nullptr && PyUnicode_Check(found)) {
        text = ". Did you mean '" + shown_keyword(found) + "'?";
    }
    Py_XDECREF(found);
    Py_XDECREF(module);
    Py_XDECREF(candidates);
    PyErr_Clear();
    return text;
}

// The names `names` listed as the interpreter lists missing arguments: 'a', 'a' and 'b',
// 'a', 'b', and 'c'.
std::string listed_names(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) {
            text += names.size() == 2 ? " and " : i + 1 == names.size() ? ", and " : ", ";
        }
        text += quoted(names[i]);
    }
    return text;
}

std::string plural(std::size_t count) { return count == 1 ? "" : "s"; }

// The interpreter's refusal of `call` for a function written in Python with the parameters of
// `record` (positional ones, self included for methods and constructors, positional-only ones,
// unnamed ones among them, keyword-only ones, defaults, *args and **kwargs), in the interpreter's
// order of checks: each keyword in turn (one that no parameter has, one for a parameter already
// given), then too many positional arguments, then the missing positional, then the missing
// keyword-only ones (CPython 3.14, initialize_locals). None when such a function would take the
// call.
std::optional<std::string> interpreted_refusal(const function_record& record,
                                               const std::string& entry,
                                               const CallArguments& call) {
    const std::size_t given = call.positional;
    const std::size_t positional = record.nargs_pos;
    const std::size_t named = named_parameters(record);
    const auto has_default = [&](std::size_t i) {
        return i < record.args.size() && static_cast<bool>(record.args[i].value);
    };
    std::vector<bool> filled(named, false);
    for (std::size_t i = 0; i < std::min(given, positional); ++i) {
        filled[i] = true;
    }
    for (std::size_t k = 0; k < call.keywords(); ++k) {
        PyObject* keyword = PyTuple_GET_ITEM(call.kwnames, k);
        std::size_t j = first_keyword_parameter(record);
        while (j < named &&
               PyUnicode_EqualToUTF8(keyword, parameter_name(record, j).c_str()) == 0) {
            ++j;
        }
        if (j == named) {
            if (record.has_kwargs) {
                continue;
            }
            std::string positional_only;
            for (std::size_t p = 0; p < first_keyword_parameter(record); ++p) {
                const std::string name = parameter_name(record, p);
                for (std::size_t other = 0; other < call.keywords(); ++other) {
                    if (PyUnicode_EqualToUTF8(PyTuple_GET_ITEM(call.kwnames, other),
                                              name.c_str()) != 0) {
                        positional_only += (positional_only.empty() ? "" : ", ") + name;
                    }
                }
            }
            if (!positional_only.empty()) {
                return entry +
                       "() got some positional-only arguments passed as keyword arguments: " +
                       quoted(positional_only);
            }
            return entry + "() got an unexpected keyword argument " +
                   quoted(shown_keyword(keyword)) + suggestion(record, keyword);
        }
        if (filled[j]) {
            return entry + "() got multiple values for argument " +
                   quoted(parameter_name(record, j));
        }
        filled[j] = true;
    }
    if (given > positional && !record.has_args) {
        std::size_t defaults = 0;
        for (std::size_t i = 0; i < positional; ++i) {
            defaults += has_default(i) ? 1 : 0;
        }
        std::size_t keyword_only_given = 0;
        for (std::size_t i = positional; i < named; ++i) {
            keyword_only_given += filled[i] ? 1 : 0;
        }
        const std::string takes = defaults > 0 ? "from " + std::to_string(positional - defaults) +
                                                     " to " + std::to_string(positional)
                                               : std::to_string(positional);
        std::string message = entry + "() takes " + takes + " positional argument" +
                              (defaults > 0 ? "s" : plural(positional)) + " but " +
                              std::to_string(given);
        if (keyword_only_given > 0) {
            message += " positional argument" + plural(given) + " (and " +
                       std::to_string(keyword_only_given) + " keyword-only argument" +
                       plural(keyword_only_given) + ")";
        }
        return message + (given == 1 && keyword_only_given == 0 ? " was given" : " were given");
    }
    for (const bool keyword_only : {false, true}) {
        std::vector<std::string> missing;
        for (std::size_t i = keyword_only ? positional : given;
             i < (keyword_only ? named : positional); ++i) {
            if (!filled[i] && !has_default(i)) {
                missing.push_back(parameter_name(record, i));
            }
        }
        if (!missing.empty()) {
            return entry + "() missing " + std::to_string(missing.size()) + " required " +
                   (keyword_only ? "keyword-only" : "positional") + " argument" +
                   plural(missing.size()) + ": " + listed_names(missing);
        }
    }
    return std::nullopt;
}

// The interpreter's wording where the slip is in the number or names of the arguments and every
// overload fails the same way (always so with one overload): each overload is one the library
// passes over whatever the values, and the interpreter refuses the call for each with one text.
std::optional<std::string> structural_refusal(const function_record* chain,
                                              const std::string& entry, const CallArguments& call) {
    std::optional<std::string> verdict;
    for (const function_record* record = chain; record != nullptr; record = record->next) {
        if (library_fit(*record, call) != Fit::never) {
            return std::nullopt;
        }
        std::optional<std::string> text = interpreted_refusal(*record, entry, call);
        if (!text || (verdict && *verdict != *text)) {
            return std::nullopt;
        }
        verdict = std::move(text);
    }
    return verdict;
}

// An exact str for a message: its repr, of its first characters only, so that a long one costs
// no more than a short one; one that is cut ends in "..." instead of its closing quote.
std::string shown_str(PyObject* text) {
    constexpr Py_ssize_t SHOWN_CHARACTERS = 32;
    constexpr std::size_t LONGEST = 60;
    const Py_ssize_t length = PyUnicode_GET_LENGTH(text);
    const auto head = py::reinterpret_steal<py::object>(
        PyUnicode_Substring(text, 0, std::min(length, SHOWN_CHARACTERS)));
    const auto repr = head ? py::reinterpret_steal<py::object>(PyObject_Repr(head.ptr()))
                           : py::object();
    Py_ssize_t size = 0;
    const char* utf8 = repr ? PyUnicode_AsUTF8AndSize(repr.ptr(), &size) : nullptr;
    if (utf8 == nullptr) {
        throw py::error_already_set();
    }
    std::string shown(utf8, static_cast<std::size_t>(size));
    const bool cut_before = length > SHOWN_CHARACTERS;
    if (cut_before) {
        shown.pop_back();  // the closing quote
    }
    const std::string bounded = cut_utf8(shown, LONGEST);
    return cut_before && bounded.size() == shown.size() ? bounded + "..." : bounded;
}

// An argument as a refusal shows it, in time and size that do not depend on it and without
// running any code of its own: None, a bool, an exact float and an exact int of up to 64 bits by
// value, an exact str by the start of its repr, anything else by its type, "<list>".
std::string shown_argument(PyObject* value) {
    if (value == Py_None) {
        return "None";
    }
    if (PyBool_Check(value)) {
        return value == Py_True ? "True" : "False";
    }
    if (PyFloat_CheckExact(value)) {
        // The interpreter's repr of a float (float_repr), without a call.
        char* text =
            PyOS_double_to_string(PyFloat_AS_DOUBLE(value), 'r', 0, Py_DTSF_ADD_DOT_0, nullptr);
        if (text == nullptr) {
            throw py::error_already_set();
        }
        std::string shown(text);
        PyMem_Free(text);
        return shown;
    }
    if (PyLong_CheckExact(value)) {
        int overflow = 0;
        const long long number = PyLong_AsLongLongAndOverflow(value, &overflow);
        if (overflow == 0 && !(number == -1 && PyErr_Occurred() != nullptr)) {
            return std::to_string(number);
        }
        PyErr_Clear();
    }
    if (PyUnicode_CheckExact(value)) {
        return shown_str(value);
    }
    return "<" + type_name(value) + ">";
}

// The signature of overload `record` as the library writes it in its refusal, a constructor's
// "(self: Object, arg0, ...) -> None" rewritten as "Object(arg0, ...)".
std::string shown_signature(const function_record& head, const function_record& record) {
    const std::string sig = record.signature;
    if (head.is_constructor) {
        const std::size_t start = sig.find('(') + 7;  // past "(self: "
        if (start < sig.size()) {
            std::size_t end = sig.find(", ");
            std::size_t next = end + 2;
            const std::size_t ret = sig.rfind(" -> ");
            if (end >= sig.size()) {
                next = end = sig.find(')');
            }
            if (start < end && next < sig.size()) {
                return sig.substr(start, end - start) + "(" + sig.substr(next, ret - next);
            }
        }
    }
    return sig;
}

// The library's refusal, "Vec3.__init__(): incompatible constructor arguments. The following
// argument types are supported:" and its signatures, with the arguments shown by shown_argument
// (a constructor's self left out, a method's shown, as the library does) and at most
// SHOWN_ARGUMENTS of them of each kind, so that the text does not grow with the call.
std::string library_refusal(const function_record* chain, const std::string& entry,
                            const CallArguments& call) {
    constexpr std::size_t SHOWN_ARGUMENTS = 16;
    std::string message = entry + "(): incompatible " +
                          (chain->is_constructor ? "constructor" : "function") +
                          " arguments. The following argument types are supported:\n";
    int overload = 0;
    for (const function_record* record = chain; record != nullptr; record = record->next) {
        message += "    " + std::to_string(++overload) + ". " + shown_signature(*chain, *record);
        message += '\n';
    }
    message += "\nInvoked with: ";
    const std::size_t first = chain->is_constructor ? 1 : 0;
    for (std::size_t i = first; i < call.positional; ++i) {
        message += i > first ? ", " : "";
        if (i - first == SHOWN_ARGUMENTS) {
            message += "...";
            break;
        }
        message += shown_argument(call.args[i]);
    }
    if (call.keywords() > 0) {
        message += call.positional > first ? "; kwargs: " : "kwargs: ";
        for (std::size_t k = 0; k < call.keywords(); ++k) {
            message += k > 0 ? ", " : "";
            if (k == SHOWN_ARGUMENTS) {
                message += "...";
                break;
            }
            message += shown_keyword(PyTuple_GET_ITEM(call.kwnames, k)) + "=" +
                       shown_argument(call.args[call.positional + k]);
        }
    }
    if (message.find("std::") != std::string::npos) {
        message +=
            "\n\n"
            "Did you forget to `#include <pybind11/stl.h>`? Or <pybind11/complex.h>,\n"
            "<pybind11/functional.h>, <pybind11/chrono.h>, etc. Some automatic\n"
            "conversions are optional and require extra headers to be included\n"
            "when compiling your pybind11 module.";
    }
    return message;
}

// Whether an exception left set by a caster passes through as it is rather than as the cause of
// the TypeError: Ctrl-C's KeyboardInterrupt, SystemExit and the like (no Exception), MemoryError.
bool passes_through(PyObject* error) {
    return !PyObject_TypeCheck(error, reinterpret_cast<PyTypeObject*>(PyExc_Exception)) ||
           PyErr_GivenExceptionMatches(error, PyExc_MemoryError) != 0;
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
        // The library then answers a call that no overload takes with NotImplemented, which the
        // module's dispatcher turns into its refusal (see refuse_unmatched_call).
        function_record* head = py::detail::function_record_ptr_from_PyObject(self);
        if (head->is_operator) {
            library_operators().insert(head);
        } else {
            head->is_operator = true;
        }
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

[[gnu::cold, gnu::noinline]] PyObject* refuse_unmatched_call(PyObject* self, PyObject* const* args,
                                                             std::size_t nargsf, PyObject* kwnames,
                                                             PyObject* result) {
    const function_record* chain = py::detail::function_record_ptr_from_PyObject(self);
    if (library_operators().contains(chain)) {
        return result;
    }
    Py_DECREF(result);
    // An error that a caster left set waits while the signal handlers run: they run Python code.
    PyObject* left = PyErr_GetRaisedException();
    // A signal that arrived while the arguments were loaded: its handler's exception ends the
    // call, not the refusal.
    if (run_pending_signal_handlers(PyThreadState_GetUnchecked()) < 0) {
        Py_XDECREF(left);
        return nullptr;
    }
    if (left != nullptr && passes_through(left)) {
        PyErr_SetRaisedException(left);
        return nullptr;
    }
    try {
        const CallArguments call{args, static_cast<std::size_t>(PyVectorcall_NARGS(nargsf)),
                                 kwnames};
        const std::string entry = entry_name(*chain);
        const std::optional<std::string> structural = structural_refusal(chain, entry, call);
        const std::string message = structural ? *structural : library_refusal(chain, entry, call);
        if (left != nullptr) {
            // Raised from the caster's error, as the library raises its refusal.
            PyErr_SetRaisedException(std::exchange(left, nullptr));
            py::raise_from(PyExc_TypeError, message.c_str());
        } else {
            PyErr_SetString(PyExc_TypeError, message.c_str());
        }
    } catch (...) {
        set_error_from_handled_exception();
    }
    Py_XDECREF(left);
    return nullptr;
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
