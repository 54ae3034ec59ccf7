"""Ctrl-C and other threads during long calls, and parallel calls when no thread can be made.

Each case runs in a child process: the parent sends SIGINT 0.2 s into a call that would otherwise
run for seconds (or hours), and the child reports when KeyboardInterrupt reached it and whether the
module still answers.
"""

import functools
import gc
import json
import subprocess
import sys
import textwrap

import pytest

from zuvra_testing.harness import (
    child_environment,
    interrupt_after,
    needs_plain_allocator,
    run_child,
)

# The promise is 0.2 s (the check runs every 10 ms of work); a loaded machine may take longer to
# schedule the child, so the assertion allows 1 s, still far below what an uninterrupted call needs.
LATENCY_LIMIT_S = 1.0

CHILD = """
import math, sys, time
import _zuvra_native as zn
J2000 = 2451545.0
{setup}
print("ready", flush=True)
try:
    {call}
except KeyboardInterrupt:
    print("interrupted", time.monotonic(), flush=True)
else:
    print("finished", time.monotonic(), flush=True)
print("works", {check}, flush=True)
"""

STARS = """
a = zn.FixedStarEvaluator(10.0, 5.0, 0.0, 0.0, 0.0, 0.0)
b = zn.FixedStarEvaluator(100.0, 5.0, 0.0, 0.0, 0.0, 0.0)
o = zn.FixedStarEvaluator(200.0, 5.0, 0.0, 0.0, 0.0, 0.0)
"""

SPECULUM = """
N = 4000
points = [zn.NativeSpeculumPoint(ra=(37.0 * k) % 360.0, dec=-20.0 + 40.0 * k / N,
                                 ha=-170.0 + 340.0 * k / N, dsa=95.0, nsa=85.0, f=0.1,
                                 upper=True, is_eastern=k % 2 == 0) for k in range(N)]
"""

PENUMBRAL = """
ROW = [7000.0, 0.0, 0.0, 0.0, 0.0, 1.0, 10.0, 0.01]
epochs = [float(k) for k in range(6 * 10**6)]
"""

