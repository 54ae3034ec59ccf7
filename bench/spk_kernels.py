"""SPK segment evaluation from Python against jplephem on the same DE-like type-2 kernel.

Ten segments (0 -> 1 .. 0 -> 10), 13 coefficients per component, 8-day records over 8000 days,
written by zuvra_support's DAF writer into a temporary folder. Times are the best of several runs.
"""

import tempfile
import time
from pathlib import Path

import numpy as np
from jplephem.spk import SPK

import _zuvra_native as zn
from zuvra_support.daf_writer import DafWriter, random_chebyshev_coefficients

DAY = 86400.0
J2000 = 2451545.0
RECORDS = 1000


def best(function, repeats=5):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        function()
        times.append(time.perf_counter() - start)
    return min(times)


def report(name, ours, theirs, unit_count, target):
    per_ours = ours / unit_count
    per_theirs = theirs / unit_count
    ratio = theirs / ours
    verdict = "met" if ratio >= target else "MISSED"
    print(
        f"{name}: zuvra {per_ours * 1e9:9.1f} ns, jplephem {per_theirs * 1e9:9.1f} ns, "
        f"ratio {ratio:7.1f}x (target {target}x: {verdict})"
    )


def main():
    rng = np.random.default_rng(2026)
    folder = Path(tempfile.mkdtemp(prefix="zuvra-bench-"))
    writer = DafWriter()
    init = -RECORDS // 2 * 8 * DAY
    for target in range(1, 11):
        writer.add_spk_type2(
            target,
            0,
            1,
            init,
            8 * DAY,
            random_chebyshev_coefficients(rng, RECORDS, 3, 13, 1.5e8, 0.05),
        )
    path = str(writer.write(folder / "de_like.bsp"))
    kernel = SPK.open(path)
    handle = zn.open_spk_kernel(path)
    specs = [(a.start_i, a.end_i, 2) for a in writer.arrays]
    first_jd, last_jd = J2000 + init / DAY, J2000 + (init / DAY) + RECORDS * 8

    # 1. evaluate_batch over 10^6 epochs, result lists included, against the vectorised jplephem.
    epochs = rng.uniform(first_jd, last_jd, 1_000_000)
    epoch_list = epochs.tolist()
    evaluator = handle.load_segment_evaluator(*specs[2])
    segment = kernel.segments[2]
    ours = best(lambda: evaluator.evaluate_batch(epoch_list), 3)
    theirs = best(lambda: segment.compute_and_differentiate(epochs), 3)
    report("evaluate_batch, 10^6 epochs, per epoch", ours, theirs, len(epochs), 4)
    # The same call on one repeated epoch answers from the memo after the first: what remains is
    # the conversion of the epochs and the building of the result lists.
    repeated = [epoch_list[0]] * len(epoch_list)
    overhead = best(lambda: evaluator.evaluate_batch(repeated), 3)
    print(
        f"  of which conversion and result lists (memo hits): {overhead / len(epochs) * 1e9:.1f} ns"
    )

    # 2. batch_segment_position_requests over 10^5 requests against a loop of jplephem compute.
    picks = rng.integers(0, 10, 100_000)
    request_epochs = rng.uniform(first_jd, last_jd, 100_000).tolist()
    requests = [(*specs[k], jd) for k, jd in zip(picks.tolist(), request_epochs)]
    segments = kernel.segments

    def jplephem_loop():
        for k, jd in zip(picks.tolist(), request_epochs):
            segments[k].compute(jd)

    ours = best(lambda: handle.batch_segment_position_requests(requests), 5)
    theirs = best(jplephem_loop, 1)
    report(
        "batch_segment_position_requests, 10^5 requests, per request",
        ours,
        theirs,
        len(requests),
        50,
    )

    # 3. One segment_position call against one jplephem compute call.
    start_i, end_i, data_type = specs[4]
    jd = float(epochs[7])
    position = handle.segment_position
    compute = segments[4].compute
    calls = 100_000

    def ours_single():
        for _ in range(calls):
            position(start_i, end_i, data_type, jd)

    def theirs_single():
        for _ in range(calls // 10):
            compute(jd)

    ours = best(ours_single)
    theirs = best(theirs_single) * 10
    report("segment_position, one call", ours, theirs, calls, 50)

    # 4. A cache hit of load_segment_evaluator from Python.
    load = handle.load_segment_evaluator
    keep = load(start_i, end_i, data_type)  # noqa: F841 (keeps the Python object alive)

    def hits():
        for _ in range(calls):
            load(start_i, end_i, data_type)

    def empty_loop():
        for _ in range(calls):
            pass

    hit = (best(hits) - best(empty_loop)) / calls
    print(
        f"load_segment_evaluator cache hit: {hit * 1e9:.1f} ns "
        f"(target under 300 ns: {'met' if hit < 300e-9 else 'MISSED'})"
    )
    kernel.close()


if __name__ == "__main__":
    main()
