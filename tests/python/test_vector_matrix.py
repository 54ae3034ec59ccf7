"""Vec3 and Mat3 against ERFA (the same summation order, so exact) and numpy.linalg."""

import fractions
import math

import numpy as np
import pytest

erfa = pytest.importorskip("erfa")

from _zuvra_native import Mat3, Vec3

RNG = np.random.default_rng(20261215)
MATRICES = [RNG.normal(size=(3, 3)) for _ in range(6)]
ANGLES = [-3.0, -0.7, 0.0, 0.3, 1.2, 2.9]


def mat(a):
    return Mat3([[float(v) for v in row] for row in a])


def test_vec3_fields_norm_and_unit():
    v = Vec3(3, 4, 12)
    assert (v.x, v.y, v.z) == (3.0, 4.0, 12.0)
    assert v.norm() == 13.0
    u = v.unit()
    assert (u.x, u.y, u.z) == (3 / 13, 4 / 13, 12 / 13)
    v.x = 0.5
    assert v.x == 0.5
    with pytest.raises(TypeError):
        Vec3(x=1.0, y=2.0, z=3.0)


def test_vec3_unit_of_zero_raises():
    with pytest.raises(RuntimeError, match="^Vec3::unit: cannot normalise a zero vector$"):
        Vec3(0, 0, 0).unit()


@pytest.mark.parametrize("a, b", list(zip(MATRICES, MATRICES[1:])))
def test_products_match_erfa_rxr(a, b):
    expected = erfa.rxr(a, b).tolist()
    assert Mat3.mul_mat(mat(a), mat(b)).data == expected
    assert Mat3.compose(mat(a), mat(b)).data == expected
    v = Vec3(*[float(c) for c in b[0]])
    w = Mat3.mul_vec(mat(a), v)
    assert [w.x, w.y, w.z] == erfa.rxp(a, b[0]).tolist()


@pytest.mark.parametrize("angle", ANGLES)
@pytest.mark.parametrize("name", ["x", "y", "z"])
def test_rotations_match_erfa(name, angle):
    ours = getattr(Mat3, f"rot_{name}")(angle).data
    theirs = getattr(erfa, f"r{name}")(angle, np.eye(3)).tolist()
    assert ours == theirs
    assert getattr(Mat3, f"rot_{name}")(angle).is_orthonormal()


@pytest.mark.parametrize("a", MATRICES)
def test_transpose_determinant_inverse(a):
    m = mat(a)
    assert m.transpose().data == erfa.tr(a).tolist()
    assert math.isclose(m.determinant(), np.linalg.det(a), rel_tol=1e-13)
    np.testing.assert_allclose(m.inverse().data, np.linalg.inv(a), rtol=1e-12, atol=1e-13)


def test_singular_and_scaled_inverse():
    with pytest.raises(RuntimeError, match="^Mat3::inverse: matrix is singular$"):
        Mat3().inverse()
    assert Mat3().determinant() == 0.0
    # A NaN determinant is not below the bound: the inverse is made, of NaN entries.
    nan = Mat3([[math.nan, 0, 0], [0, 1, 0], [0, 0, 1]])
    assert all(math.isnan(v) for row in nan.inverse().data for v in row)
    tiny = np.diag([1e-7] * 3)
    with pytest.raises(RuntimeError, match="singular"):
        mat(tiny).inverse()
    np.testing.assert_allclose(mat(tiny * 1e3).inverse().data, np.diag([1e4] * 3), rtol=1e-15)


def test_constructors_and_data_copy():
    assert Mat3().data == [[0.0] * 3] * 3
    assert Mat3([[1, 0, 0], [0, 1, 0], [0, 0, 1]]).data == Mat3.identity().data
    m = Mat3.identity()
    rows = m.data
    rows[0][0] = 5.0
    assert m.data[0][0] == 1.0
    m.data = [[2, 0, 0], [0, 2, 0], [0, 0, 2]]
    assert m.determinant() == 8.0


