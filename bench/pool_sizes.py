"""The entries that run on the worker pool, at sizes from the smallest up: wall time per call,
called back to back, on the default threads (OMP_NUM_THREADS, or every core) and on one, and the
ratio default / one (above 1: the threads cost more than they gain).

Each figure is the best of several blocks; a block runs one entry at every size in a process of
its own, and the blocks on one thread and on the default threads (and of the two builds) alternate
entry by entry, so that a machine whose load changes weighs on all alike. The machine's load
(/proc/loadavg, the 1-minute figure) is printed beside each row: the lowest and highest seen while
its blocks ran.

    bench/pool_sizes.py [--blocks K] [--base DIR] [--only NAME]

--only NAME keeps the entries whose name holds NAME. --base DIR also runs the module found in DIR
(a build of another commit, e.g. the one before a change) in blocks interleaved with this one's,
and prints its figures beside these."""

import argparse
import json
import os
import subprocess
import sys
import time

MATRIX_SIZES = (2, 3, 4, 5, 6, 8, 12, 16, 24, 32, 48, 64, 100, 200, 400)
TRACE_SIZES = (1, 2, 3, 4, 8, 16, 32, 64, 256, 1000)
BINNING_SIZES = (2, 100, 1000, 10**4, 3 * 10**4, 10**5, 3 * 10**5, 10**6)

# Seconds each figure is timed for, in each block (the best of three runs of a third of it).
FIGURE_SECONDS = 0.03


def load_average():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


def speculum_points(zn, n):
    import random

    rng = random.Random(5)
    out = []
    for _ in range(n):
        ha = rng.uniform(-170.0, 170.0)
        out.append(
            zn.NativeSpeculumPoint(
                ra=rng.uniform(0.0, 360.0),
                dec=rng.uniform(-23.0, 23.0),
                ha=ha,
                dsa=100.0,
                nsa=80.0,
                upper=abs(ha) < 100.0,
                f=rng.uniform(-1.5, 1.5),
                is_eastern=ha < 0.0,
            )
        )
    return out


def entries(zn):
    """(name, sizes, make(size) -> a call of the entry)."""
    import random

    def placidian(n):
        pts = speculum_points(zn, n)
        return lambda: zn.compute_placidian_arcs_matrix(pts, "T")

    def under_pole(method):
        def make(n):
            pts = speculum_points(zn, n)
            return lambda: zn.compute_under_pole_arcs_matrix(pts, 48.0, method)

        return make

    def trace(bodies, harmonic_count):
        def make(n):
            rng = random.Random(1)
            samples = [[rng.uniform(0.0, 360.0) for _ in range(bodies)] for _ in range(n)]
            harmonics = list(range(1, harmonic_count + 1))
            intensity = [(h, 0.3 / h, 11.0 * h) for h in harmonics]
            return lambda: zn.harmogram_trace_batch(
                samples, [], True, False, False, False, 0.1, harmonics, intensity
            )

        return make

    def binning(n):
        rng = random.Random(2)
        xs, ys, zs = [], [], []
        for _ in range(n):
            x, y, z = (rng.gauss(0.0, 1.0) for _ in range(3))
            s = 1737.4 / (x * x + y * y + z * z) ** 0.5
            xs.append(x * s)
            ys.append(y * s)
            zs.append(z * s)
        cloud = zn.LolaPointCloud(xs, ys, zs)
        basis = [zn.Vec3(0.0, 0.0, 1.0), zn.Vec3(1.0, 0.0, 0.0), zn.Vec3(0.0, 1.0, 0.0)]
        return lambda: cloud.project_max_radius_per_pa_bin(*basis, 0.0, 360.0, 1.0)

    return [
        ("compute_placidian_arcs_matrix N", MATRIX_SIZES, placidian),
        ("compute_under_pole_arcs_matrix R N", MATRIX_SIZES, under_pole("R")),
        ("compute_under_pole_arcs_matrix T N", MATRIX_SIZES, under_pole("T")),
        ("harmogram_trace_batch 10 bodies 24 h, samples", TRACE_SIZES, trace(10, 24)),
        ("harmogram_trace_batch 3 bodies 4 h, samples", TRACE_SIZES, trace(3, 4)),
        ("project_max_radius_per_pa_bin 360 bins, points", BINNING_SIZES, binning),
    ]


def entries_without_module():
    """The entries' names and sizes (the calls are made by the child that imports the module)."""

    class Absent:
        def __getattr__(self, name):
            return None

    return entries(Absent())


def time_per_call(call):
    call()
    number = 1
    while True:
        start = time.perf_counter()
        for _ in range(number):
            call()
        spent = time.perf_counter() - start
        if spent >= FIGURE_SECONDS / 30 or number >= 1 << 20:
            break
        number *= 4
    number = max(1, int(number * FIGURE_SECONDS / 3 / max(spent, 1e-9)))
    best = float("inf")
    for _ in range(3):
        start = time.perf_counter()
        for _ in range(number):
            call()
        best = min(best, (time.perf_counter() - start) / number)
    return best


def child(only):
    import _zuvra_native as zn

    out = {}
    for name, sizes, make in entries(zn):
        if only and only not in name:
            continue
        for size in sizes:
            out[f"{name} {size}"] = time_per_call(make(size))
    print(json.dumps(out))


def run_block(module_dir, threads, only):
    env = dict(os.environ)
    if threads is not None:
        env["OMP_NUM_THREADS"] = str(threads)
    if module_dir:
        env["PYTHONPATH"] = os.pathsep.join([module_dir, env.get("PYTHONPATH", "")])
    command = [sys.executable, __file__, "--child"] + (["--only", only] if only else [])
    out = subprocess.run(command, check=True, capture_output=True, text=True, env=env)
    return json.loads(out.stdout)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--child", action="store_true")
    parser.add_argument("--blocks", type=int, default=3)
    parser.add_argument("--base", default=None)
    parser.add_argument("--only", default=None)
    args = parser.parse_args()
    if args.child:
        child(args.only)
        return
    default = int(os.environ.get("OMP_NUM_THREADS", os.cpu_count()))
    builds = [("this", None)] + ([("base", os.path.abspath(args.base))] if args.base else [])
    names = [name for name, _, _ in entries_without_module() if not args.only or args.only in name]
    best = {}
    loads = {}
    # Entry by entry, so that the blocks compared lie close together in time.
    for name in names:
        for _ in range(args.blocks):
            for build, module_dir in builds:
                for threads in (1, default):
                    load_before = load_average()
                    figures = run_block(module_dir, threads, name)
                    load_after = load_average()
                    for key, seconds in figures.items():
                        slot = (build, threads, key)
                        best[slot] = min(best.get(slot, float("inf")), seconds)
                        low, high = loads.get(key, (float("inf"), 0.0))
                        loads[key] = (
                            min(low, load_before, load_after),
                            max(high, load_before, load_after),
                        )
    header = f"{'entry and size':<52}"
    for build, _ in builds:
        header += f" | {build + ': 1 thread':>16} {str(default) + ' threads':>10} {'ratio':>6}"
    print(header + " | load")
    for key in sorted(loads, key=lambda k: list(loads).index(k)):
        row = f"{key:<52}"
        for build, _ in builds:
            one = best[(build, 1, key)]
            many = best[(build, default, key)]
            row += f" | {one * 1e6:13.1f} us {many * 1e6:7.1f} us {many / one:6.2f}"
        low, high = loads[key]
        print(f"{row} | {low:.1f}-{high:.1f}")


if __name__ == "__main__":
    main()
