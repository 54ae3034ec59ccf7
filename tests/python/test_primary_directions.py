"""Primary directions: the geometry of the under-pole arcs, the Placidian rule, the pair and matrix
entries, the reading of speculum points, the parallel matrices' error order and bits, and their
memory: under an address-space cap, and after cancelled calls."""

import math
import os
import pickle
import subprocess
import sys
import textwrap
import types

import pytest

from zuvra_testing.harness import needs_plain_allocator, run_child

LAT = 50.0


def unit(v):
    n = math.sqrt(sum(x * x for x in v))
    return [x / n for x in v]


def cross(a, b):
    return [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]]


def dot(a, b):
    return sum(x * y for x, y in zip(a, b))


def local(ha, dec):
    """Unit vector in the hour-angle frame: x to the meridian on the equator, y to the east point,
    z to the north pole; hour angles positive west."""
    h, d = math.radians(ha), math.radians(dec)
    return [math.cos(d) * math.cos(h), -math.cos(d) * math.sin(h), math.sin(d)]


def north_point(lat):
    p = math.radians(lat)
    return [-math.sin(p), 0.0, math.cos(p)]


# Significators (ra, dec, ha) east and west, above and below the horizon, and promissors (ra, dec).
SIGNIFICATORS = [
    (40.0, 10.0, -35.0),
    (200.0, -15.0, -120.0),
    (100.0, 20.0, 60.0),
    (310.0, -5.0, 150.0),
    (15.0, 25.0, -170.0),
]
PROMISSORS = [(70.0, -12.0), (180.0, 18.0), (330.0, 5.0), (95.0, 22.0)]


@pytest.mark.parametrize("sig", SIGNIFICATORS)
def test_regiomontanus_direction_brings_the_promissor_onto_the_significators_circle(zn, sig):
    ra_s, dec_s, ha_s = sig
    eastern = ha_s < 0
    s = local(ha_s, dec_s)
    n = unit(cross(north_point(LAT), s))  # the circle through the north and south points and S
    pole = zn.regiomontanus_pole_height(dec_s, ha_s, LAT)
    assert abs(pole) == pytest.approx(math.degrees(math.asin(abs(n[2]))), abs=1e-9)
    side = cross(n, north_point(LAT))  # points to S's half of the circle
    for ra_p, dec_p in PROMISSORS:
        arc = zn.regiomontanus_under_pole_arc(ra_s, dec_s, ha_s, eastern, ra_p, dec_p, LAT)
        assert arc == zn.under_pole_arc_native(ra_s, dec_s, eastern, ra_p, dec_p, pole)
        q = local(ha_s + (ra_s - ra_p) + arc, dec_p)  # the promissor after the sky has turned
        assert abs(dot(n, q)) < 1e-9
        assert dot(q, side) > 0.0


@pytest.mark.parametrize("sig", SIGNIFICATORS)
def test_topocentric_arc_is_the_closed_form(zn, sig):
    ra_s, dec_s, ha_s = sig
    dsa, nsa, upper, eastern = 105.0, 75.0, abs(ha_s) < 105.0, ha_s < 0
    d = abs(ha_s) if upper else 180.0 - abs(ha_s)
    pole = math.atan(math.tan(math.radians(LAT)) * d / (dsa if upper else nsa))
    assert zn.topocentric_pole_height(ha_s, dsa, nsa, upper, LAT) == pytest.approx(
        math.degrees(pole), abs=1e-12
    )
    sign = -1.0 if eastern else 1.0

    def w(ra, dec):
        return ra + sign * math.degrees(math.asin(math.tan(math.radians(dec)) * math.tan(pole)))

    for ra_p, dec_p in PROMISSORS:
        arc = zn.topocentric_under_pole_arc(
            ra_s, dec_s, ha_s, dsa, nsa, upper, eastern, ra_p, dec_p, LAT
        )
        expected = (w(ra_p, dec_p) - w(ra_s, dec_s)) % 360.0
        assert min(abs(arc - expected), 360.0 - abs(arc - expected)) < 1e-9


