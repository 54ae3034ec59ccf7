"""Calls that no overload takes: a TypeError whose size does not grow with the arguments, which
shows each argument by its type (a number or a short str by its value) and calls no __repr__ of
a container or of a user's object; in the interpreter's words where the slip is in the number or
the names of the arguments. The interpreter is the oracle for those words: a function written in
Python with the same parameters refuses the same call with the same text."""

import json

import numpy as np
import pytest

import _zuvra_native as zn
from zuvra_testing.harness import run_child

BIG = 10**6


class CountedList(list):
    """A long list that counts the calls of its __repr__ (the library's refusal called it)."""

    reprs = 0

    def __repr__(self):
        CountedList.reprs += 1
        return "CountedList"


X = CountedList([1.0] * BIG)
V = zn.Vec3(1.0, 2.0, 3.0)


# Functions written in Python with the parameters of the module's entries, named as they are.
def normalize_longitude_bulk(lon_deg):
    pass


def julian_day(year, month, day, hour=0.0):
    pass


def dot_product_bulk(x, y, z, reference):
    pass


# Vec3's entries are registered without parameter names: the library takes their arguments by
# position alone.
class Vec3:
    def __init__(self, arg0, arg1, arg2, /):
        pass

    def norm(self, /):
        pass

    def x(self, arg0, /):  # the property's setter
        pass


class TtToTdbEvaluator:
    @staticmethod
    def convert(jd_tt):
        pass


class EventType:
    def __eq__(self, other, /):
        pass


# (the slip, the call of the module's entry, the same call of its twin written in Python)
INTERPRETED = [
    (
        "misspelled keyword, list-taking function",
        lambda: zn.normalize_longitude_bulk(lon_degs=X),
        lambda: normalize_longitude_bulk(lon_degs=X),
    ),
    (
        "unknown keyword",
        lambda: zn.julian_day(X, 1, 1, minute=X),
        lambda: julian_day(X, 1, 1, minute=X),
    ),
    ("missing argument", lambda: zn.julian_day(X, 1), lambda: julian_day(X, 1)),
    (
        "missing arguments",
        lambda: zn.dot_product_bulk(X, reference=V),
        lambda: dot_product_bulk(X, reference=V),
    ),
    (
        "extra argument",
        lambda: zn.dot_product_bulk(X, X, X, V, X),
        lambda: dot_product_bulk(X, X, X, V, X),
    ),
    (
        "extra argument with defaults",
        lambda: zn.julian_day(X, 1, 1, 0.0, X),
        lambda: julian_day(X, 1, 1, 0.0, X),
    ),
    (
        "value given twice",
        lambda: zn.julian_day(X, 1, 1, year=X),
        lambda: julian_day(X, 1, 1, year=X),
    ),
    ("method, extra argument", lambda: V.norm(X), lambda: Vec3.norm(V, X)),
    (
        "constructor, extra argument",
        lambda: zn.Vec3(X, 1.0, 2.0, 3.0),
        lambda: Vec3(X, 1.0, 2.0, 3.0),
    ),
    (
        "constructor, misspelled keyword",
        lambda: zn.Vec3(1.0, 2.0, arg3=X),
        lambda: Vec3(1.0, 2.0, arg3=X),
    ),
    ("property setter, keyword", lambda: zn.Vec3.x.fset(V, 1.0, w=X), lambda: Vec3.x(V, 1.0, w=X)),
    (
        "unnamed parameter by keyword",
        lambda: zn.Vec3.x.fset(V, arg0=X),
        lambda: Vec3.x(V, arg0=X),
    ),
    (
        "static method, misspelled keyword",
        lambda: zn.TtToTdbEvaluator.convert(jd_ttt=X),
        lambda: TtToTdbEvaluator.convert(jd_ttt=X),
    ),
    (
        "positional-only parameter by keyword",
        lambda: zn.EventType.__eq__(zn.EventType.STATION, other=X),
        lambda: EventType.__eq__(zn.EventType.STATION, other=X),
    ),
]


def refusal(call):
    with pytest.raises(TypeError) as raised:
        call()
    return str(raised.value)


@pytest.mark.parametrize(
    "call, twin", [c[1:] for c in INTERPRETED], ids=[c[0] for c in INTERPRETED]
)
def test_a_slip_in_the_arguments_is_refused_in_the_interpreters_words(call, twin):
    before = CountedList.reprs
    message = refusal(call)
    assert len(message) < 200  # the bound first: no diff of megabytes
    assert message == refusal(twin)
    assert CountedList.reprs == before


SIGNATURES_OF = {
    "dot_product_bulk": zn.dot_product_bulk,
    "Vec3.__init__": zn.Vec3.__init__,
    "Vec3.x": zn.Vec3.x.fset,
    "LolaPointCloud.__init__": zn.LolaPointCloud.__init__,
    "normalize_longitude_bulk": zn.normalize_longitude_bulk,
}