def test_orthonormal_checks():
    r = Mat3.rot_x(0.3)
    assert r.is_orthonormal(1e-12)
    rows = r.data
    rows[1] = [c * (1 + 1e-9) for c in rows[1]]
    assert not Mat3(rows).is_orthonormal()
    assert Mat3(rows).is_orthonormal(epsilon=1e-8)
    # Only an entry that exceeds epsilon fails: one equal to it, or NaN, does not.
    assert Mat3([[math.nan, 0, 0], [0, 1, 0], [0, 0, 1]]).is_orthonormal()
    assert Mat3([[1.5, 0, 0], [0, 1, 0], [0, 0, 1]]).is_orthonormal(1.25)
    assert Mat3.identity().orthonormalize().data == Mat3.identity().data
    for a in MATRICES:
        assert mat(a).orthonormalize().is_orthonormal(1e-12)
    with pytest.raises(RuntimeError, match="cannot normalise a zero vector"):
        Mat3([[1, 2, 3], [2, 4, 6], [0, 0, 1]]).orthonormalize()


def test_rot_z_applied_to_x_axis():
    w = Mat3.mul_vec(Mat3.rot_z(0.4), Vec3(1, 0, 0))
    assert (w.x, w.y, w.z) == (math.cos(0.4), -math.sin(0.4), 0.0)


def set_data(rows):
    m = Mat3()
    m.data = rows
    return m


ROWS = [[-0.1, 2.5, 3.0], [1e-300, -0.0, 7.0], [5.0, -6.25, 1e300]]
# The forms a caller passes rows in, each item given as its float or as something float() takes.
ROW_FORMS = {
    "lists": lambda rows: rows,
    "tuples": lambda rows: tuple(map(tuple, rows)),
    "ndarray": np.array,
    "numpy floats": lambda rows: [[np.float64(v) for v in row] for row in rows],
    "fractions": lambda rows: [[fractions.Fraction(v) for v in row] for row in rows],
    "generator rows": lambda rows: [(v for v in row) for row in rows],
    "generator of rows": lambda rows: (row for row in rows),
}


@pytest.mark.parametrize("form", ROW_FORMS.values(), ids=ROW_FORMS.keys())
@pytest.mark.parametrize("make", [Mat3, set_data], ids=["constructor", "data setter"])
def test_rows_in_any_form_give_each_items_float(make, form):
    # float() of each item is the oracle: the same conversion, so the values are equal exactly.
    assert make(form(ROWS)).data == [[float(v) for v in row] for row in ROWS]


@pytest.mark.parametrize(
    "rows",
    [[[1.0, 2.0], [3.0, 4.0]], [[1.0, 2.0, 3.0]] * 4, [[1.0, 2.0, 3.0], [4.0, 5.0], [6.0] * 3]],
    ids=["2 rows of 2", "4 rows", "a row of 2"],
)
@pytest.mark.parametrize("make", [Mat3, set_data], ids=["constructor", "data setter"])
def test_rows_of_another_shape_fit_no_signature(make, rows):
    with pytest.raises(TypeError):
        make(rows)


ROWS_TYPE = (
    "typing.Annotated[collections.abc.Sequence[typing.Annotated[collections.abc.Sequence["
    'typing.SupportsFloat | typing.SupportsIndex], "FixedSize(3)"]], "FixedSize(3)"]'
)


def test_signatures_of_the_rows():
    assert Mat3.__init__.__doc__ == (
        "__init__(*args, **kwargs)\nOverloaded function.\n\n"
        "1. __init__(self: _zuvra_native.Mat3) -> None\n\n"
        f"2. __init__(self: _zuvra_native.Mat3, arg0: {ROWS_TYPE}) -> None\n"
    )
    assert Mat3.data.__doc__ == ""
    assert Mat3.data.fget.__doc__ == (
        "(self: _zuvra_native.Mat3) -> typing.Annotated[list[typing.Annotated[list[float], "
        '"FixedSize(3)"]], "FixedSize(3)"]\n'
    )
    assert Mat3.data.fset.__doc__ == f"(self: _zuvra_native.Mat3, arg0: {ROWS_TYPE}) -> None\n"