# (name, setup, the long call, a short call of the same family that must still work afterwards,
#  extra environment). Every long call runs for seconds when nothing interrupts it: the native
#  loops poll, and the readers of long arguments and builders of long results run the handlers.
LONG_CALLS = [
    (
        "heliacal rising, a star that never rises, 2^31 - 1 days",
        """
from zuvra_support.nutation_tables import register_iau2000a
register_iau2000a(zn)
star = zn.FixedStarEvaluator(0.0, -85.0, 0.0, 0.0, 0.0, 0.0)
sun = zn.FixedStarEvaluator(100.0, 5.0, 0.0, 0.0, 0.0, 0.0)
""",
        "zn.search_heliacal_rising(star, sun, J2000, 60.0, 10.0, 10.0, 2**31 - 1)",
        "zn.search_heliacal_rising(star, sun, J2000, 60.0, 10.0, 10.0, 3).is_found is False",
        {},
    ),
    (
        "conjunctions over 10^9 days",
        STARS,
        "zn.find_conjunctions(a, b, o, J2000, J2000 + 1e9, 1.0)",
        "zn.find_conjunctions(a, b, o, J2000, J2000 + 10.0, 1.0) == []",
        {},
    ),
    (
        "search pool",
        STARS
        + """
pool = zn.SearchPool()
pool.add_ingress_task(b, o)
pool.add_occultation_task(a, 1.0, b, 1.0, o)
""",
        "pool.run(J2000, J2000 + 1e9, 1.0)",
        "pool.run(J2000, J2000 + 10.0, 1.0) == []",
        {},
    ),
    (
        "solar eclipses",
        STARS,
        "zn.find_solar_eclipses(a, b, J2000, J2000 + 1e9, 696000.0, 1737.4, 1.0)",
        "zn.find_solar_eclipses(a, b, J2000, J2000 + 10.0, 696000.0, 1737.4, 1.0) == []",
        {},
    ),
    (
        "syzygy candidates",
        STARS,
        "zn.find_solar_syzygy_candidates(a, b, J2000, J2000 + 1e9, 1.0, 1.0)",
        "zn.find_solar_syzygy_candidates(a, b, J2000, J2000 + 10.0, 1.0, 1.0) == []",
        {},
    ),
    (
        "under-pole direction matrix on two threads",
        SPECULUM,
        "zn.compute_under_pole_arcs_matrix(points, 48.0, 'T')",
        "len(zn.compute_under_pole_arcs_matrix(points[:6], 48.0, 'T')) == 6",
        {"OMP_NUM_THREADS": "2"},
    ),
    (
        "harmogram trace batch on two threads",
        """
sources = [[0.7 * k for k in range(400)]] * 4000
harmonics = list(range(1, 33))
intensity = [(h, 1.0, 0.0) for h in harmonics]
""",
        "zn.harmogram_trace_batch(sources, [], True, False, False, False, 0.0, harmonics, "
        "intensity)",
        "len(zn.harmogram_trace_batch(sources[:3], [], True, False, False, False, 0.0, harmonics, "
        "intensity)[0]) == 3",
        {"OMP_NUM_THREADS": "2"},
    ),
    (
        "evaluate_batch, 10^7 epochs",
        """
star = zn.TtToTdbEvaluator(zn.FixedStarEvaluator(10.0, 5.0, 1.0, 1.0, 0.0, 0.0))
epochs = [J2000 + 1e-3 * k for k in range(10**7)]
""",
        "star.evaluate_batch(epochs)",
        "len(star.evaluate_batch(epochs[:3])) == 3",
        {},
    ),
    (
        "harmogram components, 3000 longitudes, harmonics 1..30000",
        """
longitudes = [0.7 * k for k in range(3000)]
harmonics = list(range(1, 30001))
""",
        "zn.harmogram_compute_components(longitudes, harmonics, False)",
        "len(zn.harmogram_compute_components(longitudes, harmonics[:3], False)) == 3",
        {},
    ),
    (
        "harmogram intensity components, 3 * 10^8 samples",
        "",
        "zn.harmogram_intensity_components(1, 1, 24, 3 * 10**8, 'triangular', 10.0, True, "
        "'equated_to_harmonic_one')",
        "len(zn.harmogram_intensity_components(1, 1, 24, 360, 'triangular', 10.0, True, "
        "'equated_to_harmonic_one')[1]) == 24",
        {},
    ),
    # The next two are all conversion and result building with the lock held: the native loops
    # take a small part of the call.
    (
        "bulk Chebyshev evaluation, 3 * 10^6 workloads",
        """
series = [[[1.0, 0.5, 0.25, 0.125]] * 3] * 10
n = 3 * 10**6
indices, s, scales = [k % 10 for k in range(n)], [0.5] * n, [2.0] * n
""",
        "zn.spk_chebyshev_series_bulk_evaluate(series, indices, s, scales, True)",
        "len(zn.spk_chebyshev_series_bulk_evaluate(series, [0], [0.5], [2.0], True)[1]) == 1",
        {},
    ),
    (
        "normalize_vectors_bulk, three lists of 10^7",
        """
x = [1.0 + k for k in range(10**7)]
""",
        "zn.normalize_vectors_bulk(x, x, x)",
        "zn.normalize_vectors_bulk([3.0], [4.0], [0.0]) == ([0.6], [0.8], [0.0])",
        {},
    ),
    # The scanner's rows are read and checked with the lock held; rows given as tuples of ints
    # take the general reader, which converts each int: seconds for the whole list.
    (
        "penumbral scanner construction, 6 * 10^6 rows given as tuples of ints",
        PENUMBRAL
        + """
rows = [(7000, 0, 0, 0, 0, 1, 10, 0)] * len(epochs)
""",
        "zn.PenumbralClearanceScanner(epochs, rows)",
        "zn.PenumbralClearanceScanner(epochs[:3], rows[:3]).size == 3",
        {},
    ),
    # A constant row: after the samples, one local-maximum bracket per epoch.
    (
        "penumbral scans of a constant row, 6 * 10^6 epochs",
        PENUMBRAL
        + """
scanner = zn.PenumbralClearanceScanner(epochs, [ROW] * len(epochs))
""",
        "for _ in range(100): scanner.scan([6378.0, 0.0, 0.0], 0.5, ROW)",
        "zn.PenumbralClearanceScanner(epochs[:3], [ROW] * 3).scan([6378.0, 0.0, 0.0], 0.5, ROW)"
        ".sampled_maximum < 0.0",
        {},
    ),
]


