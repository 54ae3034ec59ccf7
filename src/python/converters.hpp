#pragma once
// Conversions between Python values and native ones, always run with the interpreter lock held and
// before any native work. Shape errors are std::runtime_error: a label followed by a fixed ending
// (" cannot be empty", " rows must have consistent length", ...). Errors the interpreter raises
// while a length or item is read pass through unchanged; a non-number raises pybind11's cast error.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zuvra/native/evaluator.hpp"
#include "zuvra/native/flat_array.hpp"
#include "zuvra/native/text.hpp"
#include "zuvra/native/vec3.hpp"

namespace zuvra::native::python {

namespace py = pybind11;

// One Python number (float, int, or an object with __float__ / __index__) as a double, accepting
// what pybind11's converting double cast accepts. The number protocol is called directly: an error
// raised inside the item's own conversion (KeyError, KeyboardInterrupt, MemoryError, ...) passes
// through as the same exception object; a TypeError (not a number) or an OverflowError (out of
// range) gives pybind11's cast error, as the library's cast does.
double to_double(py::handle item);
// One Python integer (an int, an object with __index__, or one with __int__) as a signed 32-bit
// integer, accepting what pybind11's converting int32 cast accepts; a float, or a value outside
// the 32-bit range, gives the cast error. Errors pass through as for to_double.
std::int32_t to_int32(py::handle item);
// Item i of a sequence by sequence indexing; an error the interpreter raises passes through.
py::object sequence_item(py::handle seq, std::size_t i);

std::vector<double> sequence_to_double_vector(py::handle seq, std::string_view label);
// The label "Bulk evaluator record indices" is fixed.
std::vector<std::int32_t> sequence_to_record_indices(py::handle seq);
FlatMatrix sequence_to_flat_matrix(py::handle seq, std::string_view label);
FlatCube sequence_to_flat_cube(py::handle seq, std::string_view label);
// A sequence of 3 rows of 3 numbers: "mat3 must have exactly 3 rows",
// "mat3 rows must have exactly 3 columns".
Mat3 mat3_from_python(py::handle seq);
// A sequence of 3 numbers: "vec3 must have exactly 3 components".
Vec3 vec3_from_python(py::handle seq);

// Results. Every batch entry builds its rows through these: exact-size lists filled on the C API,
// one shared object for every +0.0, nothing left behind when building fails part-way.
// A list of `count` lists of `width` floats from values[i*width + j].
py::list flat_rows_to_list(const double* values, std::size_t count, std::size_t width);
// A list of `count` tuples (first, second) of two lists of `width` floats, row i's first list
// from values[2*i*width + j] and its second from values[(2*i + 1)*width + j].
py::list flat_row_pairs_to_list(const double* values, std::size_t count, std::size_t width);
// A list of `count` floats.
py::list floats_to_list(const double* values, std::size_t count);
py::list double_vector_to_list(const std::vector<double>& values);
py::tuple double_vector_to_tuple(const std::vector<double>& values);

// [x, y, z, vx, vy, vz]; and one such list per state.
py::list state6_to_list(const State6& state);
py::list states_to_list(const State6* states, std::size_t count);

// The getter and setter of a record's str field: set from str or bytes, the bytes kept natively as
// given; read back through replace_ill_formed_utf8, so bytes that are not UTF-8 show as U+FFFD
// instead of raising UnicodeDecodeError. For .def_property(name, text_field_getter(&R::f),
// text_field_setter(&R::f)).
template <class Record>
auto text_field_getter(std::string Record::*field) {
    return [field](const Record& record) { return replace_ill_formed_utf8(record.*field); };
}
template <class Record>
auto text_field_setter(std::string Record::*field) {
    return [field](Record& record, std::string text) { record.*field = std::move(text); };
}

}  // namespace zuvra::native::python

namespace zuvra::native::python {

// The values of `seq` when it is an exact list of exact floats (what batch callers pass), read
// directly without a conversion call per item; false, with `out` unspecified, for anything else,
// which then takes the general path. No Python code runs, so the list cannot change meanwhile.
inline bool read_exact_float_list(py::handle seq, std::vector<double>& out) {
    PyObject* list = seq.ptr();
    if (!PyList_CheckExact(list)) {
        return false;
    }
    const Py_ssize_t n = PyList_GET_SIZE(list);
    out.resize(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = PyList_GET_ITEM(list, i);
        if (!PyFloat_CheckExact(item)) {
            return false;
        }
        out[static_cast<std::size_t>(i)] = PyFloat_AS_DOUBLE(item);
    }
    return true;
}

// A list of float argument: the values of any sequence that pybind11's std::vector<double> caster
// accepts, with the same results and errors. An exact list of exact floats (what batch callers
// pass) is read directly, without pybind11's per-item iterator and caster.
struct FloatList {
    std::vector<double> values;
};

}  // namespace zuvra::native::python

namespace pybind11::detail {

template <>
struct type_caster<zuvra::native::python::FloatList> {
    using fallback_caster = make_caster<std::vector<double>>;
    PYBIND11_TYPE_CASTER(zuvra::native::python::FloatList, fallback_caster::name);

    bool load(handle src, bool convert) {
        if (zuvra::native::python::read_exact_float_list(src, value.values)) {
            return true;
        }
        fallback_caster fallback;
        if (!fallback.load(src, convert)) {
            return false;
        }
        value.values = cast_op<std::vector<double>&&>(std::move(fallback));
        return true;
    }
};

}  // namespace pybind11::detail
