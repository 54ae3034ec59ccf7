#pragma once
// Python results of the kernel readers and segment evaluators, built with the interpreter lock
// held.

#include <pybind11/pybind11.h>

#include <vector>

#include "zuvra/native/daf.hpp"
#include "zuvra/native/pck.hpp"
#include "zuvra/native/spk.hpp"
#include "zuvra/native/vec3.hpp"

namespace zuvra::native::python {

namespace py = pybind11;

// {"locidw", "locfmt", "nd", "ni", "fward", "bward", "free", "little_endian", "summaries"}; each
// summary {"name": bytes, "descriptor": (ND floats..., NI ints...)}. The identification word is
// decoded as UTF-8 (a decoding error propagates).
py::dict daf_catalog_to_dict(const DafCatalog& catalog);
// {"locidw", "locfmt", "nd", "ni", "little_endian", "summaries"}; each summary {"name": bytes,
// "descriptor": (start_et, end_et, frame_class_id, inertial_frame, data_type, start_i, end_i)}.
py::dict pck_catalog_to_dict(const NativePckKernelHandle& handle);

// [x, y, z].
py::list position_to_list(const Vec3& position);
// ([x, y, z], [vx, vy, vz]).
py::tuple position_velocity_to_tuple(const PositionVelocity& state);
// One [x, y, z] per position; one ([x, y, z], [vx, vy, vz]) per state.
py::list positions_to_list(const std::vector<Vec3>& positions);
py::list position_velocities_to_list(const std::vector<PositionVelocity>& states);

}  // namespace zuvra::native::python