@pytest.mark.parametrize(
    "name, setup, call, check, env", LONG_CALLS, ids=[case[0] for case in LONG_CALLS]
)
def test_sigint_ends_a_long_released_call(name, setup, call, check, env):
    if "register_iau2000a" in setup:
        pytest.importorskip("skyfield")  # the source of the child's nutation tables
    script = CHILD.format(setup=textwrap.dedent(setup), call=call, check=check)
    sent, lines = interrupt_after(script, 0.2, env)
    kind, when = lines[0].split()
    assert kind == "interrupted", lines
    latency = float(when) - sent
    print(f"{name}: KeyboardInterrupt {latency * 1e3:.1f} ms after SIGINT")
    assert latency < LATENCY_LIMIT_S
    assert lines[1] == "works True"


# The parallel loops from the moment they are called: SIGINT (from a timer in the child, which is
# more punctual than the parent's) while the matrix or the batch is sized, while the rows run and
# while the Python result is made; each call would take seconds without it.
EARLY_SIGNALS = """
import signal, time
signal.signal(signal.SIGALRM, signal.default_int_handler)
delays = []
for delay in (0.005, 0.02, 0.05, 0.2, 0.6):
    signal.setitimer(signal.ITIMER_REAL, delay)
    start = time.monotonic()
    try:
        {call}
        delays.append(None)
    except KeyboardInterrupt:
        delays.append(time.monotonic() - start - delay)
print(" ".join("none" if d is None else f"{{d:.4f}}" for d in delays))
print("works", {check})
"""

# (name, setup, the long call, a short call that must still work afterwards)
PARALLEL_LONG_CALLS = [
    (name.replace(" on two threads", ""), setup, call, check)
    for name, setup, call, check, _ in LONG_CALLS
    if name.endswith(" on two threads")
] + [
    (
        "placidian direction matrix",
        SPECULUM,
        "zn.compute_placidian_arcs_matrix(points)",
        "len(zn.compute_placidian_arcs_matrix(points[:6])) == 6",
    )
]


@pytest.mark.parametrize("threads", ["2", "8"])
@pytest.mark.parametrize(
    "name, setup, call, check", PARALLEL_LONG_CALLS, ids=[case[0] for case in PARALLEL_LONG_CALLS]
)
def test_sigint_from_the_start_of_a_parallel_call(name, setup, call, check, threads):
    script = (
        "import _zuvra_native as zn\n"
        + textwrap.dedent(setup)
        + EARLY_SIGNALS.format(call=call, check=check)
    )
    out = run_child(script, env_extra={"OMP_NUM_THREADS": threads})
    assert out.returncode == 0, out.stderr
    delays, works = out.stdout.split("\n")[:2]
    print(f"{name}, {threads} threads: KeyboardInterrupt {delays} s after SIGINT")
    assert "none" not in delays.split()
    assert max(float(d) for d in delays.split()) < LATENCY_LIMIT_S
    assert works == "works True"


# 10^7 points of a sphere of the Moon's radius, 10007 distinct ones repeated, and a sky basis.
LOLA_CLOUD = (
    "P, N = 10007, 10**7\n"
    "lon = [((k * 0.6180339887) % 1.0) * 360.0 - 180.0 for k in range(P)]\n"
    "lat = [((k * 0.7548776662) % 1.0) * 180.0 - 90.0 for k in range(P)]\n"
    "x, y, z = zn.spherical_to_cartesian_bulk(lon, lat, [1737.4] * P)\n"
    "cloud = zn.LolaPointCloud((x * 1000)[:N], (y * 1000)[:N], (z * 1000)[:N])\n"
    "del x, y, z\n"
    "o, e, n = zn.Vec3(0.0, 0.0, 1.0), zn.Vec3(1.0, 0.0, 0.0), zn.Vec3(0.0, 1.0, 0.0)\n"
)

