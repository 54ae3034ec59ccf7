#include "converters.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "signals.hpp"

namespace zuvra::native::python {

namespace {

[[noreturn]] void shape_error(std::string_view label, std::string_view ending) {
    std::string message(label);
    message += ending;
    throw std::runtime_error(message);
}

std::size_t length_of(py::handle seq) { return py::len(seq); }

py::object item_of(py::handle seq, std::size_t i) {
    PyObject* item = PySequence_GetItem(seq.ptr(), static_cast<Py_ssize_t>(i));
    if (item == nullptr) {
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::object>(item);
}

void append_row(py::handle row, std::size_t count, std::vector<double>& out) {
    for (std::size_t j = 0; j < count; ++j) {
        signal_checkpoint();
        out.push_back(to_double(item_of(row, j)));
    }
}

// A new list or tuple of `size` NULL slots, tracked by the collector or not (unfinished).
template <class Sequence>
Sequence new_sequence(std::size_t size, bool tracked) {
    const auto n = static_cast<Py_ssize_t>(size);
    PyObject* made = std::is_same_v<Sequence, py::list> ? PyList_New(n) : PyTuple_New(n);
    if (made == nullptr) {
        throw py::error_already_set();
    }
    if (!tracked) {
        PyObject_GC_UnTrack(made);
    }
    return py::reinterpret_steal<Sequence>(made);
}

// floats_to_list and floats_to_tuple, which the batch builders below call for each row. The short
// form is made in place in the loop over the rows (a call per row of three floats cost about 17
// instructions, 1.2 % of a bulk Chebyshev result), the long form out of line.
template <class Sequence>
[[gnu::noinline]] Sequence long_float_sequence(const FloatMaker& floats, const double* values,
                                               std::size_t count) {
    Sequence row = new_sequence<Sequence>(count, false);
    fill(row, count, [&](std::size_t j) {
        signal_checkpoint();
        return py::reinterpret_steal<py::float_>(floats.make(values[j]));
    });
    return row;
}

template <class Sequence>
[[gnu::always_inline]] inline Sequence float_sequence(const FloatMaker& floats,
                                                      const double* values, std::size_t count) {
    if (count > static_cast<std::size_t>(SIGNAL_CHECK_ITEMS)) {
        return long_float_sequence<Sequence>(floats, values, count);
    }
    signal_checkpoints(count);
    Sequence row = new_sequence<Sequence>(count, true);
    for (std::size_t j = 0; j < count; ++j) {
        set_item(row, j, floats.make(values[j]));
    }
    return row;
}

// After a failed number-protocol call: TypeError (not a number of this kind), ValueError (a
// number text that does not parse) and OverflowError (out of range) are refusals, cleared here
// and reported by the caller as pybind11 reports them; any other error is the item's own and
// propagates as the same exception object.
void clear_refusal_or_rethrow() {
    if (PyErr_ExceptionMatches(PyExc_TypeError) != 0 ||
        PyErr_ExceptionMatches(PyExc_ValueError) != 0 ||
        PyErr_ExceptionMatches(PyExc_OverflowError) != 0) {
        PyErr_Clear();
        return;
    }
    throw py::error_already_set();
}

// pybind11's type_caster<T>::load for an arithmetic T (pybind11/cast.h), with the refusals of
// clear_refusal_or_rethrow in place of its PyErr_Clear calls.
template <class T>
bool load_arithmetic(PyObject* src, bool convert, T& out) {
    using Wide = typename py::detail::make_caster<T>::py_type;
    if (src == nullptr) {
        return false;
    }
    Wide value;
    if constexpr (std::is_floating_point_v<T>) {
        if (!convert && !PyFloat_Check(src) && !PyLong_Check(src)) {
            return false;
        }
        value = PyFloat_AsDouble(src);
    } else {
        // A float is never truncated, even by a converting load.
        if (PyFloat_Check(src) || !(convert || PyLong_Check(src) || PyIndex_Check(src))) {
            return false;
        }
        if constexpr (std::is_unsigned_v<Wide>) {
            value = py::detail::as_unsigned<Wide>(src);
        } else if constexpr (sizeof(Wide) == sizeof(long)) {
            value = PyLong_AsLong(src);
        } else {
            value = PyLong_AsLongLong(src);
        }
    }
    const bool failed = PyErr_Occurred() != nullptr;
    if (failed) {
        clear_refusal_or_rethrow();
        if (convert && PyNumber_Check(src) != 0) {
            // float() or int() once more, as the library does (an object with __int__ alone).
            const py::object number = py::reinterpret_steal<py::object>(
                std::is_floating_point_v<T> ? PyNumber_Float(src) : PyNumber_Long(src));
            if (!number) {
                clear_refusal_or_rethrow();
                return false;
            }
            return load_arithmetic(number.ptr(), false, out);
        }
        return false;
    }
    if constexpr (std::is_integral_v<T> && sizeof(Wide) != sizeof(T)) {
        if (value != static_cast<Wide>(static_cast<T>(value))) {
            return false;  // out of T's range
        }
    }
    out = static_cast<T>(value);
    return true;
}

// pybind11's cast error for a Python value that does not convert to T, with the library's text
// (its detailed form, which the module is built with: the C++ type named).
template <class T>
[[noreturn]] void cast_failure(py::handle item) {
    const std::string type = py::str(py::type::handle_of(item)).cast<std::string>();
    throw py::cast_error("Unable to cast Python instance of type " + type + " to C++ type '" +
                         py::type_id<T>() + "'");
}

// The item as a tuple: a tuple (or subclass) as it is, anything else through the interpreter's
// sequence-to-tuple conversion, whose error passes through.
py::tuple as_tuple(py::handle item) {
    if (PyTuple_Check(item.ptr())) {
        return py::reinterpret_borrow<py::tuple>(item);
    }
    PyObject* tuple = PySequence_Tuple(item.ptr());
    if (tuple == nullptr) {
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::tuple>(tuple);
}

SegmentSpec spec_from_tuple(const py::tuple& t) {
    return {to_int32(t[0]), to_int32(t[1]), to_int32(t[2])};
}

// One route spec: any item that becomes a 3-tuple of 32-bit ints (start_i, end_i, data_type);
// the entries are converted last to first.
SegmentSpec route_spec_from_python(py::handle item, const char* shape_message) {
    const py::tuple spec = as_tuple(item);
    if (spec.size() != 3) {
        throw std::runtime_error(shape_message);
    }
    const std::int32_t data_type = to_int32(spec[2]);
    const std::int32_t end_i = to_int32(spec[1]);
    const std::int32_t start_i = to_int32(spec[0]);
    return {start_i, end_i, data_type};
}

}  // namespace

bool run_signal_handlers_if_pending() {
    const int ran = run_pending_signal_handlers(PyThreadState_GetUnchecked());
    if (ran < 0) {
        throw py::error_already_set();
    }
    return ran > 0;
}

py::object sequence_item(py::handle seq, std::size_t i) { return item_of(seq, i); }

bool load_file_name(py::handle src, std::string& out) {
    PyObject* obj = src.ptr();
    py::object named;  // the str or bytes that names the file
    if (PyUnicode_Check(obj) || PyBytes_Check(obj)) {
        named = py::reinterpret_borrow<py::object>(src);
    } else {
        // An os.PathLike has __fspath__ on its type (None there says it is not one, as os.fspath
        // reads it); anything else is not a file name and the call does not fit the signature.
        PyObject* method = nullptr;
        const int found = PyObject_GetOptionalAttrString(reinterpret_cast<PyObject*>(Py_TYPE(obj)),
                                                         "__fspath__", &method);
        if (found < 0) {
            throw py::error_already_set();
        }
        const bool path_like = found > 0 && method != Py_None;
        Py_XDECREF(method);
        if (!path_like) {
            return false;
        }
        // The interpreter's own os.fspath: its result must be a str or bytes (TypeError).
        PyObject* fs_path = PyOS_FSPath(obj);
        if (fs_path == nullptr) {
            throw py::error_already_set();
        }
        named = py::reinterpret_steal<py::object>(fs_path);
    }
    if (PyUnicode_Check(named.ptr())) {
        PyObject* encoded = PyUnicode_EncodeFSDefault(named.ptr());
        if (encoded == nullptr) {
            throw py::error_already_set();
        }
        named = py::reinterpret_steal<py::object>(encoded);
    }
    out.assign(PyBytes_AS_STRING(named.ptr()),
               static_cast<std::size_t>(PyBytes_GET_SIZE(named.ptr())));
    return true;
}

bool load_number(py::handle src, bool convert, double& value) {
    return load_arithmetic(src.ptr(), convert, value);
}
bool load_number(py::handle src, bool convert, std::int32_t& value) {
    return load_arithmetic(src.ptr(), convert, value);
}
bool load_number(py::handle src, bool convert, std::uint64_t& value) {
    return load_arithmetic(src.ptr(), convert, value);
}

py::list unfinished_list(std::size_t size) { return new_sequence<py::list>(size, false); }

py::tuple unfinished_tuple(std::size_t size) { return new_sequence<py::tuple>(size, false); }

FloatMaker::FloatMaker() : zero_(PyFloat_FromDouble(0.0)) {
    if (zero_ == nullptr) {
        throw py::error_already_set();
    }
}

py::list floats_to_list(const FloatMaker& floats, const double* values, std::size_t count) {
    return float_sequence<py::list>(floats, values, count);
}

py::tuple floats_to_tuple(const FloatMaker& floats, const double* values, std::size_t count) {
    return float_sequence<py::tuple>(floats, values, count);
}

double to_double(py::handle item) {
    PyObject* object = item.ptr();
    if (PyFloat_CheckExact(object)) {
        return PyFloat_AS_DOUBLE(object);
    }
    double value = 0.0;
    if (!load_arithmetic(object, true, value)) {
        cast_failure<double>(item);
    }
    return value;
}

std::int32_t to_int32(py::handle item) {
    std::int32_t value = 0;
    if (!load_arithmetic(item.ptr(), true, value)) {
        cast_failure<std::int32_t>(item);
    }
    return value;
}

std::vector<double> sequence_to_double_vector(py::handle seq, std::string_view label) {
    std::vector<double> out;
    if (!read_exact_float_list(seq, out)) {
        out.clear();
        const std::size_t n = length_of(seq);
        out.reserve(n);
        append_row(seq, n, out);
    }
    if (out.empty()) {
        shape_error(label, " cannot be empty");
    }
    return out;
}

std::vector<std::int32_t> sequence_to_record_indices(py::handle seq) {
    const std::size_t n = length_of(seq);
    std::vector<std::int32_t> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        signal_checkpoint();
        out.push_back(to_int32(item_of(seq, i)));
    }
    if (out.empty()) {
        shape_error("Bulk evaluator record indices", " cannot be empty");
    }
    return out;
}

FlatMatrix sequence_to_flat_matrix(py::handle seq, std::string_view label) {
    FlatMatrix m;
    m.rows = length_of(seq);
    if (m.rows == 0) {
        shape_error(label, " cannot be empty");
    }
    m.cols = length_of(item_of(seq, 0));
    if (m.cols == 0) {
        shape_error(label, " rows cannot be empty");
    }
    m.values.reserve(m.rows * m.cols);
    for (std::size_t r = 0; r < m.rows; ++r) {
        const py::object row = item_of(seq, r);
        if (length_of(row) != m.cols) {
            shape_error(label, " rows must have consistent length");
        }
        append_row(row, m.cols, m.values);
    }
    return m;
}

FlatCube sequence_to_flat_cube(py::handle seq, std::string_view label) {
    FlatCube c;
    c.records = length_of(seq);
    if (c.records == 0) {
        shape_error(label, " cannot be empty");
    }
    const py::object first = item_of(seq, 0);
    c.components = length_of(first);
    if (c.components == 0) {
        shape_error(label, " inner dimensions cannot be empty");
    }
    c.coefficients = length_of(item_of(first, 0));
    if (c.coefficients == 0) {
        shape_error(label, " innermost dimension cannot be empty");
    }
    c.values.reserve(c.records * c.components * c.coefficients);
    for (std::size_t k = 0; k < c.records; ++k) {
        const py::object record = item_of(seq, k);
        if (length_of(record) != c.components) {
            shape_error(label, " mid dimensions must have consistent length");
        }
        for (std::size_t i = 0; i < c.components; ++i) {
            const py::object row = item_of(record, i);
            if (length_of(row) != c.coefficients) {
                shape_error(label, " inner dimensions must have consistent length");
            }
            append_row(row, c.coefficients, c.values);
        }
    }
    return c;
}

Mat3 mat3_from_python(py::handle seq) {
    if (length_of(seq) != 3) {
        throw std::runtime_error("mat3 must have exactly 3 rows");
    }
    Mat3 m;
    for (std::size_t i = 0; i < 3; ++i) {
        const py::object row = item_of(seq, i);
        if (length_of(row) != 3) {
            throw std::runtime_error("mat3 rows must have exactly 3 columns");
        }
        for (std::size_t j = 0; j < 3; ++j) {
            m.data[i][j] = to_double(item_of(row, j));
        }
    }
    return m;
}

Vec3 vec3_from_python(py::handle seq) {
    if (length_of(seq) != 3) {
        throw std::runtime_error("vec3 must have exactly 3 components");
    }
    const double x = to_double(item_of(seq, 0));
    const double y = to_double(item_of(seq, 1));
    const double z = to_double(item_of(seq, 2));
    return {x, y, z};
}

std::vector<SegmentSpec> segment_specs_from_python(const py::iterable& specs) {
    std::vector<SegmentSpec> parsed;
    for (py::handle item : specs) {
        signal_checkpoint();
        const py::tuple t = as_tuple(item);
        if (t.size() != 3) {
            throw std::runtime_error(
                "segment spec must be a 3-tuple of (start_i, end_i, data_type)");
        }
        parsed.push_back(spec_from_tuple(t));
    }
    return parsed;
}

std::vector<SegmentRequest> segment_requests_from_python(const py::iterable& requests) {
    std::vector<SegmentRequest> parsed;
    for (py::handle item : requests) {
        signal_checkpoint();
        const py::tuple t = as_tuple(item);
        const std::size_t size = t.size();
        if (size != 4 && size != 5) {
            throw std::runtime_error(
                "segment request must be a 4-tuple of (start_i, end_i, data_type, jd) or "
                "5-tuple of (start_i, end_i, data_type, jd, jd2)");
        }
        const SegmentSpec spec = spec_from_tuple(t);
        const double jd = to_double(t[3]);
        const double jd2 = size == 5 ? to_double(t[4]) : 0.0;
        parsed.push_back({spec, jd, jd2});
    }
    return parsed;
}

std::vector<SegmentSpec> public_specs_from_python(const py::iterable& specs) {
    std::vector<SegmentSpec> out;
    for (py::handle item : specs) {
        signal_checkpoint();
        out.push_back(route_spec_from_python(item, "public segment spec must be a 3-tuple"));
    }
    return out;
}

BodyRoutes body_routes_from_python(const py::dict& routes) {
    BodyRoutes out;
    const py::list items = py::reinterpret_steal<py::list>(PyDict_Items(routes.ptr()));
    if (!items) {
        throw py::error_already_set();
    }
    for (py::handle entry : items) {
        const py::tuple pair = py::reinterpret_borrow<py::tuple>(entry);
        std::string name = py::cast<std::string>(pair[0]);
        SegmentRoute route;
        for (py::handle item : py::iter(pair[1])) {
            signal_checkpoint();
            route.push_back(route_spec_from_python(item, "body segment spec must be a 3-tuple"));
        }
        out.add(std::move(name), std::move(route));
    }
    return out;
}

py::list flat_rows_to_list(const double* values, std::size_t count, std::size_t width) {
    const FloatMaker floats;
    return rows_list(count, [&](std::size_t i) {
        return float_sequence<py::list>(floats, values + i * width, width);
    });
}

py::list flat_row_pairs_to_list(const double* values, std::size_t count, std::size_t width) {
    const FloatMaker floats;
    return rows_list(count, [&](std::size_t i) {
        const double* first = values + i * 2 * width;
        py::list a = float_sequence<py::list>(floats, first, width);
        py::list b = float_sequence<py::list>(floats, first + width, width);
        // Filled with no checkpoint: whole before any Python code can run.
        py::tuple pair = new_sequence<py::tuple>(2, true);
        set_item(pair, 0, a.release().ptr());
        set_item(pair, 1, b.release().ptr());
        return pair;
    });
}

py::list floats_to_list(const double* values, std::size_t count) {
    const FloatMaker floats;
    return floats_to_list(floats, values, count);
}

py::list double_vector_to_list(const std::vector<double>& values) {
    return floats_to_list(values.data(), values.size());
}

namespace {

PyObject* int_object(std::int32_t value) { return PyLong_FromLong(value); }
PyObject* int_object(std::uint64_t value) { return PyLong_FromUnsignedLongLong(value); }

template <class Integer>
py::typing::List<int> integer_list(const std::vector<Integer>& values) {
    py::list list = rows_list(values.size(), [&](std::size_t i) {
        signal_checkpoint();
        PyObject* value = int_object(values[i]);
        if (value == nullptr) {
            throw py::error_already_set();
        }
        return py::reinterpret_steal<py::int_>(value);
    });
    return py::reinterpret_steal<py::typing::List<int>>(list.release());
}

}  // namespace

py::typing::List<int> int32_vector_to_list(const std::vector<std::int32_t>& values) {
    return integer_list(values);
}

py::typing::List<int> uint64_vector_to_list(const std::vector<std::uint64_t>& values) {
    return integer_list(values);
}

py::typing::List<lola::Point2D> points_to_list(const std::vector<lola::Point2D>& points) {
    py::list list = rows_list(points.size(), [&](std::size_t i) {
        signal_checkpoint();
        return py::cast(points[i]);
    });
    return py::reinterpret_steal<py::typing::List<lola::Point2D>>(list.release());
}

py::tuple double_vector_to_tuple(const std::vector<double>& values) {
    const FloatMaker floats;
    return floats_to_tuple(floats, values.data(), values.size());
}

py::list state6_to_list(const State6& s) {
    const double values[6] = {s.x, s.y, s.z, s.vx, s.vy, s.vz};
    return floats_to_list(values, 6);
}

py::list states_to_list(const State6* states, std::size_t count) {
    const FloatMaker floats;
    return rows_list(count, [&](std::size_t i) {
        const State6& s = states[i];
        const double values[6] = {s.x, s.y, s.z, s.vx, s.vy, s.vz};
        return float_sequence<py::list>(floats, values, 6);
    });
}

Mat3Tuple mat3_to_tuple(const Mat3& matrix) {
    const auto& d = matrix.data;
    return py::make_tuple(py::make_tuple(d[0][0], d[0][1], d[0][2]),
                          py::make_tuple(d[1][0], d[1][1], d[1][2]),
                          py::make_tuple(d[2][0], d[2][1], d[2][2]));
}

namespace {

// (direct, converse), made with no checkpoint.
py::tuple arcs_tuple(const FloatMaker& floats, const DirectionArcs& arcs) {
    py::tuple pair = new_sequence<py::tuple>(2, true);
    set_item(pair, 0, floats.make(arcs.direct));
    set_item(pair, 1, floats.make(arcs.converse));
    return pair;
}

}  // namespace

py::tuple arcs_to_tuple(const DirectionArcs& arcs) {
    const FloatMaker floats;
    return arcs_tuple(floats, arcs);
}

namespace {

// Empty row lists made between two runs of the signal handlers.
constexpr std::size_t LISTS_PER_SIGNAL_CHECK = 64;

// Releases the first `made` rows of a matrix being made, in the order they were made (tuple by
// tuple), then the row lists and `rows` itself. The interpreter keeps the first few thousand
// tuples, floats and lists freed for its next allocations: freed in this order they are the
// objects that the next matrix took first, the same ones call after call, instead of a new set
// each time from the newest arenas, each of which that set would keep from being returned.
void release_rows_in_order(py::list& rows, std::size_t made, std::size_t n) {
    for (std::size_t i = 0; i < made; ++i) {
        PyObject* const row = PyList_GET_ITEM(rows.ptr(), static_cast<Py_ssize_t>(i));
        for (std::size_t j = 0; j < n; ++j) {
            PyObject* const item = PyList_GET_ITEM(row, static_cast<Py_ssize_t>(j));
            PyList_SET_ITEM(row, static_cast<Py_ssize_t>(j), nullptr);
            Py_DECREF(item);
        }
    }
    rows.release().dec_ref();
}

}  // namespace

py::list direction_matrix_to_list(const DirectionMatrix& matrix) {
    const FloatMaker floats;
    const std::size_t n = matrix.size;
    py::list rows = unfinished_list(n);
    // Making the result runs no bytecode and, for a large matrix, takes longer than computing
    // it: the signal handlers run as it goes, so that Ctrl-C ends the call here too, before each
    // row and nowhere else (the floats are made without checkpoints). The rows made so far are
    // released before the handler's exception is taken up: taking it up makes a
    // small object that the interpreter may keep (pybind11 looks up an attribute by a new name,
    // which the type attribute cache holds), and made among the rows' tuples it would hold
    // their arena.
    const auto stop_if_signalled = [&](std::size_t rows_made) {
        if (run_pending_signal_handlers(PyThreadState_GetUnchecked()) < 0) {
            PyObject* const raised = PyErr_GetRaisedException();
            release_rows_in_order(rows, rows_made, n);
            PyErr_SetRaisedException(raised);
            throw py::error_already_set();
        }
    };
    // Every row list is made before any tuple, so that the list objects lie together in the
    // interpreter's small-object arenas instead of one among the tuples of each row: the
    // interpreter keeps up to 80 freed lists for reuse, and lists scattered through the arenas
    // of a matrix freed part-way would keep those arenas (a megabyte each) from being returned.
    // (Each list's N slots are zeroed as it is made: for N = 4000 the lists take 128 MB.)
    for (std::size_t i = 0; i < n; ++i) {
        if (i % LISTS_PER_SIGNAL_CHECK == 0) {
            stop_if_signalled(0);
        }
        set_item(rows, i, unfinished_list(n).release().ptr());
    }
    for (std::size_t i = 0; i < n; ++i) {
        stop_if_signalled(i);
        const auto row = py::reinterpret_borrow<py::list>(
            PyList_GET_ITEM(rows.ptr(), static_cast<Py_ssize_t>(i)));
        fill(row, n, [&](std::size_t j) { return untracked(arcs_tuple(floats, matrix.at(i, j))); });
    }
    finish(rows);
    return rows;
}

}  // namespace zuvra::native::python
