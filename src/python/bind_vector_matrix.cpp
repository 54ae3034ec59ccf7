/*
 * Binds Vec3 and Mat3 as Python classes. Vec3 exposes its three coordinates read-write, plus norm
 * and unit. Mat3 exposes its data field through hand-built accessors, along with its static
 * constructors and products and its instance methods for transpose, determinant, inverse and
 * orthonormality.
 */
#include <pybind11/stl.h>

#include "bindings.hpp"
#include "converters.hpp"
#include "pickling.hpp"
#include "zuvra/native/vec3.hpp"

namespace zuvra::native::python {

void bind_vector_matrix(py::module_& m) {
    // Vec3 is built from three positional doubles, and each coordinate can be reassigned from
    // Python.
    refuse_pickling(py::class_<Vec3>(m, "Vec3"))
        .def(py::init([](double x, double y, double z) { return Vec3{x, y, z}; }))
        .def_readwrite("x", &Vec3::x)
        .def_readwrite("y", &Vec3::y)
        .def_readwrite("z", &Vec3::z)
        .def("norm", &Vec3::norm)
        .def("unit", &Vec3::unit);

    // The class object is kept in a variable because py::is_method(mat3) in the data accessors
    // needs it.
    auto mat3 = refuse_pickling(py::class_<Mat3>(m, "Mat3"));
    // The Mat3Rows constructor and the data setter read rows through the same type, so both accept
    // the same input shapes.
    mat3.def(py::init<>())
        .def(py::init([](const Mat3Rows& rows) { return Mat3{rows.values}; }))
        // The field's accessors as def_readwrite makes them (methods, so that the signatures show
        // `self`), the rows read by the module's reader.
        .def_property(
            "data",
            py::cpp_function(
                [](const Mat3& self) -> const decltype(Mat3::data)& { return self.data; },
                py::is_method(mat3)),
            py::cpp_function([](Mat3& self, const Mat3Rows& rows) { self.data = rows.values; },
                             py::is_method(mat3), py::is_setter()),
            py::return_value_policy::reference_internal)
        .def_static("identity", &Mat3::identity)
        .def_static("mul_vec", &Mat3::mul_vec)
        .def_static("mul_mat", &Mat3::mul_mat)
        .def_static("compose", &Mat3::compose)
        .def("transpose", &Mat3::transpose)
        .def("determinant", &Mat3::determinant)
        .def("inverse", &Mat3::inverse)
        .def("is_orthonormal", &Mat3::is_orthonormal, py::arg("epsilon") = 1e-12)
        .def("orthonormalize", &Mat3::orthonormalize)
        .def_static("rot_x", &Mat3::rot_x)
        .def_static("rot_y", &Mat3::rot_y)
        .def_static("rot_z", &Mat3::rot_z);
}

}  // namespace zuvra::native::python
