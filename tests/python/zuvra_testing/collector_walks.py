"""A call of the module walked through while it builds its result, as a memory profiler would walk
the process: a signal handler walks every object that the cyclic collector tracks, in every
generation (gc.get_objects()), and on every other run starts a collection whose gc.callbacks walk
them too. The signal is marked pending as the call starts, and each run of the handler marks it
pending again (native_steps.MARK), so that the handler runs at every signal check of the call, on a
machine of any speed; the walks fall due by what the call has allocated, at growing intervals, so
that they spread over the building of a result of any length. The walks are guarded against running
inside one another (a walk can start a collection). A builder runs the handlers at its signal
checks, so the walks see what Python code can see of a result while it is made.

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
import types

from zuvra_testing.native_steps import MARK, is_native, kept_in, run_natively, signal_marked

KINDS = (list, tuple, dict)
WALKS = 10  # of each walker in one call, at most
# Blocks the call has allocated once it builds its result: before, only the few of the handler.
BUILDING_BLOCKS = 256
# A walker's next walk once the call has allocated this many times the blocks of its last one.
SPREAD = 1.5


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
        # The blocks the call had allocated at each walker's last walk.
        self.walked_at = {"handler": 0, "collector": 0}
        self.runs = 0  # of the handler in the call: alternately a walk and a collection
        self.calling = {"calling": True}  # emptied from C as the call returns
        self.in_handler = False
        self.walking = False
        self.base = sys.getallocatedblocks()  # set again as the call starts
        # With a number: once the handler has walked that many times, its next run due to walk
        # raises KeyboardInterrupt instead, in the call as it builds its result.
        self.interrupt_after = interrupt_after
        # Every object alive now (these containers included), held so that their ids stay theirs.
        self.old = gc.get_objects()
        self.old_ids = set(map(id, self.old)) | {id(self.old)}

    def built(self):
        return sys.getallocatedblocks() - self.base

    def due(self, source):
        """Whether `source` walks now: the call has begun its result (before, there is nothing to
        find) and has made more of it since the walker's last walk, which has walks left."""
        return (
            self.built() >= max(BUILDING_BLOCKS, SPREAD * self.walked_at[source])
            and self.walks[source] < WALKS
        )

    def walk(self, source):
        if self.walking or not self.due(source):
            return
        self.walking = True
        self.walked_at[source] = self.built()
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

    def on_signal(self, signum, frame):
        # Once the call has returned, nothing more: its result is whole. Not run inside itself,
        # nor inside a walk or a collection's callback (where an exception raised would be lost):
        # the run outside marks the signal again.
        if not self.calling or self.in_handler or self.walking or frame.f_code in WALKERS_CODE:
            return None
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
        return MARK + signum  # the handler's last operation: it runs again at the next check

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
    """call() (native_steps.is_native) with `walks` attacking it from its first signal check to its
    last; the exception of an interrupted call propagates. The call is made from C, between the
    step that marks the signal and the one that empties walks.calling, so that no bytecode runs
    between them and the handler's run that follows the call's return does nothing."""
    assert is_native(call), call
    gc.callbacks.append(walks.on_collection)
    previous = signal.signal(signal.SIGPROF, walks.on_signal)
    result = []
    walks.base = sys.getallocatedblocks()
    try:
        run_natively([signal_marked(signal.SIGPROF), kept_in(result, call), walks.calling.clear])
        return result[0]
    finally:
        walks.calling.clear()
        signal.signal(signal.SIGPROF, previous)
        gc.callbacks.remove(walks.on_collection)
