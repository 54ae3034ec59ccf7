#pragma once
// The one way an entry releases the interpreter lock around native work. Arguments are converted
// before and results built after, with the lock held; an error thrown inside re-takes the lock on
// its way out, before pybind11 translates it.

#include <pybind11/pybind11.h>

#include <utility>

namespace zuvra::native::python {

template <class Work>
decltype(auto) without_gil(Work&& work) {
    pybind11::gil_scoped_release release;
    return std::forward<Work>(work)();
}

}  // namespace zuvra::native::python
