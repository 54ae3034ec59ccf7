/*
 * Exposes 3-by-3 matrix products, matrix-vector rotation, aberration and frame bias to Python,
 * working on plain sequences. Each entry reads its inputs with mat3_from_python and
 * vec3_from_python and calls the native routine. Results come back as tuples: vectors as (x, y, z)
 * through vec3_to_tuple, and matrices through mat3_to_tuple.
 */
#include "bindings.hpp"
#include "converters.hpp"
#include "zuvra/native/rotation.hpp"

namespace zuvra::native::python {

namespace {

py::tuple vec3_to_tuple(const Vec3& v) { return py::make_tuple(v.x, v.y, v.z); }

}  // namespace

void bind_rotation_helpers(py::module_& m) {
    m.def(
        "rotation_matrix_multiply",
        [](const py::sequence& a, const py::sequence& b) {
            const Mat3 left = mat3_from_python(a);
            const Mat3 right = mat3_from_python(b);
            // mul_mat receives the factors in the Python order, a then b, so
            // rotation_matrix_multiply(a, b) computes a times b.
            return mat3_to_tuple(Mat3::mul_mat(left, right));
        },
        py::arg("a"), py::arg("b"));
    m.def(
        "rotation_matrix_apply",
        [](const py::sequence& matrix, const py::sequence& vector) {
            const Mat3 rotation = mat3_from_python(matrix);
            const Vec3 v = vec3_from_python(vector);
            // The matrix is applied to the vector with mul_vec, and the result is returned as an
            // (x, y, z) tuple.
            return vec3_to_tuple(Mat3::mul_vec(rotation, v));
        },
        py::arg("matrix"), py::arg("vector"));
    m.def(
        "apply_aberration_velocity",
        [](const py::sequence& xyz, const py::sequence& velocity) {
            const Vec3 position = vec3_from_python(xyz);
            const Vec3 observer_velocity = vec3_from_python(velocity);
            // The position comes first and the observer velocity second, in the same order as the
            // Python arguments.
            return vec3_to_tuple(apply_aberration_velocity(position, observer_velocity));
        },
        py::arg("xyz"), py::arg("velocity"));
    m.def(
        "apply_frame_bias",
        [](const py::sequence& xyz) {
            return vec3_to_tuple(apply_frame_bias(vec3_from_python(xyz)));
        },
        py::arg("xyz"));
}

}  // namespace zuvra::native::python
