"""Rotation helpers, aberration and frame bias.

Oracles: erfa.rxr and erfa.rxp (the same sums, so exact); erfa.ab for aberration, the same Lorentz
transformation of the direction (agreement to rounding at any speed below c), with its
light-deflection term switched off by a huge Sun distance; asin(beta) in closed form for a source
90 degrees from the apex.
"""

import math

import numpy as np
import pytest

erfa = pytest.importorskip("erfa")


C_KM_PER_DAY = 299792.458 * 86400.0
RNG = np.random.default_rng(1113)
MATRICES = [erfa.rx(a, erfa.rz(b, np.eye(3))) for a, b in RNG.uniform(-3, 3, size=(4, 2))]
VECTORS = [RNG.normal(size=3) for _ in range(4)]


@pytest.mark.parametrize("a, b", list(zip(MATRICES, MATRICES[1:])))
def test_rotation_matrix_multiply_matches_erfa_rxr(zn, a, b):
    product = zn.rotation_matrix_multiply(a=a.tolist(), b=b.tolist())
    assert isinstance(product, tuple) and all(isinstance(row, tuple) for row in product)
    assert [list(row) for row in product] == erfa.rxr(a, b).tolist()


@pytest.mark.parametrize("m, v", list(zip(MATRICES, VECTORS)))
def test_rotation_matrix_apply_matches_erfa_rxp(zn, m, v):
    assert list(zn.rotation_matrix_apply(matrix=m, vector=v)) == erfa.rxp(m, v).tolist()


@pytest.mark.parametrize("beta", [1e-5, 29.79 / 299792.458, 1e-3, 0.01, 0.1, 0.5, 0.9])
def test_aberration_matches_erfa_ab(zn, beta):
    worst = 0.0
    for p in VECTORS:
        for direction in VECTORS:
            velocity = direction / np.linalg.norm(direction) * beta * C_KM_PER_DAY
            ours = np.array(
                zn.apply_aberration_velocity(xyz=(p * 1.5e8).tolist(), velocity=velocity.tolist())
            )
            v = velocity / C_KM_PER_DAY
            unit = p / np.linalg.norm(p)
            theirs = erfa.ab(unit, v, 1e30, math.sqrt(1.0 - v @ v))
            assert np.linalg.norm(ours) == pytest.approx(np.linalg.norm(p * 1.5e8), rel=1e-15)
            worst = max(worst, np.linalg.norm(ours / np.linalg.norm(ours) - theirs))
    assert worst < 1e-15


@pytest.mark.parametrize("beta", [1e-5, 0.01, 0.1, 0.5, 0.9])
def test_aberration_perpendicular_to_the_velocity_is_the_lorentz_angle(zn, beta):
    """A source 90 degrees from the apex is seen displaced toward it by asin(beta)."""
    x, y, z = zn.apply_aberration_velocity((3.0, 0.0, 0.0), (0.0, beta * C_KM_PER_DAY, 0.0))
    assert math.atan2(y, x) == pytest.approx(math.asin(beta), rel=1e-14)
    assert z == 0.0 and math.hypot(x, y) == pytest.approx(3.0, rel=1e-15)


def test_aberration_edge_cases(zn):
    tiny = (1e-11, 0.0, 0.0)
    assert zn.apply_aberration_velocity(tiny, (1e9, 0.0, 0.0)) == tiny
    moved = zn.apply_aberration_velocity((1e-10, 0.0, 0.0), (0.0, 2573856.0, 0.0))
    assert moved != (1e-10, 0.0, 0.0)
    p = (1.0, 2.0, -3.0)
    assert zn.apply_aberration_velocity(p, (0.0, 0.0, 0.0)) == pytest.approx(p, rel=1e-15)
    # 29.79 km/s across the line of sight turns it by about 20.5" toward the velocity.
    x, y, z = zn.apply_aberration_velocity((1.0, 0.0, 0.0), (0.0, 2573856.0, 0.0))
    assert math.degrees(math.atan2(y, x)) * 3600.0 == pytest.approx(20.49, abs=0.01)
    assert math.hypot(x, y, z) == pytest.approx(1.0, rel=1e-15)
    assert all(
        math.isnan(c)
        for c in zn.apply_aberration_velocity((1.0, 0.0, 0.0), (C_KM_PER_DAY * 1.01, 0.0, 0.0))
    )


def test_frame_bias(zn):
    assert zn.apply_frame_bias([1, 0, 0]) == (1.0, 7.078279744199226e-08, -8.056148938997159e-08)
    assert zn.apply_frame_bias(xyz=(0, 0, 1)) == (
        8.056148938997159e-08,
        3.3060414542221477e-08,
        1.0,
    )
    # The bias is the ICRS-to-J2000 rotation built from erfa.bi00 as eraBp00 does, to first order in
    # its 1e-7 rad angles (second-order terms ~1e-14) and with xi0 rounded to 0.016617" where ERFA
    # forms dpsibi sin(eps0) (a few 1e-13 rad).
    dpsibi, depsbi, dra = erfa.bi00()
    rb = erfa.ir()
    rb = erfa.rx(-depsbi, erfa.ry(dpsibi * math.sin(0.4090926006005829), erfa.rz(dra, rb)))
    for v in VECTORS:
        assert np.allclose(zn.apply_frame_bias(v.tolist()), rb @ v, rtol=0, atol=1e-12)


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda zn: zn.apply_frame_bias([1, 2, 3, 4]), "vec3 must have exactly 3 components"),
        (
            lambda zn: zn.rotation_matrix_apply([[1, 0, 0], [0, 1, 0]], [1, 2, 3]),
            "mat3 must have exactly 3 rows",
        ),
        (
            lambda zn: zn.apply_aberration_velocity([1, 2, 3], [1, 2]),
            "vec3 must have exactly 3 components",
        ),
    ],
)
def test_shape_errors(zn, call, message):
    with pytest.raises(RuntimeError) as raised:
        call(zn)
    assert str(raised.value) == message