def placidian_fraction(ha, dsa, nsa):
    """The fraction of the semi-arcs at hour angle ha (the inverse of the required hour angle)."""
    h = (ha + 180.0) % 360.0 - 180.0
    if abs(h) <= dsa:
        return h / dsa
    return 1.0 + (h - dsa) / nsa if h > 0 else -1.0 - (-h - dsa) / nsa


@pytest.mark.parametrize("sig_f", [-1.7, -1.0, -0.4, 0.0, 0.3, 1.0, 1.45])
def test_placidian_arc_brings_the_promissor_to_the_significators_fraction(zn, sig_f):
    for prom_ha, dsa, nsa in [(-80.0, 110.0, 70.0), (30.0, 95.0, 85.0), (170.0, 60.0, 120.0)]:
        arc = zn.placidian_mundane_arc(sig_f, prom_ha, dsa, nsa)
        assert 0.0 <= arc < 360.0
        assert placidian_fraction(prom_ha + arc, dsa, nsa) == pytest.approx(sig_f, abs=1e-12)


def test_placidian_rules(zn):
    assert [zn.placidian_required_ha(f, 100.0, 80.0) for f in (1, -1, 0, 1.5, -1.5)] == [
        100.0,
        -100.0,
        0.0,
        140.0,
        -140.0,
    ]
    assert zn.placidian_mundane_arc(0.5, 40.0, 100.0, 80.0) == 10.0
    assert zn.placidian_mundane_arc(0.5, 60.0, 100.0, 80.0) == 350.0
    assert math.isnan(zn.placidian_mundane_arc(math.nan, 10.0, 100.0, 80.0))
    sig = zn.NativeSpeculumPoint(ha=0.0, f=0.0, dsa=100.0, nsa=80.0)
    prom = zn.NativeSpeculumPoint(ha=0.0, f=0.0, dsa=100.0, nsa=80.0)
    assert zn.compute_placidian_pair_arcs(sig, prom, "N") == (0.0, 0.0)
    sig.f, prom.ha = 0.5, -40.0  # direct 90
    assert zn.compute_placidian_pair_arcs(sig, prom, "N") == (90.0, 270.0)
    exchanged = zn.compute_placidian_pair_arcs(sig, prom, "T")
    for mode in ("x", "t", ""):
        assert zn.compute_placidian_pair_arcs(sig, prom, mode) == exchanged
    assert zn.compute_placidian_pair_arcs(sig, prom) == exchanged
    assert zn.compute_placidian_pair_arcs(sig, prom, "nope")[1] == 270.0


def test_pole_and_oblique_ascension_edges(zn):
    assert zn.campanus_regio_sin_zenith_distance(0.0, 0.0, 0.0) == 0.0
    assert zn.campanus_regio_sin_zenith_distance(0.0, 90.0, 45.0) == pytest.approx(1.0, abs=1e-15)
    assert zn.campanus_regio_sin_zenith_distance(90.0, 10.0, 0.0) == 1.0
    assert zn.under_pole_w(370.0, 0.0, 33.0, True) == pytest.approx(10.0, abs=1e-12)
    # tan dec tan pole = 1 + 5e-13 is rounding: clamped to 1, the ascensional difference 90.
    dec = math.degrees(math.atan(1.0000000000005))
    assert zn.under_pole_w(100.0, dec, 45.0, True) == pytest.approx(10.0, abs=1e-6)
    assert zn.under_pole_w(100.0, dec, 45.0, False) == pytest.approx(190.0, abs=1e-6)
    assert zn.under_pole_arc_native(12.0, 7.0, True, 12.0, 7.0, 40.0) == 0.0
    # The promissor's side never matters: it is taken on the significator's.
    p = zn.NativeSpeculumPoint(ra=10.0, dec=5.0, ha=-20.0, is_eastern=True)
    q1 = zn.NativeSpeculumPoint(ra=50.0, dec=15.0, ha=-60.0, is_eastern=True)
    q2 = zn.NativeSpeculumPoint(ra=50.0, dec=15.0, ha=-60.0, is_eastern=False)
    assert (
        zn.compute_under_pole_pair_arcs(p, q1, LAT, "R")[0]
        == zn.compute_under_pole_pair_arcs(p, q2, LAT, "R")[0]
    )
    assert math.isnan(zn.topocentric_pole_height(10.0, math.nan, 80.0, True, 40.0))


