#pragma once
// Conversions between Python values and native ones, always run with the interpreter lock held and
// before any native work. Shape errors are std::runtime_error: a label followed by a fixed ending
// (" cannot be empty", " rows must have consistent length", ...). Errors the interpreter raises
// while a length or item is read pass through unchanged; a non-number raises pybind11's cast error.
//
// Which list reader a new entry uses:
// - a list of floats, of Point2D, of rows of N floats or of ints with pybind11's own semantics (any
//   sequence or iterable its std::vector caster takes, its TypeError when the argument does not fit
//   the signature): a FloatList, Point2DList, FloatRowList<N>, Int32List or CheckedList<Value>
//   parameter (the first three read an exact list of exact items directly), whose reading answers
//   Ctrl-C, and whose item that does not convert is reported by its index in a short TypeError
//   (argument_dispatch.hpp) where pybind11's would hold the repr of every argument; a list of such
//   lists is a CheckedList of one of them; a fixed-size row of N floats (pybind11's std::array
//   caster) is a FloatRow<N>, and the three rows of three floats of a matrix a Mat3Rows, their
//   bad item reported in the same words;
// - a sequence whose shape the entry checks with its own labelled message (an empty list, ragged
//   rows, three rows of three): a py::sequence or py::handle parameter read by the sequence_to_*,
//   mat3_from_python or vec3_from_python converter with the entry's label;
// - a sequence of tuples naming SPK segments: segment_specs_from_python,
//   segment_requests_from_python or the route-spec readers, which iterate it once.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/typing.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "argument_dispatch.hpp"
#include "zuvra/native/evaluator.hpp"
#include "zuvra/native/flat_array.hpp"
#include "zuvra/native/lunar_limb.hpp"
#include "zuvra/native/planetary.hpp"
#include "zuvra/native/primary_directions.hpp"
#include "zuvra/native/spk.hpp"
#include "zuvra/native/text.hpp"
#include "zuvra/native/vec3.hpp"

