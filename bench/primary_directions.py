"""compute_under_pole_arcs_matrix (Regiomontanus poles) for 400 points against numpy computing the
same arcs from the same point objects and building the same nested lists of (direct, converse)
tuples. Ratio = numpy / ours: above 1 means ours is faster. The native thread scaling of the
matrix is in bench_primary_directions_threads.

Then the worker pool's CPU time per call (time.process_time over the calls, so the workers' time
counts): compute_placidian_arcs_matrix of 8 points (a chart, below the pool's threshold) and of 100
(above it), on all threads (OMP_NUM_THREADS, or every core) and on one, called every 2 ms and back
to back, each in a process of its own. Ratio = all threads / one: what the pool's workers add."""

import os
import subprocess
import sys
import time
import timeit

import numpy as np

import _zuvra_native as zn

LAT = 48.0


def points(n):
    rng = np.random.default_rng(5)
    out = []
    for _ in range(n):
        ha = float(rng.uniform(-180.0, 180.0))
        out.append(
            zn.NativeSpeculumPoint(
                ra=float(rng.uniform(0.0, 360.0)),
                dec=float(rng.uniform(-23.0, 23.0)),
                ha=ha,
                dsa=100.0,
                nsa=80.0,
                is_eastern=ha < 0.0,
            )
        )
    return out


def numpy_matrix(pts, lat):
    ra = np.array([p.ra for p in pts])
    dec = np.radians([p.dec for p in pts])
    ha = np.radians([p.ha for p in pts])
    east = np.array([p.is_eastern for p in pts])
    phi = np.radians(lat)
    a = np.sin(ha) * np.cos(dec)
    b = np.cos(phi) * np.cos(dec) * np.cos(ha) + np.sin(dec) * np.sin(phi)
    pole = np.arcsin(np.clip(np.sin(phi) * np.abs(a) / np.hypot(a, b), -1.0, 1.0))
    # q[s, k]: ascensional difference of point k under the pole of s, on s's side.
    q = np.degrees(np.arcsin(np.clip(np.outer(np.tan(pole), np.tan(dec)), -1.0, 1.0)))
    w = np.where(east[:, None], ra[None, :] - q, ra[None, :] + q) % 360.0
    direct = (w - np.diag(w)[:, None]) % 360.0
    np.fill_diagonal(direct, 0.0)
    return [list(zip(d, c)) for d, c in zip(direct.tolist(), direct.T.tolist())]


def best(fn, number, repeat=5):
    return min(timeit.repeat(fn, number=number, repeat=repeat)) / number


def pool_cpu_child(n, gap_ms, calls):
    pts = points(n)
    for _ in range(50):
        zn.compute_placidian_arcs_matrix(pts, "T")
    start = time.process_time()
    for _ in range(calls):
        zn.compute_placidian_arcs_matrix(pts, "T")
        if gap_ms:
            time.sleep(gap_ms * 1e-3)
    print((time.process_time() - start) / calls)


def pool_cpu_per_call(threads, n, gap_ms, calls):
    out = subprocess.run(
        [sys.executable, __file__, "--pool-cpu", str(n), str(gap_ms), str(calls)],
        check=True,
        capture_output=True,
        text=True,
        env=dict(os.environ, OMP_NUM_THREADS=str(threads)),
    )
    return float(out.stdout)


def bench_pool_cpu():
    threads = int(os.environ.get("OMP_NUM_THREADS", os.cpu_count()))
    for n, gap_ms, calls in ((8, 2, 500), (8, 0, 5000), (100, 2, 300), (100, 0, 1000)):
        # Alternated, best of three each: a machine whose load changes weighs on both alike.
        one, many = float("inf"), float("inf")
        for _ in range(3):
            one = min(one, pool_cpu_per_call(1, n, gap_ms, calls))
            many = min(many, pool_cpu_per_call(threads, n, gap_ms, calls))
        spacing = f"every {gap_ms} ms" if gap_ms else "back to back"
        print(
            f"compute_placidian_arcs_matrix N {n:<3} {spacing:>12}: CPU per call "
            f"1 thread {one * 1e3:6.3f} ms   {threads} threads {many * 1e3:6.3f} ms   "
            f"ratio {many / one:5.2f}"
        )


def main():
    if sys.argv[1:2] == ["--pool-cpu"]:
        pool_cpu_child(int(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4]))
        return
    pts = points(400)
    ours = best(lambda: zn.compute_under_pole_arcs_matrix(pts, LAT, "R"), 5)
    peer = best(lambda: numpy_matrix(pts, LAT), 5)
    check = zn.compute_under_pole_arcs_matrix(pts, LAT, "R")
    ref = numpy_matrix(pts, LAT)
    worst = max(
        abs((x[0] - y[0] + 180.0) % 360.0 - 180.0) for r, s in zip(check, ref) for x, y in zip(r, s)
    )
    print(
        f"compute_under_pole_arcs_matrix N 400: ours {ours * 1e3:8.2f} ms   "
        f"numpy + nested lists {peer * 1e3:8.2f} ms   ratio {peer / ours:5.2f}   "
        f"(largest difference {worst:.1e} deg)"
    )
    placidian = best(lambda: zn.compute_placidian_arcs_matrix(pts, "T"), 5)
    print(f"compute_placidian_arcs_matrix N 400: ours {placidian * 1e3:8.2f} ms")
    bench_pool_cpu()


if __name__ == "__main__":
    main()
