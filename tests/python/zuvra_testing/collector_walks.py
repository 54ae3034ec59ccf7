"""A call of the module walked through while it builds its result, as a memory profiler would walk
the process: on a timer of the process's CPU time (so that it fires as often on a busy machine as
on an idle one) a signal handler walks every object that the cyclic collector tracks, in every
generation (gc.get_objects()), and on every other run starts a collection whose gc.callbacks walk
them too. The walks are guarded against running inside one another (the handler can fire inside a
walk, and a walk can start a collection). A builder runs the handlers at its signal checks, so
the walks see what Python code can see of a result while it is made.

A walk looks at the lists, tuples and dicts made since the call began, each once: a list or tuple
with an empty slot (fewer referents, counted by gc.get_referents without touching the slots, than
items) is a half-made result that Python code could crash on; and once the call has returned, any
of its result's containers found during the call with another length than it has now (a list
appended to while reachable) was reachable before it was whole. The walks keep what they found
alive until they are dropped, so that no other object takes its id meanwhile.

Run in a child process per case (test_converters.py), where the walks cover a few tens of thousands
of objects instead of a test session's.
"""

import gc
import signal
import sys
import time
import types

KINDS = (list, tuple, dict)
SIGNAL_PERIOD_S = 2e-3
WALKS = 10  # of each walker in one call, at most
# Blocks the call has allocated once it builds its result: before, only the few of the handler.
BUILDING_BLOCKS = 256


def walkers_own(o):
    """The arguments of a signal handler's call, or a collection's information for its callbacks:
    made for the walkers, not by the call."""
    if type(o) is tuple:
        return len(o) == 2 and type(o[1]) is types.FrameType
    return type(o) is dict and o.keys() == {"generation", "collected", "uncollectable"}


class Walks:
    def __init__(self, interrupt_after=None):
        self.found = []  # what the walks found, kept alive so that the ids below stay its own
        self.lengths = {}  # id -> length when first found
        self.half_made = []
        self.walks = {"handler": 0, "collector": 0}  # walks run, by who ran them
        # Each walker's next walk once the call has run, after its last walk ended (process time
        # then), for as long as that walk took: the walks spread over the building and take half
        # of it at most.
        self.rested = {"handler": 0.0, "collector": 0.0}
        self.rest = {"handler": SIGNAL_PERIOD_S, "collector": SIGNAL_PERIOD_S}
        self.runs = 0  # of the handler in the call: alternately a walk and a collection
        self.in_handler = False
        self.walking = False
        self.base = sys.getallocatedblocks()  # set again as the call starts
        # With a number: once the handler has walked that many times, its next run due to walk
        # raises KeyboardInterrupt instead, in the call as it builds its result.
        self.interrupt_after = interrupt_after
        # Every object alive now (these containers included), held so that their ids stay theirs.
        self.old = gc.get_objects()
        self.old_ids = set(map(id, self.old)) | {id(self.old)}

    def due(self, source):
        """Whether `source` walks now: the call has begun its result (before, there is nothing to
        find), and the walker has rested and has walks left."""
        return (
            sys.getallocatedblocks() - self.base >= BUILDING_BLOCKS
            and time.process_time() - self.rested[source] >= self.rest[source]
            and self.walks[source] < WALKS
        )

    def walk(self, source):
        if self.walking or not self.due(source):
            return
        self.walking = True
        started = time.process_time()
        try:
            objects = gc.get_objects()
            for o in objects:
                if type(o) not in KINDS or id(o) in self.old_ids or id(o) in self.lengths:
                    continue
                if type(o) is not dict:
                    empty = len(o) - len(gc.get_referents(o))
                    if empty:
                        self.half_made.append(f"{type(o).__name__} of {len(o)}, {empty} empty")
                        continue  # not to be touched
                if walkers_own(o):
                    self.old.append(o)
                    self.old_ids.add(id(o))
                    continue
                self.lengths[id(o)] = len(o)
                self.found.append(o)
            del objects
            self.walks[source] += 1
        finally:
            self.walking = False
            self.rested[source] = time.process_time()
            self.rest[source] = max(SIGNAL_PERIOD_S, self.rested[source] - started)

    def on_signal(self, signum, frame):
        # Not run inside itself, nor inside a walk or a collection's callback (where an exception
        # raised would be lost).
        if self.in_handler or self.walking or frame.f_code in WALKERS_CODE:
            return
        self.in_handler = True
        try:
            self.runs += 1
            if self.interrupt_after == self.walks["handler"] and self.due("handler"):
                self.interrupt_after = None
                raise KeyboardInterrupt
            if self.runs % 2:
                self.walk("handler")
            elif self.due("collector"):
                gc.collect(1)  # the young generation and an increment of the old (a full one
                # is slow); its callbacks walk
        finally:
            self.in_handler = False

    def on_collection(self, phase, info):
        self.walk("collector")

    def early(self, result):
        """The containers of `result` that a walk found with another length than they have now;
        and how many of them the walks found at all."""
        early, seen = [], 0
        stack = [result]
        while stack:
            o = stack.pop()
            if type(o) not in KINDS:
                continue
            if id(o) in self.lengths:
                seen += 1
                if self.lengths[id(o)] != len(o):
                    early.append(f"{type(o).__name__} of {len(o)} found at {self.lengths[id(o)]}")
            stack.extend(o.values() if type(o) is dict else o)
        return early, seen


WALKERS_CODE = {f.__code__ for f in (Walks.due, Walks.walk, Walks.on_collection, walkers_own)}


def walked(call, walks):
    """call() with `walks` attacking it; the exception of an interrupted call propagates."""
    gc.callbacks.append(walks.on_collection)
    previous = signal.signal(signal.SIGPROF, walks.on_signal)
    signal.setitimer(signal.ITIMER_PROF, SIGNAL_PERIOD_S, SIGNAL_PERIOD_S)
    walks.base = sys.getallocatedblocks()
    try:
        return call()
    finally:
        signal.setitimer(signal.ITIMER_PROF, 0)
        signal.signal(signal.SIGPROF, previous)
        gc.callbacks.remove(walks.on_collection)