namespace zuvra::native::python {

namespace py = pybind11;

// Reading a long argument or building a long result runs no bytecode, so with the lock held the
// interpreter would run no signal handler (Ctrl-C) until the entry returns. Every item that a
// reader reads and every object that a builder makes calls signal_checkpoint (or counts towards
// signal_checkpoints); once in SIGNAL_CHECK_ITEMS items (counted across walks, so that many short
// lists count as one long one) it runs the pending handlers, if a signal has arrived (signals.hpp:
// no collection runs there otherwise). The exception of one that raises (KeyboardInterrupt for
// Ctrl-C) propagates as error_already_set: the walk is abandoned and what it made so far is
// released. Returns true when the handlers ran: they are Python code and may change what the walk
// reads, so a walk holds its own references, builds from native data that no Python object owns
// (or from a copy), and revalidates what it has read without a reference (an exact list's size)
// after a true.
inline constexpr int SIGNAL_CHECK_ITEMS = 4096;
// Guarded by the interpreter lock, which every walk holds.
inline int items_until_signal_check = SIGNAL_CHECK_ITEMS;

// The handlers now, if a signal is pending: what a reader calls before it allocates or fills
// anything, so that a signal that arrived before it (while other arguments were converted) is
// answered before the first large allocation. True when they ran.
bool run_signal_handlers_if_pending();

inline bool signal_checkpoint() {
    if (--items_until_signal_check != 0) [[likely]] {
        return false;
    }
    items_until_signal_check = SIGNAL_CHECK_ITEMS;
    return run_signal_handlers_if_pending();
}

// The checkpoints of `items` items at once, the handlers run (once) if any of them falls due: what
// a builder takes before it makes a short piece of a result that it then fills with none.
inline bool signal_checkpoints(std::size_t items) {
    const auto until = static_cast<std::size_t>(items_until_signal_check);
    if (items < until) [[likely]] {
        items_until_signal_check = static_cast<int>(until - items);
        return false;
    }
    const std::size_t beyond = (items - until) % SIGNAL_CHECK_ITEMS;
    items_until_signal_check = SIGNAL_CHECK_ITEMS - static_cast<int>(beyond);
    return run_signal_handlers_if_pending();
}

// One Python number (float, int, or an object with __float__ / __index__) as a double, accepting
// what pybind11's converting double cast accepts. The number protocol is called directly: an error
// raised inside the item's own conversion (KeyError, KeyboardInterrupt, MemoryError, ...) passes
// through as the same exception object; a refusal, TypeError (not a number), ValueError (a number
// text that does not parse) or OverflowError (out of range), gives pybind11's cast error, as the
// library's cast does.
double to_double(py::handle item);
// One Python integer (an int, an object with __index__, or one with __int__) as a signed 32-bit
// integer, accepting what pybind11's converting int32 cast accepts; a float, or a value outside
// the 32-bit range, gives the cast error. Errors pass through as for to_double.
std::int32_t to_int32(py::handle item);
// Item i of a sequence by sequence indexing; an error the interpreter raises passes through.
py::object sequence_item(py::handle seq, std::size_t i);

// pybind11's load of one number (its type_caster for double, int32_t or uint64_t, with or without
// conversions), step for step, but for the errors raised inside the item's own conversion
// (__float__, __index__, __int__): the library clears every one and converts the item again,
// which would swallow a KeyboardInterrupt. Here a refusal (as for to_double) is cleared and the
// item refused (false), and any other error propagates as error_already_set.
bool load_number(py::handle src, bool convert, double& value);
bool load_number(py::handle src, bool convert, std::int32_t& value);
bool load_number(py::handle src, bool convert, std::uint64_t& value);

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

// SPK segment specs and requests. Each item is iterated once, in order; an item that is not a tuple
// becomes one through the interpreter's sequence-to-tuple conversion (its error passes through),
// and its members are converted by to_int32 and to_double.
// (start_i, end_i, data_type): "segment spec must be a 3-tuple of (start_i, end_i, data_type)".
std::vector<SegmentSpec> segment_specs_from_python(const py::iterable& specs);
// (start_i, end_i, data_type, jd) or (..., jd, jd2), jd2 = 0 when absent: "segment request must be
// a 4-tuple of (start_i, end_i, data_type, jd) or 5-tuple of (start_i, end_i, data_type, jd, jd2)".
std::vector<SegmentRequest> segment_requests_from_python(const py::iterable& requests);
// The planetary evaluator's route specs, each a 3-tuple whose entries are converted last to first:
// the public specs ("public segment spec must be a 3-tuple"), and the body routes, a dict of body
// name to an iterable of specs ("body segment spec must be a 3-tuple") read in the dict's order
// from a list of its items, so that conversion code cannot change the dict under the iteration.
std::vector<SegmentSpec> public_specs_from_python(const py::iterable& specs);
BodyRoutes body_routes_from_python(const py::dict& routes);

// Results made at their full size and filled in place. Until its last slot is set such a list or
// tuple holds NULL slots, and Python code may run while it is filled wherever a signal checkpoint
// falls due: signal handlers, a collection they cause with its gc.callbacks, another thread that
// takes the lock while a handler waits. That code can find an object that only native code refers
// to through the cyclic collector alone (gc.get_objects, gc.get_referrers), so a sequence filled
// across checkpoints is made untracked by it, and tracked once whole by finish(). One released
// unfinished (a failure part-way) is freed with the slots set so far: list and tuple deallocation
// skip NULL slots. A sequence filled with no checkpoint between its making and its last slot
// (a short row of floats, a tuple of numbers) is whole before any Python code can run, and needs
// no hiding.
py::list unfinished_list(std::size_t size);
py::tuple unfinished_tuple(std::size_t size);
// The list or tuple, every slot set, is handed over: tracked from now on. (The empty tuple is the
// interpreter's own untracked object, which stays so.)
inline void finish(const py::list& list) { PyObject_GC_Track(list.ptr()); }
inline void finish(const py::tuple& tuple) {
    if (PyTuple_GET_SIZE(tuple.ptr()) != 0) {
        PyObject_GC_Track(tuple.ptr());
    }
}

// Slot i of a list or tuple being made, set to `item`, whose reference it steals.
inline void set_item(const py::list& list, std::size_t i, PyObject* item) {
    PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), item);
}
inline void set_item(const py::tuple& tuple, std::size_t i, PyObject* item) {
    PyTuple_SET_ITEM(tuple.ptr(), static_cast<Py_ssize_t>(i), item);
}