# The calls that read a long list and build a long result with the lock held, the work between
# released: SIGALRM in each phase of one call, answered there. The signal is marked pending at a
# known point of the call, and its handler marks it again at each of its runs (native_steps.MARK)
# until it runs for the second time in the phase, where it raises KeyboardInterrupt: so the phase
# has a signal check after its first, and a signal that arrives there waits for no later phase. The
# call is made from C (native_steps.run_natively), so the handler runs only at the module's own
# checks. Where a run of the handler is, is read from what the call had done: a thread that waits
# for the lock, asking for it every 0.1 ms (a short switch interval), is handed it at the call's
# first release and sees it there, and the objects of the result are counted as the interpreter's
# allocated blocks. The signal is marked as the call starts for the reading, and by that thread
# as it is handed the lock for the released work and the building. A run that finds the call past
# the phase, or after it has returned, is not counted, and the call is made again. A signal is
# answered where its handler runs; the KeyboardInterrupt is caught once the call has released what
# it made. Every row reads a long list, releases the lock and builds a long list; the star of the
# first has a parallax, so that its declinations are floats of their own (every +0.0 of a result
# is one shared object, and a building of those would count nothing). The collector is off in the
# child: the collection due after a call that made a million rows (as after tolist() of them)
# would run a handler's bytecode, where the waiting thread would be handed the lock; the
# collections of the calls themselves are counted by the next test.
LARGE_LIST_CALLS = {
    "declination_batch, 10^7 epochs": (
        "a = zn.FixedStarEvaluator(10.0, 5.0, 0.0, 0.0, 100.0, 0.0)\n"
        "o = zn.FixedStarEvaluator(200.0, 5.0, 0.0, 0.0, 0.0, 0.0)\n"
        "epochs = [J2000 + 1e-3 * k for k in range(10**7)]\n",
        "partial(zn.declination_batch, a, o, epochs)",
    ),
    "evaluate_batch, 10^6 epochs": (
        "star = zn.TtToTdbEvaluator(zn.FixedStarEvaluator(10.0, 5.0, 1.0, 1.0, 0.0, 0.0))\n"
        "epochs = [J2000 + 1e-3 * k for k in range(10**6)]\n",
        "partial(star.evaluate_batch, epochs)",
    ),
    "bulk Chebyshev evaluation, 10^6 workloads": (
        "series = [[[1.0, 0.5, 0.25, 0.125]] * 3] * 10\n"
        "n = 10**6\n"
        "indices, s, scales = [k % 10 for k in range(n)], [0.5] * n, [2.0] * n\n",
        "partial(zn.spk_chebyshev_series_bulk_evaluate, series, indices, s, scales, True)",
    ),
}

# In the order of a call.
CALL_PHASES = ("reading the arguments", "the released work", "building the result")
PHASE_LANDINGS = 3  # signals per row that must land in its phase
PHASE_TRIES = 6

# The calls that keep the lock for their native work as well (the cloud's members and the hull):
# their signal checks run the handler in the work itself, where the child sees no release and
# no result begun, the first of the phases above.
LOCK_HELD_CALLS = {
    **{
        f"LolaPointCloud.{member}, 10^7 points": (LOLA_CLOUD, call)
        for member, call in [
            ("to_spherical", "cloud.to_spherical"),
            ("project_to_sky_plane", "partial(cloud.project_to_sky_plane, o, e, n, 384400.0)"),
            ("filter_by_visibility", "partial(cloud.filter_by_visibility, o)"),
            (
                "filter_by_position_angle",
                "partial(cloud.filter_by_position_angle, e, n, 90.0, 170.0)",
            ),
            ("filter_by_radius", "partial(cloud.filter_by_radius, e, n, 100.0)"),
            ("filter_combined", "partial(cloud.filter_combined, o, e, n, 90.0, 170.0, 100.0)"),
        ]
    },
    "convex_hull_2d, 2 * 10^6 points filling a disc": (
        "import math\n"
        "u = [((k * 0.7548776662) % 1.0, (k * 0.5698402910) % 1.0) for k in range(2 * 10**6)]\n"
        "points = [zn.Point2D(math.sqrt(a) * math.cos(6.283185307179586 * b),\n"
        "                     math.sqrt(a) * math.sin(6.283185307179586 * b)) for a, b in u]\n",
        "partial(zn.convex_hull_2d, points)",
    ),
}
LOCK_HELD_PHASES = ("the work, the lock held", "-", "-")

PHASE_CALL = """
import gc, signal, sys, threading, time
from functools import partial
import _zuvra_native as zn
J2000 = 2451545.0
gc.disable()
{setup}
CALL = {call}
"""