# ---------------------------------------------------------------------------------------------
# Speculum points and the pair and matrix entries


def test_speculum_point_record(zn):
    p = zn.NativeSpeculumPoint()
    assert (p.name, p.lon, p.lat, p.ra, p.dec, p.ha, p.dsa, p.nsa, p.upper, p.f, p.is_eastern) == (
        "",
        0.0,
        0.0,
        0.0,
        0.0,
        0.0,
        0.0,
        0.0,
        True,
        0.0,
        False,
    )
    p = zn.NativeSpeculumPoint("Mars", 1, 2, 3, 4, 5, 6, 7, False, 0.5, True)
    p.name, p.ra = "Venus", 33.0
    assert (p.name, p.ra, p.upper, p.is_eastern) == ("Venus", 33.0, False, True)
    # Bytes are kept as given; read back, those that are not UTF-8 show as U+FFFD.
    p.name = b"Mars \xff"
    assert p.name == "Mars \ufffd"
    assert zn.NativeSpeculumPoint(name=b"\xc3").name == "\ufffd"
    assert zn.NativeSpeculumPoint(name="Vénus ♀").name == "Vénus ♀"
    assert zn.NativeSpeculumPoint(name="a\x00b").name == "a\x00b"
    with pytest.raises(TypeError, match="cannot pickle"):
        pickle.dumps(p)


def test_points_are_read_by_attribute(zn):
    def arcs(sig, prom):
        return zn.compute_placidian_pair_arcs(sig, prom, "T")

    plain = types.SimpleNamespace(ra=10.0, dec=5.0, ha=-30.0)
    native = zn.NativeSpeculumPoint(ra=10.0, dec=5.0, ha=-30.0, upper=True, is_eastern=True)
    other = zn.NativeSpeculumPoint(ra=60.0, dec=-5.0, ha=20.0, dsa=100.0, nsa=80.0, f=0.3)
    assert arcs(plain, other) == arcs(native, other)
    # is_eastern None is false, upper None is true; None elsewhere counts as absent.
    sparse = types.SimpleNamespace(
        ra=10.0,
        dec=5.0,
        ha=-30.0,
        is_eastern=None,
        upper=None,
        dsa=None,
        nsa=None,
        f=None,
        name=b"\xff",
    )
    explicit = zn.NativeSpeculumPoint(ra=10.0, dec=5.0, ha=-30.0, is_eastern=False)
    for method in "RT":
        tweak = types.SimpleNamespace(ra=60.0, dec=-5.0, ha=20.0, dsa=100.0, nsa=80.0)
        try:
            expected = zn.compute_under_pole_pair_arcs(explicit, tweak, LAT, method)
        except ValueError as e:
            with pytest.raises(ValueError, match=str(e)):
                zn.compute_under_pole_pair_arcs(sparse, tweak, LAT, method)
        else:
            assert zn.compute_under_pole_pair_arcs(sparse, tweak, LAT, method) == expected

    class Sub(zn.NativeSpeculumPoint):
        extra = "ignored"

    assert arcs(Sub(ra=10.0, dec=5.0, ha=-30.0, is_eastern=True), other) == arcs(native, other)
    with pytest.raises(AttributeError):
        arcs(types.SimpleNamespace(ra=1.0, dec=2.0), other)
    with pytest.raises(RuntimeError):
        arcs(types.SimpleNamespace(ra=None, dec=2.0, ha=1.0), other)
    with pytest.raises(RuntimeError):
        arcs(types.SimpleNamespace(ra=1.0, dec=2.0, ha=1.0, name=None), other)
    # The empty method is refused before the points are read.
    with pytest.raises(ValueError, match="^Primary direction method code cannot be empty$"):
        zn.compute_under_pole_pair_arcs(object(), object(), LAT, "")
    # A point's conversion error comes before the unknown code.
    with pytest.raises(AttributeError):
        zn.compute_under_pole_pair_arcs(object(), other, LAT, "X")