// The one builder of results: the unfinished list or tuple `sequence`, of `count` slots, filled in
// order, slot i from item(i) (a py::object or handle type owning a new reference, which may take
// signal checkpoints), then finished. On a failure part-way the sequence's owner releases it with
// the items set so far.
template <class Sequence, class Item>
void fill(const Sequence& sequence, std::size_t count, Item&& item) {
    for (std::size_t i = 0; i < count; ++i) {
        set_item(sequence, i, item(i).release().ptr());
    }
    finish(sequence);
}

// A new list or tuple of `count` rows made by fill: the builder of batch results. A failure
// part-way leaves nothing behind: the sequence releases the rows made so far.
template <class Row>
py::list rows_list(std::size_t count, Row&& row) {
    py::list rows = unfinished_list(count);
    fill(rows, count, row);
    return rows;
}
template <class Row>
py::tuple rows_tuple(std::size_t count, Row&& row) {
    py::tuple rows = unfinished_tuple(count);
    fill(rows, count, row);
    return rows;
}

// A tuple of numbers, whole, untracked by the collector for good: it can be part of no reference
// cycle (the interpreter itself untracks such tuples when its collector meets them), and the
// collections need not visit the millions of them of a large result.
inline py::tuple untracked(py::tuple numbers) {
    PyObject_GC_UnTrack(numbers.ptr());
    return numbers;
}

// Makes the float objects of one result. Floats are immutable and their identity carries no
// meaning, so every +0.0 of a result (the velocity of a three-component table or a fixed star)
// is one shared object instead of an allocation; -0.0 and every other value get objects of
// their own. make() runs no Python code and takes no signal checkpoint.
class FloatMaker {
public:
    FloatMaker();
    ~FloatMaker() { Py_DECREF(zero_); }
    FloatMaker(const FloatMaker&) = delete;
    FloatMaker& operator=(const FloatMaker&) = delete;

    // A new reference.
    PyObject* make(double value) const {
        if (value == 0.0 && !std::signbit(value)) {
            return Py_NewRef(zero_);
        }
        PyObject* f = PyFloat_FromDouble(value);
        if (f == nullptr) {
            throw py::error_already_set();
        }
        return f;
    }

private:
    PyObject* zero_;
};

// A list or tuple of `count` floats from values[j], safe whatever the checkpoints come to: a row
// of at most SIGNAL_CHECK_ITEMS floats takes its checkpoints before it is made and none while it is
// filled, so it is whole before any Python code can run and is made as a plain (tracked) sequence
// (hiding each short row of a batch result from the collector would cost a few percent of the
// build); a longer one, a checkpoint per float, is made by the one builder, unfinished until whole.
py::list floats_to_list(const FloatMaker& floats, const double* values, std::size_t count);
py::tuple floats_to_tuple(const FloatMaker& floats, const double* values, std::size_t count);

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
// A list of ints, one per value; typed, so that signatures show list[int] as for a std::vector.
py::typing::List<int> int32_vector_to_list(const std::vector<std::int32_t>& values);
py::typing::List<int> uint64_vector_to_list(const std::vector<std::uint64_t>& values);
// A list of Point2D instances, one per point, in order.
py::typing::List<lola::Point2D> points_to_list(const std::vector<lola::Point2D>& points);