# Run by the child after PHASE_CALL, with the phases, the phase (its index), the landings wanted and
# the tries allowed as arguments. Prints, for the signals that landed in the phase, the answers (s
# from the signal's marking to its handler's run that raises KeyboardInterrupt), the s from the
# marking to the KeyboardInterrupt caught, and the markings' delays into the call; then where the
# others landed.
PHASE_TRIES_SCRIPT = """
import _thread, json
from zuvra_testing.native_steps import MARK, is_native, kept_in, run_natively, signal_marked

# What a handler finds, in the order of a call: the phases, and between the work and the building
# a building that may have just begun.
READING, RELEASED, BEGUN, BUILDING = range(4)
NAMES = dict(zip((READING, RELEASED, BUILDING), json.loads(sys.argv[1])))
NAMES[BEGUN] = "the building begun"
PHASE = (READING, RELEASED, BUILDING)[int(sys.argv[2])]
LANDINGS, TRIES = map(int, sys.argv[3:])
# Blocks the call allocated since it started: before its result is built only the few of the
# handler and of the waiting thread; a builder checks for signals once in 4096 objects made (the
# count runs on from the reading, so the first check may come sooner).
NOTHING_BUILT, BUILT = 256, 4096
RUNS = 2  # of the handler in the phase: the second raises
# Counting the blocks walks the allocator's pools (milliseconds with 10^7 floats alive), and the
# handler runs at every check of the work before the building: on the way to the building it
# counts them at one run in LOOKS.
LOOKS = 16
CHECKS = run_natively.__code__  # the frame of the calling thread at the module's own checks
assert is_native(CALL)


class Run:
    # One call, beside a thread that is handed the lock at the call's first release.
    def __init__(self):
        self.released, self.calling, self.landed = [], {"calling": True}, None
        self.checks = self.runs = 0  # the handler's runs, and those in the phase
        self.marked = self.handled = None
        go, main = threading.Lock(), threading.get_ident()
        go.acquire()

        def watch():
            go.acquire()
            # Handed the lock where the calling thread runs bytecode (a handler's), it waits again.
            while self.calling and sys._current_frames()[main].f_code is not CHECKS:
                time.sleep(0)
            if self.calling:
                self.released.append(time.monotonic())
                if PHASE != READING:
                    self.marked = time.monotonic()
                    _thread.interrupt_main(signal.SIGALRM)  # handled on the calling thread only

        watcher = threading.Thread(target=watch)
        watcher.start()
        gc.collect()
        signal.signal(signal.SIGALRM, partial(handler, self))  # called from C, as it must be
        steps = [go.release] + ([signal_marked(signal.SIGALRM)] if PHASE == READING else [])
        result = []
        interval = sys.getswitchinterval()
        sys.setswitchinterval(1e-4)
        self.base = sys.getallocatedblocks()
        self.start = self.marked = time.monotonic()
        try:
            run_natively(steps + [kept_in(result, CALL), self.calling.clear])
        except KeyboardInterrupt:
            pass
        finally:
            self.calling.clear()
            sys.setswitchinterval(interval)
        self.end = time.monotonic()
        self.finished = bool(result)
        del result
        watcher.join()

    def phase_now(self):
        built = sys.getallocatedblocks() - self.base
        if built >= BUILT:
            return BUILDING
        if built > NOTHING_BUILT:
            return BEGUN
        return RELEASED if self.released else READING


def handler(run, signum, frame):
    # At the module's checks only (after the call, the calling step is cleared): in an earlier
    # phase it marks the signal again; in the phase, the second run raises; past it, nothing.
    if not run.calling or frame.f_code is not CHECKS:
        return None
    entered = time.monotonic()
    run.checks += 1
    if PHASE == BUILDING and run.checks % LOOKS:
        run.marked = time.monotonic()
        return MARK + signum
    phase = run.phase_now()
    if phase > PHASE:
        run.landed = phase
        return None
    if phase == PHASE:
        run.runs += 1
        if run.runs == RUNS:
            run.landed, run.handled = phase, entered
            raise KeyboardInterrupt
    run.marked = time.monotonic()
    return MARK + signum  # the handler's last operation: it runs again at the next check


answers, caught, delays, misses = [], [], [], []
for _ in range(TRIES):
    if len(answers) == LANDINGS:
        break
    run = Run()
    if run.landed == PHASE:
        answers.append(run.handled - run.marked)
        caught.append(run.end - run.marked)
        delays.append(run.marked - run.start)
    else:
        misses.append("ended first" if run.landed is None else NAMES[run.landed])
for values in answers, caught, delays:
    print(" ".join(f"{v:.4f}" for v in values), end=" | ")
print(", ".join(misses))
"""


def signal_in_phase(name, setup, call, phases, phase):
    # PHASE_LANDINGS signals in `phase` of one call, each answered within the limit.
    script = PHASE_CALL.format(setup=setup, call=call) + PHASE_TRIES_SCRIPT
    out = run_child(
        script, json.dumps(phases), phases.index(phase), PHASE_LANDINGS, PHASE_TRIES, timeout=600
    )
    assert out.returncode == 0, out.stderr
    answers, caught, delays, misses = out.stdout.split("|")
    answers = answers.split()
    print(
        f"{name}, {phase} ({delays.strip()} s): KeyboardInterrupt raised {' '.join(answers)} s"
        f" later, caught {caught.strip()} s later; not in the phase: {misses.strip() or 'none'}"
    )
    assert len(answers) == PHASE_LANDINGS, out.stdout
    # Timed to the handler, where the signal is answered: what follows, the release of what the
    # call made (10^7 floats), is work that a busy machine slows.
    assert max(float(a) for a in answers) < LATENCY_LIMIT_S


