"""The three harmogram entries against numpy doing the same work from the same Python lists and
building the same result lists. Ratio = numpy / ours: above 1 means ours is faster."""

import timeit

import numpy as np

import _zuvra_native as zn

SCALING = "equated_to_harmonic_one"


def best(fn, number, repeat=5):
    return min(timeit.repeat(fn, number=number, repeat=repeat)) / number


def components_to_tuples(harmonics, z):
    amplitude = np.abs(z)
    phase = np.degrees(np.angle(z)) % 360.0
    phase[amplitude < 1e-12] = 0.0
    return list(zip(harmonics, amplitude.tolist(), phase.tolist()))


def numpy_components(lons, harmonics):
    h = np.asarray(harmonics, dtype=float)
    z = np.exp(1j * np.radians(np.outer(h, np.asarray(lons)))).mean(axis=1)
    return components_to_tuples(harmonics, z)


def numpy_trace(samples, h0, harmonics, intensity):
    h = np.asarray(harmonics, dtype=float)
    spectrum = np.array([a * np.exp(1j * np.radians(p)) for _, a, p in intensity[: len(h)]])
    totals, per_sample = [], []
    for src in samples:
        s = np.asarray(src)
        j, k = np.triu_indices(len(s), 1)
        d = (s[j] - s[k]) % 360.0
        z = np.exp(1j * np.radians(np.outer(h, d))).mean(axis=1)
        totals.append(h0 + 2.0 * float((z * spectrum).real.sum()))
        per_sample.append(components_to_tuples(harmonics, z))
    return totals, per_sample


def numpy_intensity_samples(n, m, orb):
    theta = np.arange(m) * 360.0 / m
    v = np.zeros(m)
    for k in range(n):
        g = np.abs((theta - k * 360.0 / n + 180.0) % 360.0 - 180.0)
        v = np.where(g <= orb / n, np.maximum(v, 1.0 - g / (orb / n)), v)
    return theta, v


def numpy_intensity_dft(n, m, orb, stop):
    theta, v = numpy_intensity_samples(n, m, orb)
    h = np.arange(stop + 1)
    z = np.exp(-1j * np.outer(h, np.radians(theta))) @ v / m
    return v.mean(), components_to_tuples(h.tolist(), z)


def numpy_intensity_fft(n, m, orb, stop):
    _, v = numpy_intensity_samples(n, m, orb)
    z = np.fft.fft(v)[: stop + 1] / m
    return v.mean(), components_to_tuples(list(range(stop + 1)), z)


def report(name, ours, peer, peer_name):
    print(
        f"{name:<52} ours {ours * 1e3:9.3f} ms   {peer_name:<22} {peer * 1e3:9.3f} ms"
        f"   ratio {peer / ours:6.2f}"
    )


def main():
    rng = np.random.default_rng(1)
    samples = [rng.uniform(0.0, 360.0, 10).tolist() for _ in range(2000)]
    harmonics = list(range(1, 25))
    intensity = [(h, 0.3 / h, 11.0 * h) for h in harmonics]
    report(
        "harmogram_trace_batch 2000 x 10 bodies x 24 harmonics",
        best(
            lambda: zn.harmogram_trace_batch(
                samples, [], True, False, False, False, 0.1, harmonics, intensity
            ),
            5,
        ),
        best(lambda: numpy_trace(samples, 0.1, harmonics, intensity), 1, 3),
        "numpy",
    )

    lons = rng.uniform(0.0, 360.0, 12).tolist()
    h32 = list(range(1, 33))
    report(
        "harmogram_compute_components 12 lons x 32 harmonics",
        best(lambda: zn.harmogram_compute_components(lons, h32, False), 2000),
        best(lambda: numpy_components(lons, h32), 2000),
        "numpy",
    )

    ours = best(
        lambda: zn.harmogram_intensity_components(
            4, 0, 180, 3600, "triangular", 30.0, True, SCALING
        ),
        20,
    )
    report(
        "harmogram_intensity_components M 3600, h 0..180",
        ours,
        best(lambda: numpy_intensity_dft(4, 3600, 30.0, 180), 5),
        "numpy direct DFT",
    )
    report(
        "harmogram_intensity_components M 3600, h 0..180",
        ours,
        best(lambda: numpy_intensity_fft(4, 3600, 30.0, 180), 50),
        "numpy FFT",
    )


if __name__ == "__main__":
    main()