// [x, y, z, vx, vy, vz]; and one such list per state.
py::list state6_to_list(const State6& state);
py::list states_to_list(const State6* states, std::size_t count);

// ((m00, m01, m02), (m10, m11, m12), (m20, m21, m22)); typed, so that signatures show the shape.
using Mat3Row = py::typing::Tuple<double, double, double>;
using Mat3Tuple = py::typing::Tuple<Mat3Row, Mat3Row, Mat3Row>;
Mat3Tuple mat3_to_tuple(const Mat3& matrix);

// (direct, converse); and the N lists of N such tuples of a direction matrix, made row by row.
py::tuple arcs_to_tuple(const DirectionArcs& arcs);
py::list direction_matrix_to_list(const DirectionMatrix& matrix);

// The getter and setter of a record's str field: set from str or bytes, the bytes kept natively as
// given; read back through replace_ill_formed_utf8, so bytes that are not UTF-8 show as U+FFFD
// instead of raising UnicodeDecodeError. For .def_property(name, text_field_getter(&R::f),
// text_field_setter(&R::f)).
template <class Record>
auto text_field_getter(std::string Record::* field) {
    return [field](const Record& record) { return replace_ill_formed_utf8(record.*field); };
}
template <class Record>
auto text_field_setter(std::string Record::* field) {
    return [field](Record& record, std::string text) { record.*field = std::move(text); };
}

}  // namespace zuvra::native::python

namespace zuvra::native::python {

// The walk of every exact-list reader: read_item(item, slot) fills the slot appended for each item
// and returns false for an item the walk cannot take directly; false too for a list whose size a
// signal handler changed. Pending handlers run before the storage is reserved.
template <class Value, class ReadItem>
bool read_exact_list(py::handle seq, std::vector<Value>& out, ReadItem read_item) {
    PyObject* list = seq.ptr();
    if (!PyList_CheckExact(list)) {
        return false;
    }
    run_signal_handlers_if_pending();
    const Py_ssize_t n = PyList_GET_SIZE(list);
    out.clear();
    out.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        if (signal_checkpoint() && PyList_GET_SIZE(list) != n) {
            return false;
        }
        if (!read_item(PyList_GET_ITEM(list, i), out.emplace_back())) {
            return false;
        }
    }
    return true;
}

// An exact float as a double; false for any other object.
inline bool read_exact_float(PyObject* item, double& value) {
    if (!PyFloat_CheckExact(item)) {
        return false;
    }
    value = PyFloat_AS_DOUBLE(item);
    return true;
}

// The values of `seq` when it is an exact list of exact floats (what batch callers pass), read
// directly without a conversion call per item; false, with `out` unspecified, for anything else,
// which then takes the general path. The only Python code that can run meanwhile is a signal
// handler at a checkpoint; a list whose size it changed is left to the general path too, which
// reads it afresh. The storage is reserved, not zeroed: each page is first written by the loop,
// between checkpoints, instead of all of them (80 MB for 10^7 items) before the first one.
inline bool read_exact_float_list(py::handle seq, std::vector<double>& out) {
    return read_exact_list(seq, out, read_exact_float);
}

// What an item of a list of Value is called in the refusal of a bad item (argument_dispatch.hpp).
template <class Value>
struct ListItemKind;

// One item of a list argument, loaded as pybind11's caster for Value loads it (the same objects
// accepted, the same conversions in the same order), but with every number through load_number,
// so that an error raised in an item's own conversion propagates. False for what the caster
// refuses, and for None where Value is a class: the library's class caster takes None as a null
// pointer, which its by-value cast then refuses only after the whole call has failed.
template <class Value>
struct ListItem {
    static bool load(py::handle item, bool convert, Value& out) {
        using Caster = py::detail::make_caster<Value>;
        if constexpr (std::is_base_of_v<py::detail::type_caster_generic, Caster>) {
            if (item.is_none()) {
                return false;
            }
        }
        Caster conv;
        if (!conv.load(item, convert)) {
            return false;
        }
        out = py::detail::cast_op<Value&&>(std::move(conv));
        return true;
    }
};

