"""Harmogram spectra, intensity components and the trace batch, against numpy."""

import math
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

from zuvra_testing.harness import needs_plain_allocator

SCALING = "equated_to_harmonic_one"


def resultant(c):
    """The component (harmonic, amplitude, phase_deg) as a complex number."""
    return c[1] * np.exp(1j * np.radians(c[2]))


def test_components_match_numpy_means(zn):
    rng = np.random.default_rng(7)
    lons = rng.uniform(0.0, 360.0, 12)
    harmonics = [0, 1, 2, 3, 5, 7, 12, -4, 31, 2]
    for raw_sum in (False, True):
        out = zn.harmogram_compute_components(list(lons), harmonics, raw_sum)
        assert [c[0] for c in out] == harmonics
        for c in out:
            z = np.exp(1j * np.radians(c[0] * lons))
            expected = z.sum() if raw_sum else z.mean()
            assert abs(resultant(c) - expected) < 1e-12
            assert 0.0 <= c[2] < 360.0


def test_component_edges(zn):
    (one,) = zn.harmogram_compute_components([30.0], [1], False)
    assert one[0] == 1 and one[1] == pytest.approx(1.0, abs=1e-12)
    assert one[2] == pytest.approx(30.0, abs=1e-12)
    assert zn.harmogram_compute_components([30.0], [-1], False)[0][2] == pytest.approx(330.0)
    assert zn.harmogram_compute_components([30.0], [0], False)[0] == (0, 1.0, 0.0)
    assert zn.harmogram_compute_components([0.0, 180.0], [1], False)[0][2] == 0.0
    assert zn.harmogram_compute_components([5.0] * 3, [4], True)[0][1] == pytest.approx(3.0)
    assert zn.harmogram_compute_components([5.0] * 3, [4], False)[0][1] == pytest.approx(1.0)
    assert zn.harmogram_compute_components([5.0], [], False) == []
    with pytest.raises(ValueError, match="^longitudes_deg must not be empty$"):
        zn.harmogram_compute_components([], [1], False)


def kernel_samples(n, m, mode, orb, conjunction, sigma=0.0, fwhm=False):
    """The orb function of harmonic n at theta_i = 360 i / m, built in numpy."""
    theta = np.arange(m) * 360.0 / m
    f = orb / n
    s = sigma / n
    if fwhm:
        s /= 2.0 * np.sqrt(2.0 * np.log(2.0))
    v = np.zeros(m)
    for k in range(0 if conjunction else 1, n):
        g = np.abs((theta - k * 360.0 / n + 180.0) % 360.0 - 180.0)
        inside = g <= f
        h = {
            "top_hat": lambda: np.ones_like(g),
            "triangular": lambda: 1.0 - g / f,
            "cosine_bell": lambda: 0.5 * (np.cos(np.pi * g / f) + 1.0),
            "gaussian": lambda: np.exp(-0.5 * (g / s) ** 2),
        }[mode]()
        v = np.where(inside, np.maximum(v, h), v)
    return v


# Orbs chosen so that no sample lies on an orb edge (1/9 of a degree and its multiples).
@pytest.mark.parametrize(
    "n, m, mode, orb, conjunction, sigma, fwhm",
    [
        (1, 3600, "top_hat", 10.05, True, 0.0, False),
        (3, 3600, "triangular", 24.05, True, 0.0, False),
        (4, 1000, "cosine_bell", 30.1, False, 0.0, False),
        (5, 3600, "gaussian", 40.05, True, 12.0, False),
        (7, 720, "gaussian", 35.3, False, 20.0, True),
    ],
)
def test_intensity_matches_numpy_fft(zn, n, m, mode, orb, conjunction, sigma, fwhm):
    v = kernel_samples(n, m, mode, orb, conjunction, sigma, fwhm)
    h0, components = zn.harmogram_intensity_components(
        n, 0, 60, m, mode, orb, conjunction, SCALING, sigma, fwhm
    )
    spectrum = np.fft.fft(v) / m
    assert h0 == pytest.approx(v.mean(), abs=1e-12)
    assert [c[0] for c in components] == list(range(61))
    for c in components:
        assert abs(resultant(c) - spectrum[c[0]]) < 1e-12
    assert components[0][1] == pytest.approx(h0, abs=1e-15) and components[0][2] == 0.0


