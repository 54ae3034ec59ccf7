#pragma once
// A list argument whose item does not convert. pybind11 answers an argument that fits no overload
// with a TypeError that lists the signatures and the repr of every argument: for a list of 10^7
// items, seconds of work and a message of a hundred million characters, during which the signal
// handlers run inside the repr and their exception is swallowed by the library's message builder.
// The module's list readers report such an item themselves instead: a TypeError of bounded size,
// raised once the item is met, that names the entry, the parameter and the item's index,
//   "declination_batch(): incompatible function arguments: item 10000000 of arg2 (str) does not
//   convert to float"
// ("constructor" for __init__). Arguments that are not lists at all fail as calls that no overload
// takes (below).
//
// The readers do not see which entry they read for: every function of the module that takes a list
// is dispatched through a thin wrapper of the library's dispatcher that records the call being
// dispatched on its thread (the entry's overloads, its positional and keyword arguments). The
// report stands in for the library's refusal only where the refusal would be final: the reader
// converts (the second, converting pass of an overloaded entry, or the only pass of one that is
// not), and no other overload can take the call's argument count and keywords, so pybind11 would
// try no other one. Elsewhere the reader refuses as pybind11's own casters do and the library goes
// on to the next overload.
//
// A call that no overload takes is refused by the same wrapper, not by the library's message (the
// repr of every argument): where the slip is in the number or the names of the arguments and
// every overload fails the same way, in the interpreter's words for a function written in Python
// with the same parameters ("julian_day() missing 1 required positional argument: 'day'");
// otherwise in the library's words and signatures with each argument shown by its type ("Invoked
// with: <list>, None"; a number, a bool or the start of a str by its value). No code of an
// argument runs, and the text does not grow with the arguments. A signal pending at the refusal
// has its handler run first, whose exception propagates instead.

#include <pybind11/pybind11.h>

#include <cstddef>
#include <string_view>

namespace zuvra::native::python {

namespace py = pybind11;

// Dispatches every function, method, constructor, static method and property accessor of `m` (and
// of its classes) through the module's wrapper of the library's dispatcher: the one that records
// the call for those that take a list, for every one a check of the call's keyword names, which
// refuses a name the library cannot encode with a TypeError, "julian_day() got an unexpected
// keyword argument 'hour\udcff'" (the library's own refusal would end the process), and the
// refusal of a call that no overload takes. Called once, after the registrations.
void record_dispatched_calls(py::module_& m);

// The answer of a list reader whose item `index` (`item`) of the argument `argument` does not
// convert to `expected` ("float", "list of 8 floats"): throws py::type_error with the bounded
// message where the refusal is final (see above), after running any pending signal handler, whose
// exception then propagates in its place; otherwise returns false, the caster's refusal.
bool refuse_list_item(py::handle argument, bool convert, std::size_t index, py::handle item,
                      std::string_view expected);

// Called by each list reader as it starts to read `argument` for the call being dispatched (not
// for an item of an outer list): the same object may be passed for several parameters, and a
// refusal names the one being read, the argument's latest read in the converting pass, the
// arguments being loaded in parameter order.
void note_list_read(py::handle argument, bool convert);

// While alive, the list readers of the call being dispatched read items of an outer list: their
// refusals return false to the outer reader, which reports the outer item.
class NestedListItems {
public:
    NestedListItems();
    ~NestedListItems();
    NestedListItems(const NestedListItems&) = delete;
    NestedListItems& operator=(const NestedListItems&) = delete;

private:
    int* nested_reads_;  // of the call being dispatched, or null outside any
};

}  // namespace zuvra::native::python