template <class Number>
    requires std::is_same_v<Number, double> || std::is_same_v<Number, std::int32_t> ||
             std::is_same_v<Number, std::uint64_t>
struct ListItem<Number> {
    static bool load(py::handle item, bool convert, Number& out) {
        return load_number(item, convert, out);
    }
};

// The outcome of reading a fixed-size row.
enum class RowStatus {
    loaded,
    not_a_row,     // not a sequence (str, bytes, None, a number; in the first pass any iterable)
    wrong_length,  // a sequence of another length, or one whose iteration yields fewer items
    bad_item,      // `item`, at `index`, does not load: not a number, or a row that is no row
};
struct RowRead {
    RowStatus status;
    std::size_t index = 0;
    py::object item{};  // owned: the row it came from may be a tuple made for the reading
};

template <class Value, std::size_t Width>
RowRead load_row(py::handle src, bool convert, std::array<Value, Width>& out);

// One item of a fixed-size row: a number, or a row of its own (a matrix's row), whose bad item
// makes the whole row the outer one's bad item and whose wrong length is the outer's too.
inline RowStatus load_row_item(py::handle item, bool convert, double& out) {
    return load_number(item, convert, out) ? RowStatus::loaded : RowStatus::bad_item;
}
template <class Value, std::size_t Width>
RowStatus load_row_item(py::handle item, bool convert, std::array<Value, Width>& out) {
    const RowStatus status = load_row(item, convert, out).status;
    return status == RowStatus::not_a_row ? RowStatus::bad_item : status;
}

// pybind11's std::array caster: a sequence other than str and bytes (in the converting pass also
// any other iterable, made a tuple first) of exactly `Width` items, each converted.
template <class Value, std::size_t Width>
RowRead load_row(py::handle src, bool convert, std::array<Value, Width>& out) {
    const auto load_items = [&](py::handle row) -> RowRead {
        const auto seq = py::reinterpret_borrow<py::sequence>(row);
        if (seq.size() != Width) {
            return {RowStatus::wrong_length};
        }
        // Items fetched by index up to the length taken again as the walk starts, every one
        // converted and the first `Width` kept, as the library does (a sequence whose length
        // changed meanwhile is kept or refused, never read short).
        std::size_t j = 0;
        for (const py::object item : seq) {
            Value value{};
            const RowStatus status = load_row_item(item, convert, value);
            if (status == RowStatus::bad_item) {
                return {status, j, item};
            }
            if (status != RowStatus::loaded) {
                return {status};
            }
            if (j < Width) {
                out[j] = value;
            }
            ++j;
        }
        return {j >= Width ? RowStatus::loaded : RowStatus::wrong_length};
    };
    if (!py::detail::object_is_convertible_to_std_vector(src)) {
        return {RowStatus::not_a_row};
    }
    if (py::isinstance<py::sequence>(src)) {
        return load_items(src);
    }
    if (!convert) {
        return {RowStatus::not_a_row};
    }
    return load_items(py::tuple(py::reinterpret_borrow<py::iterable>(src)));
}

// A row inside a list argument: its bad item, and its wrong length, are the outer reader's to
// report, as a bad item of the list.
template <std::size_t Width>
struct ListItem<std::array<double, Width>> {
    static bool load(py::handle src, bool convert, std::array<double, Width>& out) {
        return load_row(src, convert, out).status == RowStatus::loaded;
    }
};