def test_intensity_edges(zn):
    h0, _ = zn.harmogram_intensity_components(1, 0, 0, 360, "top_hat", 10.0, True, SCALING)
    assert h0 == pytest.approx(21.0 / 360.0, abs=1e-15)  # the bound of the orb is inclusive
    # No centres: nothing lies in an orb, and the unknown mode is never examined.
    h0, comps = zn.harmogram_intensity_components(1, 0, 3, 90, "no such mode", 10.0, False, SCALING)
    assert h0 == 0.0 and all(c[1:] == (0.0, 0.0) for c in comps)
    assert len(zn.harmogram_intensity_components(2, 5, 5, 90, "top_hat", 10, True, SCALING)[1]) == 1
    assert zn.harmogram_intensity_components(2, 5, 4, 90, "top_hat", 10, True, SCALING)[1] == []
    h0, comps = zn.harmogram_intensity_components(2, 0, 2, 0, "top_hat", 10, True, SCALING)
    assert math.isnan(h0) and all(math.isnan(c[1]) and c[2] == 0.0 for c in comps)
    # In FWHM mode the Gaussian is one half at half the width (over N) from a centre.
    m, n, width = 3600, 2, 8.0
    _, comps = zn.harmogram_intensity_components(
        n, 0, 0, m, "gaussian", 30.0, True, SCALING, width, True
    )
    v = kernel_samples(n, m, "gaussian", 30.0, True, width, True)
    assert v[int(round(width / (2 * n) * m / 360.0))] == pytest.approx(0.5, abs=1e-12)


@pytest.mark.parametrize("count", [-1, 2**62])
def test_sample_counts_beyond_a_vector_are_refused(zn, count):
    with pytest.raises(ValueError, match="^vector too long$"):
        zn.harmogram_intensity_components(1, 0, 1, count, "top_hat", 10.0, True, SCALING)


def test_both_ends_of_the_32_bit_harmonic_range():
    # A 32-bit counter would never step past the top; -h of the bottom would overflow.
    script = textwrap.dedent("""
        import _zuvra_native as zn
        top = zn.harmogram_intensity_components(1, 2147483646, 2147483647, 8, "top_hat", 10.0,
                                                True, "equated_to_harmonic_one")
        bottom = zn.harmogram_intensity_components(1, -2147483648, -2147483647, 8, "top_hat", 10.0,
                                                   True, "equated_to_harmonic_one")
        print([c[0] for c in top[1]], [c[0] for c in bottom[1]], bottom[1][0][1])
    """)
    out = subprocess.run(
        [sys.executable, "-c", script], capture_output=True, text=True, check=True, timeout=60
    ).stdout.split("]")
    assert out[0] == "[2147483646, 2147483647" and out[1] == " [-2147483648, -2147483647"
    assert float(out[2]) == pytest.approx(1.0 / 8.0)  # only sample 0 is inside the orb


@needs_plain_allocator
def test_the_largest_harmonic_number_needs_no_memory_per_centre():
    # 2^31 - 1 aspect centres and no samples: nothing to compute, within 2 GiB of address space.
    script = textwrap.dedent("""
        import resource
        resource.setrlimit(resource.RLIMIT_AS, (2**31, 2**31))
        import _zuvra_native as zn
        print(zn.harmogram_intensity_components(2**31 - 1, 0, 0, 0, "top_hat", 10.0, True,
                                                "equated_to_harmonic_one"))
    """)
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "(nan, [(0, nan, 0.0)])"


# ---------------------------------------------------------------------------------------------
# Trace batch


def numpy_differences(src, tgt, same, ordered, include_self):
    src, tgt = np.asarray(src), np.asarray(tgt)
    if not same or ordered:
        d = (src[:, None] - tgt[None, :]) % 360.0
        if same and not include_self:
            d = d[~np.eye(len(src), dtype=bool)]
        return d.ravel()
    j, k = np.triu_indices(len(src), 0 if include_self else 1)
    return (src[j] - src[k]) % 360.0