@pytest.mark.parametrize("phase", CALL_PHASES)
@pytest.mark.parametrize("name", sorted(LARGE_LIST_CALLS))
def test_sigalrm_in_each_phase_of_a_large_list_call(name, phase):
    signal_in_phase(name, *LARGE_LIST_CALLS[name], CALL_PHASES, phase)


@pytest.mark.parametrize("name", sorted(LOCK_HELD_CALLS))
def test_sigalrm_in_the_work_of_a_lock_held_call(name):
    signal_in_phase(name, *LOCK_HELD_CALLS[name], LOCK_HELD_PHASES, LOCK_HELD_PHASES[0])


# With nothing pending, the signal checks of a walk run no collection: one call makes no more
# collections than ndarray.tolist() of the same rows (which runs the one due after it), plus two.
# (name, the call made from the module and n, the shape of the same rows as an array)
COLLECTED_CALLS = [
    (
        "evaluate_batch, 10^6 epochs",
        lambda zn, n: functools.partial(
            zn.TtToTdbEvaluator(
                zn.FixedStarEvaluator(10.0, 5.0, 1.0, 1.0, 0.0, 0.0)
            ).evaluate_batch,
            [2451545.0 + 1e-3 * k for k in range(n)],
        ),
        lambda n: (n, 6),
    ),
    (
        "bulk Chebyshev result, 10^6 rows of values and of rates",
        lambda zn, n: functools.partial(
            zn.spk_chebyshev_series_bulk_evaluate,
            [[[1.0, 0.5, 0.25, 0.125]] * 3] * 10,
            [k % 10 for k in range(n)],
            [0.5] * n,
            [2.0] * n,
            True,
        ),
        lambda n: (2, n, 3),
    ),
]


@pytest.mark.parametrize(
    "name, prepare, shape", COLLECTED_CALLS, ids=[c[0] for c in COLLECTED_CALLS]
)
def test_a_large_result_costs_no_more_collections_than_tolist(name, prepare, shape):
    np = pytest.importorskip("numpy")
    import _zuvra_native as zn

    n = 10**6
    call, rows = prepare(zn, n), np.full(shape(n), 1.5)
    starts = []

    def count(phase, info):
        starts.append(phase == "start")

    def collections(function):
        gc.collect()
        starts.clear()
        gc.callbacks.append(count)
        try:
            function()
        finally:
            gc.callbacks.remove(count)
        return sum(starts)

    enabled = gc.isenabled()
    gc.enable()
    try:
        by_tolist, by_call = collections(rows.tolist), collections(call)
    finally:
        if not enabled:
            gc.disable()
    print(f"{name}: {by_call} collections, tolist() of the same rows {by_tolist}")
    assert by_call <= by_tolist + 2


def test_a_signal_handlers_own_exception_is_raised_in_place_of_the_result():
    # Any exception a handler raises ends the work, not only KeyboardInterrupt.
    script = CHILD.format(
        setup=textwrap.dedent(
            STARS
            + """
import signal
class Stop(Exception):
    pass
def handler(signum, frame):
    raise Stop()
signal.signal(signal.SIGINT, handler)
"""
        ),
        call="""try:
        zn.find_conjunctions(a, b, o, J2000, J2000 + 1e9, 1.0)
    except Stop:
        print("Stop", flush=True)
        raise KeyboardInterrupt""",
        check="True",
    )
    _, lines = interrupt_after(script, 0.5, {})
    assert lines[0] == "Stop" and lines[1].startswith("interrupted") and lines[2] == "works True"


