"""Arcus visionis, the direct-extinction kernel and the response weights, against numpy."""

import math
from functools import partial

import numpy as np
import pytest

import _zuvra_native as zn
from zuvra_testing.harness import entry_releases_the_lock


@pytest.mark.parametrize(
    "mag, limiting, k, expected",
    [
        (1.0, 6.5, 0.25, 10.0),
        (4.5, 6.5, 0.25, 14.5),
        (-4.0, 6.5, 0.25, 5.0),
        (-3.999, 6.5, 0.25, 6.5),
        (-2.0, 6.5, 0.25, 6.5),
        (-1.5, 6.5, 0.25, 7.5),
        (-0.5, 6.5, 0.25, 9.0),
        (0.0, 6.5, 0.25, 9.0),
        (1.5, 6.5, 0.25, 11.0),
        (2.5, 6.5, 0.25, 12.0),
        (3.5, 6.5, 0.25, 13.0),
        (4.0, 6.5, 0.25, 13.0),
        (1.0, 5.5, 0.35, ((6.5 - 5.5) * 0.8 + 10.0) + (0.35 - 0.25) * 4.0),
        (-5.0, 9.0, 0.0, 3.0),
        (math.nan, 6.5, 0.25, 14.5),
        (1.0, math.nan, 0.25, 3.0),
    ],
)
def test_arcus_visionis_table(mag, limiting, k, expected):
    assert zn.arcus_visionis(mag, limiting, k) == expected
    assert zn.arcus_visionis(mag=mag, limiting_mag=limiting, extinction_k=k) == expected


STORAGE = [0.0, 2.5, 0.31, 1.0, 0.5, 4.7]  # 2 rows of 3 bins


@pytest.mark.parametrize(
    "low, high, fraction",
    [(0, 1, 0.5), (0, 1, 0.0), (0, 1, 1.0), (1, 1, 0.7), (0, 0, 0.3), (0, 1, 0.123)],
)
def test_interpolation_matches_numpy(low, high, fraction):
    kernel = zn._PhysicalVisibilityDirectExtinctionKernel(STORAGE, 3)
    magnitudes, transmissions = kernel.interpolate(low, high, fraction)
    rows = np.array(STORAGE).reshape(2, 3)
    m = rows[low] if low == high else rows[low] + (rows[high] - rows[low]) * fraction
    assert isinstance(magnitudes, tuple) and isinstance(transmissions, tuple)
    assert magnitudes == tuple(m)
    np.testing.assert_allclose(transmissions, 10.0 ** (m * -0.4), rtol=2e-15, atol=0.0)
    if (low, high, fraction) == (0, 1, 0.0):
        assert transmissions[0] == 1.0 and transmissions[1] == pytest.approx(0.1, rel=1e-15)


def test_kernel_and_bracket_refusals():
    rows = "^direct-extinction storage must contain complete nonempty rows$"
    for storage, bins in (([1.0, 2.0], 0), ([], 3), ([1.0, 2.0, 3.0, 4.0], 3)):
        with pytest.raises(ValueError, match=rows):
            zn._PhysicalVisibilityDirectExtinctionKernel(storage, bins)
    for bad in (-1e-300, math.nan, math.inf):
        with pytest.raises(
            ValueError, match="^direct-extinction storage must be finite and nonnegative$"
        ):
            zn._PhysicalVisibilityDirectExtinctionKernel([0.0, bad], 1)
    with pytest.raises(TypeError):
        zn._PhysicalVisibilityDirectExtinctionKernel([1.0], -1)
    kernel = zn._PhysicalVisibilityDirectExtinctionKernel(
        extinction_magnitude=(x for x in STORAGE), spectral_bin_count=3
    )
    for low, high, fraction in (
        (1, 0, 0.5),
        (0, 2, 0.0),
        (2, 2, 0.0),
        (0, 1, -0.1),
        (0, 1, 1.0000001),
        (0, 1, math.nan),
    ):
        with pytest.raises(
            IndexError, match="^direct-extinction interpolation bracket is invalid$"
        ):
            kernel.interpolate(low=low, high=high, fraction=fraction)
    with pytest.raises(TypeError):
        kernel.interpolate(-1, 0, 0.5)
    import pickle

    with pytest.raises(TypeError, match="cannot pickle"):
        pickle.dumps(kernel)


BANDS = [400.0, 500.0, 600.0, 700.0]
BAND_MAGS = [0.3, -0.1, 0.2, 0.5]
BINS = [400.0, 420.0, 455.5, 500.0, 560.0, 640.0, 699.9]
PHOTOPIC = [0.01, 0.2, 0.5, 1.0, 0.9, 0.3, 0.0]
SCOTOPIC = [0.3, 0.7, 1.0, 0.8, 0.2, 0.01, 0.0]


def numpy_weights(bands, mags, bins, ratio, photopic, scotopic):
    c = np.interp(bins, bands, mags) * -0.4 * math.log(10.0)
    warp = np.exp(c - c.max())
    p = math.fsum(np.array(photopic) * warp)
    s = math.fsum(np.array(scotopic) * warp)
    return s * ratio / p, warp * photopic / p, warp * scotopic / s