def points(zn, n, lat=LAT):
    out = []
    for k in range(n):
        ha = -170.0 + 29.0 * k
        out.append(
            zn.NativeSpeculumPoint(
                name=f"p{k}",
                ra=(37.0 * k) % 360.0,
                dec=-20.0 + 3.5 * k,
                ha=ha,
                dsa=95.0 + k,
                nsa=85.0 - k,
                upper=abs(ha) < 95.0 + k,
                f=-1.2 + 0.21 * k,
                is_eastern=ha < 0,
            )
        )
    return out


def hexed(matrix):
    return [[(a.hex(), b.hex()) for a, b in row] for row in matrix]


@pytest.mark.parametrize("method", ["R", "T"])
def test_under_pole_matrix_cells_are_the_pairs_bit_for_bit(zn, method):
    pts = points(zn, 12)
    matrix = zn.compute_under_pole_arcs_matrix(pts, LAT, method)
    for i in range(12):
        assert matrix[i][i] == (0.0, 0.0)
        for j in range(12):
            if i != j:
                assert matrix[i][j] == zn.compute_under_pole_pair_arcs(pts[i], pts[j], LAT, method)
                assert matrix[i][j][1] == matrix[j][i][0]
    if method == "R":
        for alias in ("C", "M", "Rest"):
            assert hexed(zn.compute_under_pole_arcs_matrix(tuple(pts), LAT, alias)) == hexed(matrix)
    # The first four points alone (run on one thread) give the same bits.
    small = zn.compute_under_pole_arcs_matrix(pts[:4], LAT, method)
    assert hexed(small) == [row[:4] for row in hexed(matrix)[:4]]


def test_placidian_matrix(zn):
    pts = points(zn, 7)
    t = zn.compute_placidian_arcs_matrix(pts)
    assert (
        t == zn.compute_placidian_arcs_matrix(pts, "T") == zn.compute_placidian_arcs_matrix(pts, "")
    )
    n = zn.compute_placidian_arcs_matrix(pts, "N")
    for i in range(7):
        for j in range(7):
            if i != j:
                assert t[i][j] == zn.compute_placidian_pair_arcs(pts[i], pts[j], "T")
                assert t[i][j][1] == t[j][i][0]
                assert n[i][j][1] == (360.0 - n[i][j][0]) % 360.0


def test_matrix_sizes_and_codes(zn):
    assert zn.compute_under_pole_arcs_matrix([], LAT, "X") == []
    assert zn.compute_under_pole_arcs_matrix(points(zn, 1), LAT, "X") == [[(0.0, 0.0)]]
    assert zn.compute_placidian_arcs_matrix([]) == []
    for code in ("c", "X"):
        with pytest.raises(ValueError, match=f"^Unknown under-pole method code: {code}$"):
            zn.compute_under_pole_arcs_matrix(points(zn, 2), LAT, code)
    with pytest.raises(ValueError, match="^Primary direction method code cannot be empty$"):
        zn.compute_under_pole_arcs_matrix([object()], LAT, "")  # before any point is read
    with pytest.raises(AttributeError):
        zn.compute_under_pole_arcs_matrix([object()], LAT, "R")
    with pytest.raises(TypeError):
        zn.compute_under_pole_arcs_matrix(42, LAT, "R")
    # No allocation is sized from len() alone: a long sequence fails at its first item.
    with pytest.raises(AttributeError):
        zn.compute_under_pole_arcs_matrix(range(2**62), LAT, "R")
    with pytest.raises(AttributeError):
        zn.compute_placidian_arcs_matrix(range(2**40))