# A handler that runs at a reader's or builder's signal check and changes what the walk reads: the
# list being read shrinks, or the record field being made into a list is replaced. The walk must
# neither read freed memory nor past the end (AddressSanitizer runs this too). Or one that raises.
HOSTILE_HANDLERS = {
    "a list argument emptied while it is read": (
        "x = [float(k) for k in range(10**7)]\ndef handler(signum, frame):\n    x.clear()\n",
        "out = zn.normalize_longitude_bulk(x)",
        "len(out) == 10**7 or (out == [] and x == [])",
    ),
    "a record field replaced while its list is made": (
        "cloud = zn.LolaPointCloud([1.0, 2.0], [3.0, 4.0], [5.0, 6.0])\n"
        "r = cloud.to_spherical()\n"
        "r.lon_deg = [float(k) for k in range(10**7)]\n"
        "def handler(signum, frame):\n"
        "    r.lon_deg = [1.0]\n",
        "out = r.lon_deg",
        "out == [float(k) for k in range(10**7)] and r.lon_deg == [1.0]",
    ),
    # A handler that raises while a list whose last item does not convert is read: its exception
    # ends the call, not the list's TypeError.
    "a handler that raises while a list with a bad last item is read": (
        "x = [2451545.0] * 10**7 + ['x']\n"
        "star = zn.FixedStarEvaluator(10.0, 5.0, 0.0, 0.0, 0.0, 0.0)\n"
        "reading = False\n"
        "def handler(signum, frame):\n"
        "    if reading:\n"
        "        signal.setitimer(signal.ITIMER_REAL, 0.0)\n"
        "        raise KeyboardInterrupt\n"
        "def read():\n"
        "    global reading\n"
        "    try:\n"
        "        reading = True\n"
        "        zn.declination_batch(star, star, x)\n"
        "    except BaseException as error:\n"
        "        return type(error).__name__\n"
        "    finally:\n"
        "        reading = False\n",
        "out = read()",
        "out == 'KeyboardInterrupt'",
    ),
}


@pytest.mark.parametrize("case", sorted(HOSTILE_HANDLERS))
def test_a_handler_that_changes_what_a_walk_reads(case):
    setup, call, check = HOSTILE_HANDLERS[case]
    script = (
        "import signal\nimport _zuvra_native as zn\n"
        + setup
        + textwrap.dedent(f"""
        signal.signal(signal.SIGALRM, handler)
        signal.setitimer(signal.ITIMER_REAL, 0.002, 0.002)
        {call}
        signal.setitimer(signal.ITIMER_REAL, 0.0)
        print({check})
    """)
    )
    out = run_child(script)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "True"


def test_released_calls_from_another_thread_are_not_checked():
    # Python runs handlers on the main thread only: a call on another thread runs to its end
    # while the main thread takes the KeyboardInterrupt at once.
    script = CHILD.format(
        setup=textwrap.dedent(
            STARS
            + """
import threading
result = []
worker = threading.Thread(
    target=lambda: result.append(zn.find_conjunctions(a, b, o, J2000, J2000 + 2e6, 1.0)))
"""
        ),
        call="""worker.start()
    worker.join()""",
        check="(worker.join(), result == [[]])[1]",
    )
    _, lines = interrupt_after(script, 0.05, {})
    assert lines[0].startswith("interrupted") and lines[1] == "works True"


def test_a_ticker_thread_runs_during_a_builtin_objective_scan():
    # math.sin runs no bytecode, so one long scan keeps the lock except where it offers it (every
    # 4096 calls); a 50 ms ticker must still run about as often as it would beside a Python loop.
    # The scan is lengthened (from 3e7 calls) until it lasts half a second on this machine.
    script = textwrap.dedent("""
        import math, threading, time
        import _zuvra_native as zn
        ticks = []
        done = threading.Event()
        def ticker():
            while not done.is_set():
                ticks.append(time.monotonic())
                time.sleep(0.05)
        thread = threading.Thread(target=ticker)
        thread.start()
        time.sleep(0.1)
        end = start = span = 0.0
        while end - start < 0.5:
            span = 2 * span or 3e4
            start = time.monotonic()
            zn.find_roots(math.sin, 0.0, span, 1e-3)  # span / 1e-3 calls
            end = time.monotonic()
        done.set()
        thread.join()
        print(end - start, sum(start < t < end for t in ticks))
    """)
    out = subprocess.run(
        [sys.executable, "-c", script],
        capture_output=True,
        text=True,
        check=True,
        timeout=120,
        env=child_environment(),
    ).stdout.split()
    seconds, ticks = float(out[0]), int(out[1])
    print(f"{ticks} ticks during a {seconds:.2f} s scan")
    # One tick per 50 ms plus the sleep's own overshoot: at least half of them must run. A scan
    # that kept the lock throughout would let at most one in.
    assert ticks >= 0.5 * seconds / 0.05


