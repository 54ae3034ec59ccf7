"""The shared builder of batch results: rows of floats as ordinary lists, signs of zero kept,
nothing left behind when the interpreter runs out of memory part-way."""

import math

from zuvra_testing.harness import needs_plain_allocator, run_in_fresh_interpreter

J2000 = 2451545.0


def test_rows_keep_the_sign_of_zero(zn):
    # A one-component table: y, z and the velocity are +0.0, and negated they are -0.0.
    zero = zn.ChebyshevEvaluator(0.0, 86400.0, 1, 1, 1, [0.0])
    epochs = [J2000 + 0.25, J2000 + 0.75]
    for evaluator, sign in ((zero, 1.0), (zn.NegateEvaluator(zero), -1.0)):
        rows = evaluator.evaluate_batch(epochs)
        assert [type(r) for r in rows] == [list, list]
        for row in rows:
            assert row == [0.0] * 6
            assert [math.copysign(1.0, v) for v in row] == [sign] * 6
        rows[0].append("mutable")  # ordinary lists, each its own object
        assert len(rows[1]) == 6


@needs_plain_allocator
def test_memory_exhausted_while_building_leaves_no_result_behind():
    # In a child process with its address space capped just above what the native part needs, the
    # Python rows cannot all be made: the call raises MemoryError, the rows made so far are freed
    # (the count of live container objects is back where it was), the collector is as it was, and
    # the next call works.
    out = run_in_fresh_interpreter("""
        import gc, resource
        import _zuvra_native as zn

        def vm_bytes():
            with open("/proc/self/status") as f:
                for line in f:
                    if line.startswith("VmSize:"):
                        return int(line.split()[1]) * 1024

        evaluator = zn.ChebyshevEvaluator(0.0, 86400.0, 1, 6, 2, [1.5, 2.5] * 6)
        epochs = [2451545.0 + 0.5] * 2_000_000
        expected = evaluator.evaluate_batch(epochs[:2])
        for enabled in (True, False):
            (gc.enable if enabled else gc.disable)()
            gc.collect()
            before = len(gc.get_objects())
            cap = vm_bytes() + 200 * 2**20
            resource.setrlimit(resource.RLIMIT_AS, (cap, resource.RLIM_INFINITY))
            try:
                evaluator.evaluate_batch(epochs)
            except MemoryError:
                outcome = "MemoryError"
            else:
                outcome = "built"
            resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
            gc.collect()
            print(outcome, len(gc.get_objects()) - before < 1000, gc.isenabled() == enabled,
                  evaluator.evaluate_batch(epochs[:2]) == expected)
        gc.enable()
    """)
    assert out.split("\n")[:2] == ["MemoryError True True True"] * 2