// pybind11's tuple caster: a sequence of exactly as many items, converted in order.
template <class... Members>
struct ListItem<std::tuple<Members...>> {
    static bool load(py::handle src, bool convert, std::tuple<Members...>& out) {
        if (!py::isinstance<py::sequence>(src)) {
            return false;
        }
        const auto seq = py::reinterpret_borrow<py::sequence>(src);
        if (seq.size() != sizeof...(Members)) {
            return false;
        }
        std::size_t i = 0;
        return std::apply(
            [&](auto&... member) { return (load_member(seq, i++, convert, member) && ...); }, out);
    }

private:
    template <class Member>
    static bool load_member(const py::sequence& seq, std::size_t i, bool convert, Member& out) {
        const py::object item = seq[i];
        return ListItem<Member>::load(item, convert, out);
    }
};

// What pybind11's std::vector<Value> caster (list_caster in pybind11/stl.h) does, step for step
// (the same objects accepted, the same item conversions in the same order, the same refusals),
// with a signal checkpoint before each item. An item that does not convert is reported for the
// argument `argument` (the object that the caller passed, which `seq` is, or was made from).
template <class Value>
bool load_list_items(py::handle seq, py::handle argument, bool convert, std::vector<Value>& out) {
    run_signal_handlers_if_pending();
    out.clear();
    out.reserve(py::reinterpret_borrow<py::sequence>(seq).size());
    py::object refused;
    {
        const NestedListItems nested;  // a list item's own list reader reports nothing
        for (const py::handle item : seq) {
            signal_checkpoint();
            Value value{};
            if (!ListItem<Value>::load(item, convert, value)) {
                refused = py::reinterpret_borrow<py::object>(item);
                break;
            }
            out.push_back(std::move(value));
        }
    }
    return !refused ||
           refuse_list_item(argument, convert, out.size(), refused, ListItemKind<Value>::name());
}

template <class Value>
bool load_list(py::handle src, bool convert, std::vector<Value>& out) {
    if (!py::detail::object_is_convertible_to_std_vector(src)) {
        return false;
    }
    if (py::isinstance<py::sequence>(src)) {
        return load_list_items(src, src, convert, out);
    }
    if (!convert) {
        return false;
    }
    // A generator, set, dict view, map or zip object: exhausted into a tuple first, as pybind11
    // does.
    return load_list_items(py::tuple(py::reinterpret_borrow<py::iterable>(src)), src, convert, out);
}

// A list argument read by load_list: what pybind11's std::vector<Value> caster accepts, with the
// same results, errors and signature text.
template <class Value>
struct CheckedList {
    std::vector<Value> values;
};
using Int32List = CheckedList<std::int32_t>;

// A list of float argument: the values of any sequence that pybind11's std::vector<double> caster
// accepts, with the same results and errors. An exact list of exact floats (what batch callers
// pass) is read directly, without pybind11's per-item iterator and caster.
struct FloatList {
    std::vector<double> values;
};

// A list of rows of `Width` floats (pybind11's std::vector<std::array<double, Width>> caster: each
// row a sequence of exactly `Width` numbers). An exact list of exact lists of exact floats is read
// directly, as for FloatList.
template <std::size_t Width>
struct FloatRowList {
    std::vector<std::array<double, Width>> values;
};

// A fixed-size row argument of `Width` items (pybind11's std::array<Value, Width> caster: a
// sequence of exactly `Width` items; one of another length does not fit the signature), each a
// number or, for a matrix, a row of its own. An item that does not convert is reported by its
// index, one whose own conversion raises propagates, as for a FloatList; a row inside of another
// length does not fit the signature either.
template <class Value, std::size_t Width>
struct FixedRow {
    std::array<Value, Width> values;
};
// A list of `Width` floats.
template <std::size_t Width>
using FloatRow = FixedRow<double, Width>;
// A 3x3 matrix as 3 rows of 3 floats, row-major (Mat3::data).
using Mat3Rows = FixedRow<std::array<double, 3>, 3>;