# (the slip, the call, the entry, the arguments as the refusal shows them)
SHOWN_BY_TYPE = [
    (
        "None for a class parameter",
        lambda: zn.dot_product_bulk(X, X, X, None),
        "dot_product_bulk",
        "<CountedList>, <CountedList>, <CountedList>, None",
    ),
    (
        "str for a class parameter",
        lambda: zn.dot_product_bulk(X, X, X, "Vec3"),
        "dot_product_bulk",
        "<CountedList>, <CountedList>, <CountedList>, 'Vec3'",
    ),
    (
        "an array and numbers",
        lambda: zn.dot_product_bulk(np.zeros(BIG), True, 2**70, 1.5),
        "dot_product_bulk",
        "<numpy.ndarray>, True, <int>, 1.5",
    ),
    ("constructor", lambda: zn.Vec3(X, -7, 2.5), "Vec3.__init__", "<CountedList>, -7, 2.5"),
    (
        "property setter",
        lambda: setattr(V, "x", X),
        "Vec3.x",
        "<_zuvra_native.Vec3>, <CountedList>",
    ),
    # The overloads fail in different ways: the library's refusal, arguments by type.
    (
        "overloads failing differently",
        lambda: zn.LolaPointCloud(X, X),
        "LolaPointCloud.__init__",
        "<CountedList>, <CountedList>",
    ),
    # A long str shown by the start of its repr, cut within 60 bytes at a character's start.
    (
        "long str by keyword",
        lambda: zn.normalize_longitude_bulk(lon_deg="é" * BIG),
        "normalize_longitude_bulk",
        "kwargs: lon_deg='" + "é" * 29 + "...",
    ),
]


@pytest.mark.parametrize(
    "call, entry, shown", [c[1:] for c in SHOWN_BY_TYPE], ids=[c[0] for c in SHOWN_BY_TYPE]
)
def test_a_value_that_fits_no_overload_is_shown_by_its_type(call, entry, shown):
    before = CountedList.reprs
    message = refusal(call)
    # The library's text for today's signatures (as its docstring lists them), then the arguments.
    signatures = SIGNATURES_OF[entry].__doc__
    assert len(message) < 300 + len(signatures)
    kind = "constructor" if entry.endswith("__init__") else "function"
    assert message.startswith(
        f"{entry}(): incompatible {kind} arguments. The following argument types are supported:\n"
        "    1. "
    )
    assert message.endswith("\n\nInvoked with: " + shown)
    assert CountedList.reprs == before


def test_the_signatures_are_the_librarys():
    message = refusal(lambda: zn.LolaPointCloud(X, X))
    assert message.split("\n")[1:3] == [
        "    1. _zuvra_native.LolaPointCloud(arg0: collections.abc.Sequence[typing.SupportsFloat"
        " | typing.SupportsIndex], arg1: collections.abc.Sequence[typing.SupportsFloat |"
        " typing.SupportsIndex], arg2: collections.abc.Sequence[typing.SupportsFloat |"
        " typing.SupportsIndex])",
        "    2. _zuvra_native.LolaPointCloud()",
    ]


# Ctrl-C while a refusal is made: in a child, which a KeyboardInterrupt raised after the call
# (where the library's refusal would leave it) ends with a traceback.
INTERRUPTS = [
    # An argument whose __repr__ raises KeyboardInterrupt: never called.
    ("repr raises", "zn.dot_product_bulk([1.0], [1.0], Interrupting(), None)", "TypeError"),
    # A signal made pending, with no bytecode run after it, by an argument's __float__
    # (_thread.interrupt_main, which runs no handler); the binding library's float caster
    # swallows the conversion's error, and the refusal runs the handler.
    ("signal pending, function", "zn.julian_day(2000, 1, 1, hour=Tripping())", "KeyboardInterrupt"),
    ("signal pending, constructor", "zn.Vec3(1.0, Tripping(), 'x')", "KeyboardInterrupt"),
]


@pytest.mark.parametrize(
    "statement, outcome", [c[1:] for c in INTERRUPTS], ids=[c[0] for c in INTERRUPTS]
)
def test_a_keyboard_interrupt_while_refusing_propagates(statement, outcome):
    child = run_child(f"""
        import _thread
        import _zuvra_native as zn

        class Interrupting:
            def __repr__(self):
                raise KeyboardInterrupt

        class Tripping:
            __float__ = _thread.interrupt_main

        try:
            {statement}
        except BaseException as error:
            kind = type(error).__name__
        print(kind)
    """)
    assert child.returncode == 0, child.stderr[-2000:]
    assert child.stdout.split() == [outcome]


def test_every_function_object_refuses_a_misspelled_keyword_in_bounded_words():
    # Every function object that the binding library made for the module, found among the
    # collector's objects, given a misspelled keyword whose value is a long list.
    child = run_child(r"""
        import gc
        import json
        import types
        import _zuvra_native as zn

        class CountedList(list):
            reprs = 0
            def __repr__(self):
                CountedList.reprs += 1
                return "CountedList"

        X = CountedList([1.0] * 10**6)
        functions = [
            o for o in gc.get_objects()
            if type(o) is types.BuiltinFunctionType
            and type(o.__self__).__name__.startswith("pybind11_detail_function_record")
        ]
        longest, other = 0, []
        for f in functions:
            try:
                f(misspelled_keyword=X)
            except TypeError as error:
                longest = max(longest, len(str(error)))
            else:
                other.append(f.__qualname__)
        print(json.dumps([len(functions), longest, CountedList.reprs, other]))
    """)
    assert child.returncode == 0, child.stderr[-2000:]
    count, longest, reprs, other = json.loads(child.stdout)
    assert count > 300
    assert (longest, reprs, other) == (longest, 0, [])
    assert longest < 2000