# Every parallel family, on a fresh process whose address space is capped a little above its use,
# so that a worker thread's stack cannot be mapped: the call returns (on fewer threads) or raises
# MemoryError, from the main thread and from another one; it never ends the process.
PARALLEL_CALLS = {
    "binning": (
        "n = 40000\nx = [1000.0 + 1e-3 * k for k in range(n)]\n"
        "cloud = zn.LolaPointCloud(x, x[::-1], x)\n"
        "s = 1 / math.sqrt(2)\n"
        "basis = (zn.Vec3(0.0, 0.0, 1.0), zn.Vec3(s, -s, 0.0), zn.Vec3(s, s, 0.0))\n",
        "cloud.project_max_radius_per_pa_bin(*basis, 0.0, 360.0, 1.0).radii_km",
    ),
    "under-pole matrix": (
        SPECULUM.replace("N = 4000", "N = 60"),
        "zn.compute_under_pole_arcs_matrix(points, 48.0, 'R')",
    ),
    "placidian matrix": (
        SPECULUM.replace("N = 4000", "N = 60"),
        "zn.compute_placidian_arcs_matrix(points)",
    ),
    "trace batch": (
        "sources = [[0.7 * k for k in range(40)]] * 64\n",
        "zn.harmogram_trace_batch(sources, [], True, False, False, False, 0.0, "
        "[1, 2, 3], [(1, 1.0, 0.0), (2, 1.0, 0.0), (3, 1.0, 0.0)])",
    ),
}

CAPPED = """
import math, resource, threading
import _zuvra_native as zn
{setup}
def vm_bytes():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmSize:"):
                return int(line.split()[1]) * 1024
def call():
    try:
        return repr({call})
    except MemoryError:
        return "MemoryError"
outcome = []
go = threading.Event()
def other():
    go.wait()
    outcome.append(call())
thread = threading.Thread(target=other)  # made before the cap: its own stack is mapped
thread.start()
resource.setrlimit(resource.RLIMIT_AS, (vm_bytes() + 8 * 2**20, resource.RLIM_INFINITY))
if {from_other_thread}:
    go.set()
    thread.join()
else:
    outcome.append(call())
resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
go.set()
thread.join()
print(outcome[0] == call() or outcome[0] == "MemoryError", outcome[0] == "MemoryError")
"""


@needs_plain_allocator
@pytest.mark.parametrize("from_other_thread", [False, True], ids=["main thread", "other thread"])
@pytest.mark.parametrize("family", sorted(PARALLEL_CALLS))
def test_the_first_parallel_call_under_a_memory_cap_never_ends_the_process(
    family, from_other_thread
):
    setup, call = PARALLEL_CALLS[family]
    script = CAPPED.format(setup=setup, call=call, from_other_thread=from_other_thread)
    out = run_child(script, env_extra={"OMP_NUM_THREADS": "8"})
    assert out.returncode == 0, out.stderr
    same_or_memory_error, memory_error = out.stdout.split()
    assert same_or_memory_error == "True", out.stdout


def test_a_child_made_by_fork_runs_parallel_calls_and_answers_ctrl_c():
    # The parent's workers do not exist in the child: the child starts its own and gets the
    # parent's results, and its main thread (the one that forked) answers Ctrl-C.
    script = (
        textwrap.dedent("""
        import os, signal, threading, warnings
        import _zuvra_native as zn
        signal.signal(signal.SIGINT, signal.default_int_handler)
        warnings.simplefilter("ignore", DeprecationWarning)  # fork with worker threads running
        J2000 = 2451545.0
    """)
        + textwrap.dedent(STARS)
        + textwrap.dedent("""
        sources = [[0.7 * k for k in range(40)]] * 64
        batch = lambda: zn.harmogram_trace_batch(sources, [], True, False, False, False, 0.0,
                                                 [1, 2], [(1, 1.0, 0.0), (2, 1.0, 0.0)])
        expected = batch()
        pid = os.fork()
        if pid == 0:
            same = batch() == expected
            threading.Timer(0.3, lambda: signal.raise_signal(signal.SIGINT)).start()
            try:
                zn.find_conjunctions(a, b, o, J2000, J2000 + 1e9, 1.0)
                interrupted = False
            except KeyboardInterrupt:
                interrupted = True
            os._exit(0 if same and interrupted else 1)
        _, status = os.waitpid(pid, 0)
        print(os.waitstatus_to_exitcode(status))
    """)
    )
    out = run_child(script)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "0"
