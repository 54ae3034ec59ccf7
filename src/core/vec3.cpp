/*
 * Provides three-component vectors and 3x3 matrices stored row-wise as data[row][column].
 * Operations cover norms, dot products, products, axis frame rotations, transpose, determinant,
 * inverse by cofactors, an orthonormality test and Gram-Schmidt orthonormalization of the rows.
 * The three rotation builders share frame_rotation, and the orthonormality routines build on
 * mul_mat, transpose and Vec3::unit. A zero vector or a determinant below 1e-18 in magnitude
 * throws std::runtime_error.
 */
#include "zuvra/native/vec3.hpp"

#include <cmath>
#include <stdexcept>

namespace zuvra::native {

double Vec3::norm() const { return std::sqrt((x * x + y * y) + z * z); }

Vec3 Vec3::unit() const {
    const double n = norm();
    if (n == 0.0) {
        throw std::runtime_error("Vec3::unit: cannot normalise a zero vector");
    }
    return {x / n, y / n, z / n};
}

double dot(const Vec3& a, const Vec3& b) { return (a.x * b.x + a.y * b.y) + a.z * b.z; }

Mat3 Mat3::identity() {
    Mat3 m;
    // Only the diagonal is written; the other entries keep what a default-constructed Mat3 holds.
    m.data[0][0] = m.data[1][1] = m.data[2][2] = 1.0;
    return m;
}

Vec3 Mat3::mul_vec(const Mat3& m, const Vec3& v) {
    const auto& d = m.data;
    return {(d[0][0] * v.x + d[0][1] * v.y) + d[0][2] * v.z,
            (d[1][0] * v.x + d[1][1] * v.y) + d[1][2] * v.z,
            (d[2][0] * v.x + d[2][1] * v.y) + d[2][2] * v.z};
}

Mat3 Mat3::mul_mat(const Mat3& a, const Mat3& b) {
    Mat3 c;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            c.data[i][j] = (a.data[i][0] * b.data[0][j] + a.data[i][1] * b.data[1][j]) +
                           a.data[i][2] * b.data[2][j];
        }
    }
    return c;
}

// Applying the result to a vector applies b first, then a.
Mat3 Mat3::compose(const Mat3& a, const Mat3& b) { return mul_mat(a, b); }

namespace {

// Rows of a frame rotation about one axis; `axis` picks where the fixed 1 sits.
Mat3 frame_rotation(int axis, double angle) {
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    Mat3 m;
    // The other two axes follow axis in cyclic order, so one sign pattern serves all three
    // rotations. Axis 2 gives rows (c, s, 0), (-s, c, 0), (0, 0, 1); axis 1 gives (c, 0, -s), (0,
    // 1, 0), (s, 0, c).
    const int i = (axis + 1) % 3;
    const int j = (axis + 2) % 3;
    m.data[axis][axis] = 1.0;
    m.data[i][i] = c;
    m.data[i][j] = s;
    m.data[j][i] = -s;
    m.data[j][j] = c;
    return m;
}

}  // namespace

Mat3 Mat3::rot_x(double angle) { return frame_rotation(0, angle); }
Mat3 Mat3::rot_y(double angle) { return frame_rotation(1, angle); }
Mat3 Mat3::rot_z(double angle) { return frame_rotation(2, angle); }

Mat3 Mat3::transpose() const {
    Mat3 t;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            t.data[i][j] = data[j][i];
        }
    }
    return t;
}

double Mat3::determinant() const {
    const auto& d = data;
    return ((d[0][0] * (d[1][1] * d[2][2] - d[1][2] * d[2][1])) -
            (d[0][1] * (d[1][0] * d[2][2] - d[1][2] * d[2][0]))) +
           (d[0][2] * (d[1][0] * d[2][1] - d[1][1] * d[2][0]));
}

Mat3 Mat3::inverse() const {
    const double det = determinant();
    // The threshold is absolute, so a matrix whose entries are all tiny is rejected even when well
    // conditioned.
    if (std::abs(det) < 1e-18) {
        throw std::runtime_error("Mat3::inverse: matrix is singular");
    }
    const double inv = 1.0 / det;
    const auto& d = data;
    Mat3 r;
    // Each entry is a cofactor of the transposed matrix (the adjugate) scaled by 1/det.
    r.data[0] = {(d[1][1] * d[2][2] - d[1][2] * d[2][1]) * inv,
                 (d[0][2] * d[2][1] - d[0][1] * d[2][2]) * inv,
                 (d[0][1] * d[1][2] - d[0][2] * d[1][1]) * inv};
    r.data[1] = {(d[1][2] * d[2][0] - d[1][0] * d[2][2]) * inv,
                 (d[0][0] * d[2][2] - d[0][2] * d[2][0]) * inv,
                 (d[0][2] * d[1][0] - d[0][0] * d[1][2]) * inv};
    r.data[2] = {(d[1][0] * d[2][1] - d[1][1] * d[2][0]) * inv,
                 (d[0][1] * d[2][0] - d[0][0] * d[2][1]) * inv,
                 (d[0][0] * d[1][1] - d[0][1] * d[1][0]) * inv};
    return r;
}

bool Mat3::is_orthonormal(double epsilon) const {
    // The rows are orthonormal when M M^T is the identity, so every entry must lie within epsilon
    // of 1 or 0.
    const Mat3 p = mul_mat(*this, transpose());
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            const double expected = i == j ? 1.0 : 0.0;
            if (std::abs(p.data[i][j] - expected) > epsilon) {
                return false;
            }
        }
    }
    return true;
}

namespace {

Vec3 row(const Mat3& m, int r) { return {m.data[r][0], m.data[r][1], m.data[r][2]}; }

Vec3 minus(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

// Projection of v on u, u * ((u.v) / (u.u)); zero when u.u is exactly 0.
Vec3 projection(const Vec3& u, const Vec3& v) {
    const double uu = dot(u, u);
    if (uu == 0.0) {
        return {0.0, 0.0, 0.0};
    }
    const double k = dot(u, v) / uu;
    return {u.x * k, u.y * k, u.z * k};
}

}  // namespace

// Applies Gram-Schmidt to the rows in order. Row 0 keeps its direction, row 1 loses its component
// along u0, and row 2 loses its components along u0 and u1. A row lying exactly in the span of
// earlier rows leaves a zero vector, and unit() throws.
Mat3 Mat3::orthonormalize() const {
    const Vec3 r0 = row(*this, 0);
    const Vec3 r1 = row(*this, 1);
    const Vec3 r2 = row(*this, 2);
    const Vec3 u0 = r0.unit();
    const Vec3 u1 = minus(r1, projection(u0, r1)).unit();
    const Vec3 u2 = minus(minus(r2, projection(u0, r2)), projection(u1, r2)).unit();
    Mat3 m;
    m.data[0] = {u0.x, u0.y, u0.z};
    m.data[1] = {u1.x, u1.y, u1.z};
    m.data[2] = {u2.x, u2.y, u2.z};
    return m;
}

}  // namespace zuvra::native