// An item of a fixed-size row read directly: an exact float, or an exact list or tuple of exact
// floats; false for anything else, which then takes the general path. No Python code runs.
inline bool read_exact_row_item(PyObject* item, double& value) {
    return read_exact_float(item, value);
}
template <class Value, std::size_t Width>
bool read_exact_row_item(PyObject* row, std::array<Value, Width>& out) {
    if ((!PyList_CheckExact(row) && !PyTuple_CheckExact(row)) ||
        PySequence_Fast_GET_SIZE(row) != static_cast<Py_ssize_t>(Width)) {
        return false;
    }
    PyObject* const* items = PySequence_Fast_ITEMS(row);
    for (std::size_t j = 0; j < Width; ++j) {
        if (!read_exact_row_item(items[j], out[j])) {
            return false;
        }
    }
    return true;
}

// The rows of an exact list of exact lists of `Width` exact floats, read directly; false, with
// `out` unspecified, for anything else (or a list whose size a signal handler changed), which then
// takes the general path. Filled by appending, so that nothing is zeroed ahead of the reading.
template <std::size_t Width>
bool read_exact_float_rows(py::handle seq, std::vector<std::array<double, Width>>& out) {
    return read_exact_list(seq, out, [](PyObject* row, std::array<double, Width>& values) {
        if (!PyList_CheckExact(row) || PyList_GET_SIZE(row) != static_cast<Py_ssize_t>(Width)) {
            return false;
        }
        for (std::size_t j = 0; j < Width; ++j) {
            if (!read_exact_float(PyList_GET_ITEM(row, static_cast<Py_ssize_t>(j)), values[j])) {
                return false;
            }
        }
        return true;
    });
}

template <>
struct ListItemKind<double> {
    static std::string name() { return "float"; }
};
template <>
struct ListItemKind<std::int32_t> {
    static std::string name() { return "32-bit int"; }
};
template <>
struct ListItemKind<std::uint64_t> {
    static std::string name() { return "unsigned 64-bit int"; }
};
template <>
struct ListItemKind<lola::Point2D> {
    static std::string name() { return "Point2D"; }
};
template <>
struct ListItemKind<FloatList> {
    static std::string name() { return "list of float"; }
};
template <std::size_t Width>
struct ListItemKind<std::array<double, Width>> {
    static std::string name() { return "list of " + std::to_string(Width) + " floats"; }
};
template <>
struct ListItemKind<std::tuple<std::int32_t, double, double>> {
    static std::string name() { return "(int, float, float)"; }
};

}  // namespace zuvra::native::python

namespace pybind11::detail {

template <class Value>
struct type_caster<zuvra::native::python::CheckedList<Value>> {
    PYBIND11_TYPE_CASTER(zuvra::native::python::CheckedList<Value>,
                         make_caster<std::vector<Value>>::name);

    bool load(handle src, bool convert) {
        zuvra::native::python::note_list_read(src, convert);
        return zuvra::native::python::load_list(src, convert, value.values);
    }
};

template <std::size_t Width>
struct type_caster<zuvra::native::python::FloatRowList<Width>> {
    using Rows = std::vector<std::array<double, Width>>;
    PYBIND11_TYPE_CASTER(zuvra::native::python::FloatRowList<Width>, make_caster<Rows>::name);

    bool load(handle src, bool convert) {
        zuvra::native::python::note_list_read(src, convert);
        return zuvra::native::python::read_exact_float_rows(src, value.values) ||
               zuvra::native::python::load_list(src, convert, value.values);
    }
};

template <class Value, std::size_t Width>
struct type_caster<zuvra::native::python::FixedRow<Value, Width>> {
    using Row = std::array<Value, Width>;
    using Argument = zuvra::native::python::FixedRow<Value, Width>;
    PYBIND11_TYPE_CASTER(Argument, make_caster<Row>::name);

