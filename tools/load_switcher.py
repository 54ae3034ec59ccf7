#!/usr/bin/env python3
"""A load that comes and goes, to run tests beside: busy processes switched on and off together.

    tools/load_switcher.py SECONDS [--processes N]

Starts N (default 8) processes that spin on the CPU and, for SECONDS, stops and resumes them all
together (SIGSTOP, SIGCONT) after random spans of 0.4 to 1.5 s, on and off in turn; then ends them
and exits. Each process also ends by itself once its parent is gone, so that a killed switcher
leaves nothing spinning. Prints one line per switch ("on" or "off", seconds since the start).
"""

import argparse
import os
import random
import signal
import sys
import time

SPAN_S = (0.4, 1.5)


def spin(parent):
    while os.getppid() == parent:
        for _ in range(100_000):
            pass
    os._exit(0)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("seconds", type=float, help="how long the load runs")
    parser.add_argument("--processes", type=int, default=8, help="busy processes (default 8)")
    args = parser.parse_args()

    parent = os.getpid()
    children = []
    for _ in range(args.processes):
        pid = os.fork()
        if pid == 0:
            spin(parent)
        children.append(pid)

    def end(*_):
        for pid in children:
            os.kill(pid, signal.SIGKILL)
        for pid in children:
            os.waitpid(pid, 0)
        sys.exit(0)

    signal.signal(signal.SIGTERM, end)
    signal.signal(signal.SIGINT, end)
    start = time.monotonic()
    on = True
    while (now := time.monotonic() - start) < args.seconds:
        print("on" if on else "off", f"{now:.2f}", flush=True)
        time.sleep(min(random.uniform(*SPAN_S), max(args.seconds - now, 0.0)))
        on = not on
        for pid in children:
            os.kill(pid, signal.SIGCONT if on else signal.SIGSTOP)
    end()  # SIGKILL ends a stopped process too


if __name__ == "__main__":
    main()
