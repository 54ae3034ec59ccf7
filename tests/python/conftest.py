import importlib.util
import math
import os
import subprocess
import sys
import textwrap
import threading

import pytest

import _zuvra_native


# Under AddressSanitizer (its runtime preloaded into Python) a failed operator new ends the process
# instead of throwing std::bad_alloc, and the shadow memory it reserves defeats address-space caps:
# the tests of allocation failure run in the plain build only.
needs_plain_allocator = pytest.mark.skipif(
    "libasan" in os.environ.get("LD_PRELOAD", ""),
    reason="AddressSanitizer aborts on a failed allocation instead of raising MemoryError")


@pytest.fixture(scope="session")
def zn():
    return _zuvra_native


def optional_module(name):
    """The module if it is installed, else a skip with the reason."""
    if importlib.util.find_spec(name) is None:
        pytest.skip(f"{name} is not installed in this environment")
    return importlib.import_module(name)


def isclose_rel(a, b, rel):
    return math.isclose(a, b, rel_tol=rel, abs_tol=0.0)


def other_thread_runs_during(call, attempts=10):
    """True when a second Python thread gets to run while `call` is in native code: with a long
    switch interval the calling thread never hands the lock over by itself, so the other thread
    can only run while an entry has released it. A short release can pass before the waiting
    thread is scheduled on a busy machine, so the call is tried up to `attempts` times; a call
    that keeps the lock can never let the other thread in, whatever the number of attempts."""
    for _ in range(attempts):
        if _other_thread_ran_once(call):
            return True
    return False


def _other_thread_ran_once(call):
    ran = []
    ready, go = threading.Event(), threading.Event()

    def other():
        ready.set()
        go.wait()
        ran.append(True)

    interval = sys.getswitchinterval()
    sys.setswitchinterval(30.0)
    try:
        thread = threading.Thread(target=other)
        thread.start()
        ready.wait()
        go.set()
        call()
        during = bool(ran)
        thread.join()
    finally:
        sys.setswitchinterval(interval)
    return during


def run_in_fresh_interpreter(script):
    """The standard output of `script` (dedented) run by a new Python process, where nothing has
    been loaded or registered yet."""
    out = subprocess.run([sys.executable, "-c", textwrap.dedent(script)], capture_output=True,
                         text=True, check=True, timeout=120)
    return out.stdout