    bool load(handle src, bool convert) {
        namespace zp = zuvra::native::python;
        zp::note_list_read(src, convert);
        if (zp::read_exact_row_item(src.ptr(), value.values)) {
            return true;
        }
        const zp::RowRead read = zp::load_row(src, convert, value.values);
        if (read.status == zp::RowStatus::bad_item) {
            return zp::refuse_list_item(src, convert, read.index, read.item,
                                        zp::ListItemKind<Value>::name());
        }
        return read.status == zp::RowStatus::loaded;
    }
};

template <>
struct type_caster<zuvra::native::python::FloatList> {
    PYBIND11_TYPE_CASTER(zuvra::native::python::FloatList, make_caster<std::vector<double>>::name);

    bool load(handle src, bool convert) {
        zuvra::native::python::note_list_read(src, convert);
        return zuvra::native::python::read_exact_float_list(src, value.values) ||
               zuvra::native::python::load_list(src, convert, value.values);
    }
};

}  // namespace pybind11::detail

namespace zuvra::native::python {

// A list of Point2D argument: what pybind11's std::vector<Point2D> caster accepts, with the same
// results and errors. Items of an exact list that are exact Point2D instances are read directly
// from the instance, without the general per-item cast; a list whose size a signal handler
// changes meanwhile is left to the general path, as for read_exact_float_list.
struct Point2DList {
    std::vector<lola::Point2D> values;
};

}  // namespace zuvra::native::python

namespace pybind11::detail {

template <>
struct type_caster<zuvra::native::python::Point2DList> {
    using Point2D = zuvra::native::lola::Point2D;
    PYBIND11_TYPE_CASTER(zuvra::native::python::Point2DList,
                         make_caster<std::vector<Point2D>>::name);

    bool load(handle src, bool convert) {
        zuvra::native::python::note_list_read(src, convert);
        return read_exact_points(src) ||
               zuvra::native::python::load_list(src, convert, value.values);
    }

private:
    bool read_exact_points(handle src) {
        const type_info* info = get_type_info(typeid(Point2D));
        if (info == nullptr) {
            return false;
        }
        return zuvra::native::python::read_exact_list(
            src, value.values, [info](PyObject* item, Point2D& point) {
                if (Py_TYPE(item) != info->type) {
                    return false;
                }
                auto* inst = reinterpret_cast<instance*>(item);
                // Null until __init__ has run; the general caster then reports the failure.
                const void* held = inst->get_value_and_holder(info, false).value_ptr();
                if (held == nullptr) {
                    return false;
                }
                point = *static_cast<const Point2D*>(held);
                return true;
            });
    }
};

}  // namespace pybind11::detail

namespace zuvra::native::python {

// A file name argument, taken as open() takes one: a str encoded as os.fsencode encodes it (the
// file-system encoding with its error handler, surrogateescape on POSIX, so that a name read from
// os.listdir of a folder whose names are not UTF-8 names the same file), a bytes object as it
// is, or an os.PathLike through its __fspath__ (which must give a str or bytes). `bytes` holds the
// name as the operating system takes it, for path_from_file_system_bytes; a NUL in it is left
// for that refusal. The signature names the parameter `str`, as before.
struct FileName {
    std::string bytes;
};

// The file-system bytes of `src` into `out`: false, with nothing raised, when `src` is neither a
// str, bytes nor an os.PathLike (the caller's TypeError); an error raised by __fspath__, its result
// of another type (TypeError) or a str the encoding cannot encode (UnicodeEncodeError) propagates
// as error_already_set. Runs Python code (__fspath__), so it is called with the lock held, before
// any native work.
bool load_file_name(py::handle src, std::string& out);

}  // namespace zuvra::native::python

namespace pybind11::detail {

template <>
struct type_caster<zuvra::native::python::FileName> {
    PYBIND11_TYPE_CASTER(zuvra::native::python::FileName, make_caster<std::string>::name);

    bool load(handle src, bool /*convert*/) {
        return zuvra::native::python::load_file_name(src, value.bytes);
    }
};

}  // namespace pybind11::detail
