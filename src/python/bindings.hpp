/*
 * Declares the functions that build the Python extension module: one entry that takes the module
 * object, and the family functions, each of which adds its own group of bindings to that same
 * module object.
 */
#pragma once
// The registration families of the module body, called in this order by register_module_bindings.

#include <pybind11/pybind11.h>

namespace zuvra::native::python {

namespace py = pybind11;

void register_module_bindings(py::module_& m);

// pybind11 needs a base class registered before any class bound with it as a base, and a signature
// names an argument type by its Python name only if that type is registered before the function is
// defined, so moving a family in the call order can change or break what later families bind.
void bind_evaluator_base(py::module_& m);
void bind_penumbral_geometry(py::module_& m);
void bind_kernel_handles(py::module_& m);
void bind_composite_evaluators(py::module_& m);
void bind_event_searches(py::module_& m);
void bind_vector_matrix(py::module_& m);
void bind_time_scales(py::module_& m);
void bind_nutation(py::module_& m);
void bind_rotation_helpers(py::module_& m);
void bind_houses(py::module_& m);
void bind_primary_directions(py::module_& m);
void bind_ephemeris_records(py::module_& m);
void bind_kernel_files(py::module_& m);
void bind_root_finders(py::module_& m);
void bind_angular_separation_overloads(py::module_& m);
void bind_eclipses(py::module_& m);
void bind_coordinate_conversions(py::module_& m);
void bind_observer_evaluators(py::module_& m);
void bind_lunar_limb(py::module_& m);
void bind_visibility(py::module_& m);
void bind_mean_obliquity(py::module_& m);
void bind_harmograms(py::module_& m);

}  // namespace zuvra::native::python