@pytest.mark.parametrize(
    "same, ordered, include_self",
    [
        (True, False, False),
        (True, False, True),
        (True, True, False),
        (True, True, True),
        (False, False, False),
        (False, True, True),
    ],
)
@pytest.mark.parametrize("raw_sum", [False, True])
def test_trace_batch_matches_numpy(zn, same, ordered, include_self, raw_sum):
    rng = np.random.default_rng(3)
    sources = [list(rng.uniform(0, 360, 6)) for _ in range(9)]
    targets = [list(rng.uniform(0, 360, 4)) for _ in range(10)]  # one extra list, ignored
    harmonics = [1, 2, 3, 4, 6, 8, 12]
    intensity = [(h, 0.1 + 0.02 * h, 17.0 * h) for h in harmonics] + [(99, 5.0, 5.0)]
    h0 = 0.25
    totals, components = zn.harmogram_trace_batch(
        sources, targets, same, ordered, include_self, raw_sum, h0, harmonics, intensity
    )
    assert len(totals) == len(components) == 9
    for i, src in enumerate(sources):
        d = numpy_differences(src, src if same else targets[i], same, ordered, include_self)
        expected_total = h0
        for j, w in enumerate(harmonics):
            z = np.exp(1j * np.radians(w * d))
            r = z.sum() if raw_sum else z.mean()
            c = components[i][j]
            assert c[0] == w and abs(resultant(c) - r) < 1e-12
            expected_total += 2.0 * (r * resultant(intensity[j])).real
        assert totals[i] == pytest.approx(expected_total, abs=1e-12)


def test_trace_batch_edges(zn):
    assert zn.harmogram_trace_batch([], [], True, False, False, False, 0.0, [1], [(1, 1, 0)]) == (
        [],
        [],
    )
    assert zn.harmogram_trace_batch([[1.0, 2.0]], [], True, False, False, False, 0.7, [], []) == (
        [0.7],
        [[]],
    )
    # One longitude, no pairs: zero spectrum, the total is h0.
    assert zn.harmogram_trace_batch(
        [[10.0]], [], True, False, False, False, 0.7, [1, 2], [(1, 1, 0), (2, 1, 0)]
    ) == ([0.7], [[(1, 0.0, 0.0), (2, 0.0, 0.0)]])
    # The one unordered difference of 10 and 40 is 330.
    _, comps = zn.harmogram_trace_batch(
        [[10.0, 40.0]], [], True, False, False, False, 0.0, [1], [(1, 0.0, 0.0)]
    )
    assert comps[0][0][2] == pytest.approx(330.0)
    with pytest.raises(
        ValueError, match="^samples_target_lons has fewer lists than samples_source_lons$"
    ):
        zn.harmogram_trace_batch(
            [[1.0], [2.0]], [[1.0]], False, False, False, False, 0.0, [1], [(1, 1.0, 0.0)]
        )
    with pytest.raises(ValueError, match="^intensity_components has fewer entries than harmonics$"):
        zn.harmogram_trace_batch(
            [[1.0]], [], True, False, False, False, 0.0, [1, 2], [(1, 1.0, 0.0)]
        )
    with pytest.raises(TypeError):
        zn.harmogram_trace_batch([[1.0]], [], True, False, False, False, 0.0, [1], [(1, 1.0)])


def test_trace_batch_is_the_same_on_one_thread(zn):
    rng = np.random.default_rng(11)
    sources = [rng.uniform(0, 360, 10).tolist() for _ in range(300)]
    args = (
        sources,
        [],
        True,
        False,
        False,
        False,
        0.1,
        list(range(1, 25)),
        [(h, 0.05, 3.0 * h) for h in range(1, 25)],
    )
    script = textwrap.dedent(f"""
        import _zuvra_native as zn
        totals, comps = zn.harmogram_trace_batch(*{args!r})
        print([t.hex() for t in totals], [[(h, a.hex(), p.hex()) for h, a, p in s] for s in comps])
    """)
    env = dict(os.environ, OMP_NUM_THREADS="1")
    out = subprocess.run(
        [sys.executable, "-c", script], capture_output=True, text=True, timeout=120, env=env
    )
    assert out.returncode == 0, out.stderr
    out = out.stdout.strip()
    totals, comps = zn.harmogram_trace_batch(*args)
    components = [[(h, a.hex(), p.hex()) for h, a, p in s] for s in comps]
    assert out == f"{[t.hex() for t in totals]} {components}"