# ---------------------------------------------------------------------------------------------
# Parallel rows: the first failing cell's error and the same bits for any thread count


def failing_points(zn, with_singular_point):
    """Twelve points near the meridian (small poles) with two exceptions: point 6 at declination
    70 and point 9 far east (pole near the latitude), so that cells (6, 9) and (9, 6) have no
    oblique ascension; with `with_singular_point`, point 11 lies on the horizon's north-south
    axis, whose circle is singular, and every row fails there first or later."""
    pts = [
        zn.NativeSpeculumPoint(
            ra=20.0 * k, dec=-10.0 + 2.0 * k, ha=-3.0 + 0.5 * k, is_eastern=k % 2 == 0
        )
        for k in range(12)
    ]
    pts[6] = zn.NativeSpeculumPoint(ra=120.0, dec=70.0, ha=1.0, is_eastern=False)
    pts[9] = zn.NativeSpeculumPoint(ra=180.0, dec=0.0, ha=-90.0, is_eastern=True)
    if with_singular_point:
        pts[11] = zn.NativeSpeculumPoint(ra=200.0, dec=-40.0, ha=0.0)  # the south point
    return pts


def first_pair_error(zn, pts, lat, method):
    for i, sig in enumerate(pts):
        for j, prom in enumerate(pts):
            if i != j:
                try:
                    zn.compute_under_pole_pair_arcs(sig, prom, lat, method)
                except ValueError as e:
                    return (i, j), str(e)
    return None, None


@pytest.mark.parametrize("with_singular_point, cell", [(True, (0, 11)), (False, (6, 9))])
def test_matrix_raises_the_first_failing_cells_error(zn, with_singular_point, cell):
    pts = failing_points(zn, with_singular_point)
    where, message = first_pair_error(zn, pts, LAT, "R")
    assert where == cell
    for _ in range(20):
        with pytest.raises(ValueError) as raised:
            zn.compute_under_pole_arcs_matrix(pts, LAT, "R")
        assert str(raised.value) == message


def test_one_thread_gives_the_same_bits_and_errors(zn):
    script = textwrap.dedent("""
        import _zuvra_native as zn
        from test_primary_directions import points, failing_points, hexed
        print(hexed(zn.compute_under_pole_arcs_matrix(points(zn, 12), 50.0, "R")))
        print(hexed(zn.compute_placidian_arcs_matrix(points(zn, 12), "T")))
        for flag in (True, False):
            try:
                zn.compute_under_pole_arcs_matrix(failing_points(zn, flag), 50.0, "R")
            except ValueError as e:
                print(e)
    """)
    env = dict(os.environ, OMP_NUM_THREADS="1")
    here = os.path.dirname(os.path.abspath(__file__))
    env["PYTHONPATH"] = os.pathsep.join([here, env.get("PYTHONPATH", "")])
    out = subprocess.run(
        [sys.executable, "-c", script], capture_output=True, text=True, timeout=120, env=env
    )
    assert out.returncode == 0, out.stderr
    out = out.stdout.splitlines()
    assert out[0] == str(hexed(zn.compute_under_pole_arcs_matrix(points(zn, 12), LAT, "R")))
    assert out[1] == str(hexed(zn.compute_placidian_arcs_matrix(points(zn, 12), "T")))
    assert out[2:] == [
        first_pair_error(zn, failing_points(zn, flag), LAT, "R")[1] for flag in (True, False)
    ]


# ---------------------------------------------------------------------------------------------
# Memory: the parallel matrices under an address-space cap, and cancelled matrices