@pytest.mark.parametrize("mags", [BAND_MAGS, [0.7] * 4, [3.0, -2.0, 1.5, 0.0]])
def test_response_weights_match_numpy(mags):
    ratio, photopic, scotopic = zn._physical_visibility_resolve_response_weights(
        BANDS, mags, BINS, 2.3, PHOTOPIC, SCOTOPIC
    )
    expected = numpy_weights(BANDS, mags, BINS, 2.3, PHOTOPIC, SCOTOPIC)
    assert isinstance(photopic, tuple) and len(scotopic) == len(BINS)
    assert ratio == pytest.approx(expected[0], rel=1e-14)
    np.testing.assert_allclose(photopic, expected[1], rtol=1e-14, atol=0.0)
    np.testing.assert_allclose(scotopic, expected[2], rtol=1e-14, atol=0.0)
    if len(set(mags)) == 1:
        assert ratio == pytest.approx(2.3 * math.fsum(SCOTOPIC) / math.fsum(PHOTOPIC), rel=1e-15)


def weights_arguments(**change):
    args = dict(
        band_wavelength_nm=BANDS,
        band_differential_magnitude=BAND_MAGS,
        spectral_bin_start_nm=BINS,
        base_scotopic_to_photopic_ratio=2.3,
        base_photopic=PHOTOPIC,
        base_scotopic=SCOTOPIC,
    )
    args.update(change)
    return args


def weights_call(**change):
    return zn._physical_visibility_resolve_response_weights(**weights_arguments(**change))


@pytest.mark.parametrize(
    "change, kind, message",
    [
        (dict(spectral_bin_start_nm=[]), RuntimeError, "Spectral bins cannot be empty"),
        (dict(band_wavelength_nm=[]), RuntimeError, "Band wavelengths cannot be empty"),
        (
            dict(base_scotopic=[], band_differential_magnitude=[]),
            RuntimeError,
            "Band differential magnitudes cannot be empty",
        ),
        (dict(base_photopic=()), RuntimeError, "Base photopic weights cannot be empty"),
        (dict(base_scotopic=[]), RuntimeError, "Base scotopic weights cannot be empty"),
        (
            dict(band_wavelength_nm=[400.0], band_differential_magnitude=[0.0]),
            ValueError,
            "band wavelengths and differential magnitudes must have equal length >= 2",
        ),
        (
            dict(band_differential_magnitude=BAND_MAGS[:3]),
            ValueError,
            "band wavelengths and differential magnitudes must have equal length >= 2",
        ),
        (
            dict(base_photopic=PHOTOPIC[:-1]),
            ValueError,
            "spectral bins and response weights must have equal nonzero length",
        ),
        (
            dict(base_scotopic_to_photopic_ratio=0.0),
            ValueError,
            "base scotopic-to-photopic ratio must be positive and finite",
        ),
        (
            dict(base_scotopic_to_photopic_ratio=math.inf),
            ValueError,
            "base scotopic-to-photopic ratio must be positive and finite",
        ),
        (
            dict(band_wavelength_nm=[400.0, 500.0, 500.0, 700.0]),
            ValueError,
            "band wavelengths must be finite and strictly increasing; magnitudes must be finite",
        ),
        (
            dict(band_differential_magnitude=[0.0, math.nan, 0.0, 0.0]),
            ValueError,
            "band wavelengths must be finite and strictly increasing; magnitudes must be finite",
        ),
        (
            dict(base_scotopic=SCOTOPIC[:-1] + [-0.1]),
            ValueError,
            "spectral bins and response weights must be finite; weights must be nonnegative",
        ),
        (
            dict(spectral_bin_start_nm=BINS[:-1] + [math.nan]),
            ValueError,
            "spectral bins and response weights must be finite; weights must be nonnegative",
        ),
        (
            dict(spectral_bin_start_nm=BINS[:-1] + [700.0]),
            IndexError,
            "spectral wavelength is outside the color-warp domain",
        ),
        (
            dict(spectral_bin_start_nm=[399.9] + BINS[1:]),
            IndexError,
            "spectral wavelength is outside the color-warp domain",
        ),
        (
            dict(band_differential_magnitude=[0.0, 1e308, -1e308, 0.0]),
            RuntimeError,
            "color warp produced a nonfinite logarithmic correction",
        ),
        (
            dict(base_photopic=[0.0] * len(BINS)),
            RuntimeError,
            "resolved response integral is nonpositive or nonfinite",
        ),
        (
            dict(base_scotopic_to_photopic_ratio=1e-320, base_scotopic=[1e-10] * len(BINS)),
            RuntimeError,
            "resolved scotopic-to-photopic ratio is nonpositive or nonfinite",
        ),
    ],
)
def test_response_weight_refusals(change, kind, message):
    with pytest.raises(kind, match=f"^{message}$"):
        weights_call(**change)


def test_response_weights_domain_includes_the_first_band():
    ratio, photopic, _ = weights_call(spectral_bin_start_nm=[400.0] * len(BINS))
    assert ratio == pytest.approx(2.3 * math.fsum(SCOTOPIC) / math.fsum(PHOTOPIC), rel=1e-15)


def test_kernels_release_the_interpreter_lock():
    bins = 20000
    kernel = zn._PhysicalVisibilityDirectExtinctionKernel([0.1] * (2 * bins), bins)
    assert entry_releases_the_lock(partial(kernel.interpolate, 0, 1, 0.5), 20)
    wide = np.linspace(400.0, 699.0, bins).tolist()
    weights = partial(
        zn._physical_visibility_resolve_response_weights,
        **weights_arguments(
            spectral_bin_start_nm=wide, base_photopic=[1.0] * bins, base_scotopic=[1.0] * bins
        ),
    )
    assert entry_releases_the_lock(weights, 6)
    assert not entry_releases_the_lock(partial(zn.arcus_visionis, 1.0, 6.5, 0.25), 20000)
