"""Keyword names that the binding library cannot encode as UTF-8 (a lone surrogate, as os.fsdecode
makes of an undecodable file name): every entry raises the TypeError that an interpreted function
raises for an unexpected keyword, where the library's own refusal would end the process. The calls
run in child processes, so that an abort fails a test instead of ending the run."""

import json

import pytest

import _zuvra_native as zn
from zuvra_testing.harness import run_child


def outcome_in_child(statement):
    """The kind and text of the exception that `statement` raises in a fresh interpreter."""
    child = run_child(f"""
        import json
        import _zuvra_native as zn
        ROW8 = [7000.0, 0.0, 0.0, 0.0, 0.0, 1.0, 10.0, 0.01]
        try:
            {statement}
        except Exception as error:
            print(json.dumps([type(error).__name__, str(error)]))
        else:
            print(json.dumps(["no error", ""]))
    """)
    assert child.returncode == 0, child.stderr[-2000:]
    return tuple(json.loads(child.stdout))


UNEXPECTED = "() got an unexpected keyword argument "

# (kind of entry, the call, the message: the entry's name and the keyword as the interpreter's
# traceback shows it, each lone surrogate escaped)
CALLS = [
    (
        "function",
        r'zn.julian_day(2000, 1, 1, **{"hour\udcff": 1.0})',
        "julian_day" + UNEXPECTED + r"'hour\udcff'",
    ),
    (
        "method",
        r'zn.FixedStarEvaluator(10.0, 5.0, 0.0, 0.0, 0.0, 0.0).evaluate(**{"jd\udcff": 2.4e6})',
        "IEvaluator.evaluate" + UNEXPECTED + r"'jd\udcff'",
    ),
    (
        "constructor",
        r'zn.Vec3(**{"x\udcff": 1.0})',
        "Vec3.__init__" + UNEXPECTED + r"'x\udcff'",
    ),
    (
        "list-taking function",
        r'zn.normalize_longitude_bulk(**{"lon_deg\udcff": [1.0]})',
        "normalize_longitude_bulk" + UNEXPECTED + r"'lon_deg\udcff'",
    ),
    (
        "list-taking method, after valid keywords",
        "zn.PenumbralClearanceScanner([0.0, 1.0, 2.0], [ROW8] * 3).scan("
        r'site_xyz_itrf_km=[7000.0, 0.0, 0.0], witness_epoch=1.0, **{"\ud800": ROW8})',
        "PenumbralClearanceScanner.scan" + UNEXPECTED + r"'\ud800'",
    ),
    (
        "overloaded constructor",
        r'zn.LolaPointCloud(**{"x\udcff": [1.0]})',
        "LolaPointCloud.__init__" + UNEXPECTED + r"'x\udcff'",
    ),
    (
        "static method",
        r'zn.TtToTdbEvaluator.convert(**{"jd_tt\udfff": 2451545.0})',
        "TtToTdbEvaluator.convert" + UNEXPECTED + r"'jd_tt\udfff'",
    ),
    (
        "property setter",
        "zn.SphericalCoords.lon_deg.fset("
        r'zn.LolaPointCloud([1.0], [1.0], [1.0]).to_spherical(), [1.0], **{"v\udcff": 1})',
        "SphericalCoords.lon_deg" + UNEXPECTED + r"'v\udcff'",
    ),
    # A NUL is shown as the four characters \x00, as in every message that quotes text.
    (
        "name with a NUL",
        r'zn.julian_day(2000, 1, 1, **{"a\x00\udcff": 1.0})',
        "julian_day" + UNEXPECTED + r"'a\x00\udcff'",
    ),
    # A long name is cut within the first 80 bytes of its shown form, at a character's start:
    # the message stays short.
    (
        "long name",
        r'zn.julian_day(2000, 1, 1, **{"a" + "é" * 10**5 + "\udcff": 1.0})',
        "julian_day" + UNEXPECTED + "'a" + "é" * 39 + "...'",
    ),
]


@pytest.mark.parametrize("statement, message", [c[1:] for c in CALLS], ids=[c[0] for c in CALLS])
def test_a_keyword_name_the_library_cannot_encode_raises_type_error(statement, message):
    assert outcome_in_child(statement) == ("TypeError", message)


def test_every_function_object_of_the_module_refuses_such_a_name():
    # Every function object that the binding library made for the module (functions, methods,
    # constructors, static methods, property accessors, the library's own additions to each
    # class), found among the collector's objects, whatever attribute holds it.
    child = run_child(r"""
        import gc
        import types
        import _zuvra_native as zn

        functions = [
            o for o in gc.get_objects()
            if type(o) is types.BuiltinFunctionType
            and type(o.__self__).__name__.startswith("pybind11_detail_function_record")
        ]
        print(len(functions))
        for f in functions:
            try:
                f(**{"x\udcff": 1})
            except TypeError as error:
                if not str(error).endswith(r"() got an unexpected keyword argument 'x\udcff'"):
                    print("refused otherwise:", f.__qualname__, ascii(str(error)[:200]))
            else:
                print("accepted:", f.__qualname__)
    """)
    assert child.returncode == 0, child.stderr[-2000:]
    count, *failures = child.stdout.splitlines()
    assert failures == []
    # Each module-level function and class constructor at least.
    assert int(count) > sum(callable(v) for k, v in vars(zn).items() if not k.startswith("__"))


def julian_day(year, month, day, hour=0.0):
    """julian_day's parameters in a function written in Python, whose refusals are the oracle."""


@pytest.mark.parametrize(
    "keywords",
    [{"höur": 12.0}, {"minute": 12.0}],
    ids=["non-ASCII name", "ASCII name"],
)
def test_an_unknown_name_that_encodes_gets_the_interpreters_refusal(keywords):
    with pytest.raises(TypeError) as expected:
        julian_day(2000, 1, 1, **keywords)
    with pytest.raises(TypeError) as raised:
        zn.julian_day(2000, 1, 1, **keywords)
    assert str(raised.value) == str(expected.value)


def test_known_keyword_names_are_taken():
    assert zn.julian_day(2000, 1, 1, hour=12.0) == 2451545.0
    assert zn.julian_day(**{"year": 2000, "month": 1, "day": 1, "hour": 12.0}) == 2451545.0