# The matrices of N points and a digest of every bit of a result, in a child process.
MATRICES = """
import hashlib, struct, sys
import _zuvra_native as zn
N = {n}
points = [zn.NativeSpeculumPoint(ra=(37.0 * k) % 360.0, dec=-20.0 + 40.0 * k / N,
                                 ha=-170.0 + 340.0 * k / N, dsa=95.0, nsa=85.0, f=0.1,
                                 upper=True, is_eastern=k % 2 == 0) for k in range(N)]
matrix = {{"placidian": lambda: zn.compute_placidian_arcs_matrix(points),
          "under-pole": lambda: zn.compute_under_pole_arcs_matrix(points, 48.0, "T")}}[sys.argv[1]]
def digest(rows):
    h = hashlib.sha256()
    for row in rows:
        h.update(struct.pack(f"{{2 * len(row)}}d", *(x for cell in row for x in cell)))
    return h.hexdigest()
"""

# The first call runs under a cap a little above the process's use, from the main thread or from
# a thread started before the cap; the digest is taken once the cap is lifted.
CAPPED = (
    MATRICES
    + """
import resource, threading
def vm_bytes():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmSize:"):
                return int(line.split()[1]) * 1024
outcome = []
go = threading.Event()
def call():
    try:
        outcome.append(matrix())
    except MemoryError:
        outcome.append(None)
def other():
    go.wait()
    call()
thread = threading.Thread(target=other)
thread.start()
cap = int(sys.argv[2]) * 2**20
if cap:
    resource.setrlimit(resource.RLIMIT_AS, (vm_bytes() + cap, resource.RLIM_INFINITY))
if sys.argv[3] == "other":
    go.set()
    thread.join()
else:
    call()
resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
go.set()
thread.join()
print("MemoryError" if outcome[0] is None else digest(outcome[0]))
"""
)


def matrix_child(script, args, threads):
    out = run_child(script, *args, env_extra={"OMP_NUM_THREADS": str(threads)}, timeout=300)
    assert out.returncode == 0, out.stderr
    return out.stdout.split()


@needs_plain_allocator
@pytest.mark.parametrize("from_thread", ["main", "other"])
@pytest.mark.parametrize("cap_mb", [16, 64])
@pytest.mark.parametrize("kind", ["placidian", "under-pole"])
def test_a_capped_parallel_matrix_is_the_serial_one(kind, cap_mb, from_thread):
    # The workers' stacks must leave the room the result needs: eight threads under a cap 16 MB
    # above the process's use return the matrix of one uncapped thread, bit for bit.
    script = CAPPED.format(n=300)
    serial = matrix_child(script, [kind, 0, "main"], threads=1)
    assert matrix_child(script, [kind, cap_mb, from_thread], threads=8) == serial


# Thirty calls, each ended 0.2 s in by a handler's KeyboardInterrupt, after one that starts the
# workers and fills the interpreter's free lists; the resident size after malloc_trim, in MB.
CANCELLED = (
    MATRICES
    + """
import ctypes, signal
libc = ctypes.CDLL("libc.so.6")
def resident_mb():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
def interrupt(signum, frame):
    raise KeyboardInterrupt
signal.signal(signal.SIGALRM, interrupt)
def cancelled():
    signal.setitimer(signal.ITIMER_REAL, 0.2)
    try:
        matrix()
    except KeyboardInterrupt:
        return 1
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
    return 0
cancelled()
libc.malloc_trim(0)
start = resident_mb()
count = sum(cancelled() for _ in range(30))
libc.malloc_trim(0)
print(count, start, resident_mb())
"""
)


@pytest.mark.skipif(
    "libasan" in os.environ.get("LD_PRELOAD", ""),
    reason="AddressSanitizer's quarantine keeps freed memory resident",
)
@pytest.mark.parametrize("kind", ["placidian", "under-pole"])
def test_cancelled_matrices_give_back_their_memory(kind):
    count, start, end = matrix_child(CANCELLED.format(n=4000), [kind], threads=8)
    print(f"{kind}: resident {start} MB before 30 cancelled matrices, {end} MB after")
    assert int(count) == 30
    assert float(end) - float(start) < 4.0
