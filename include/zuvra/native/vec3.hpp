#pragma once
// Three-vectors and 3x3 matrices: the value types of every position, velocity and rotation.
// Units are the caller's (km, AU, km/day or none). Sums of three terms are formed left to right,
// ((t0 + t1) + t2), so results are reproducible bit for bit and agree with ERFA's eraRxr/eraRxp.

#include <array>

namespace zuvra::native {

struct Vec3 {
    double x;
    double y;
    double z;

    // Euclidean length, sqrt((x*x + y*y) + z*z).
    double norm() const;
    // The vector divided component-wise by its length; std::runtime_error on a length of exactly 0
    // (also when the sum of squares underflows). A NaN length propagates as NaN components.
    Vec3 unit() const;

    friend bool operator==(const Vec3&, const Vec3&) = default;
};

// Dot product, (ax*bx + ay*by) + az*bz.
double dot(const Vec3& a, const Vec3& b);

// Cross product a x b, each component one difference of two products.
inline Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// Component-wise sums, differences and scaling: one rounding per component.
inline Vec3 operator+(const Vec3& a, const Vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator-(const Vec3& a) { return {-a.x, -a.y, -a.z}; }
inline Vec3 operator*(const Vec3& a, double k) { return {a.x * k, a.y * k, a.z * k}; }
inline Vec3 operator*(double k, const Vec3& a) { return {k * a.x, k * a.y, k * a.z}; }
inline Vec3 operator/(const Vec3& a, double k) { return {a.x / k, a.y / k, a.z / k}; }

struct Mat3 {
    // Row-major: data[r][c] is row r, column c. Default-constructed: all zeros.
    std::array<std::array<double, 3>, 3> data{};

    static Mat3 identity();
    // a * b (ERFA's eraRxr).
    static Mat3 mul_mat(const Mat3& a, const Mat3& b);
    // m * v (ERFA's eraRxp).
    static Vec3 mul_vec(const Mat3& m, const Vec3& v);
    // a * b: applied to a vector, b acts first. The same product as mul_mat.
    static Mat3 compose(const Mat3& a, const Mat3& b);
    // Frame rotations by +angle (radians) about x, y, z: ERFA's eraRx, eraRy, eraRz.
    static Mat3 rot_x(double angle);
    static Mat3 rot_y(double angle);
    static Mat3 rot_z(double angle);

    Mat3 transpose() const;
    // Cofactor expansion along row 0.
    double determinant() const;
    // Cofactor inverse; std::runtime_error when |det| < 1e-18 (absolute, not scaled).
    Mat3 inverse() const;
    // True when every entry of m * m^T is within epsilon of the identity (NaN entries pass).
    bool is_orthonormal(double epsilon = 1e-12) const;
    // Classical Gram-Schmidt over the rows; throws the Vec3::unit error on a degenerate row.
    Mat3 orthonormalize() const;

    friend bool operator==(const Mat3&, const Mat3&) = default;
};

}  // namespace zuvra::native
