"""Bound objects refuse pickling and copying: every protocol, copy.copy and copy.deepcopy raise the
interpreter's TypeError. Protocols 0 and 1 would otherwise reach copyreg's reduction, which calls
the classes' base type with the instance (and would end the process if that base were the binding
library's own), so the table runs in a child process. Enumeration values are plain data and
pickle by value under every protocol; each protocol runs in a child process of its own, as a
failure there is an abort."""

import enum
import subprocess
import sys
import textwrap

import pytest

import _zuvra_native as zn
from zuvra_testing.harness import child_environment, run_in_fresh_interpreter
from zuvra_testing.instances import SEARCH_RECORDS

WAYS = ["0", "1", "2", "3", "4", "5", "copy", "deepcopy"]


def test_every_instance_refuses_every_protocol_and_copy(tmp_path):
    pytest.importorskip("skyfield")  # one_of_each registers the nutation tables it ships
    script = textwrap.dedent(f"""
        import copy, pickle
        import _zuvra_native as zn
        from zuvra_testing.instances import one_of_each
        for name, obj in one_of_each(zn, {str(tmp_path)!r}).items():
            for way in {WAYS!r}:
                print(name, way, end=" ", flush=True)
                try:
                    if way == "copy":
                        copy.copy(obj)
                    elif way == "deepcopy":
                        copy.deepcopy(obj)
                    else:
                        pickle.dumps(obj, int(way))
                except TypeError as error:
                    print(error, flush=True)
                else:
                    print("no error", flush=True)
    """)
    child = subprocess.run(
        [sys.executable, "-c", script],
        capture_output=True,
        text=True,
        timeout=120,
        env=child_environment(),
    )
    assert child.returncode == 0, (child.stdout.splitlines()[-1:], child.stderr[-2000:])
    outcomes = {}
    for line in child.stdout.splitlines():
        name, way, message = line.split(" ", 2)
        outcomes[name, way] = message
    classes = module_classes()
    # LagrangeEvaluator is Type13Evaluator under a second name.
    expected = (
        {name for name, cls in classes.items() if not is_enum(cls) and name == cls.__name__}
        - {"IEvaluator"}
        - SEARCH_RECORDS
    )
    assert {name for name, _ in outcomes} == expected
    assert len(outcomes) == len(expected) * len(WAYS)
    assert {
        key: message
        for key, message in outcomes.items()
        if message != f"cannot pickle '_zuvra_native.{key[0]}' object"
    } == {}


def module_classes():
    return {name: cls for name, cls in vars(zn).items() if isinstance(cls, type)}


def is_enum(cls):
    return issubclass(cls, enum.Enum) or "__members__" in dir(cls)


def test_every_class_defines_its_own_reduce_ex():
    # Inheriting the method is not enough: each family applies the refusal to each class it adds.
    classes = module_classes()
    enums = {name for name, cls in classes.items() if is_enum(cls)}
    assert "Vec3" in classes and "IEvaluator" in classes
    assert enums == {"EventType"}
    missing = [name for name, cls in classes.items() if "__reduce_ex__" not in cls.__dict__]
    assert missing == []


ENUMS = sorted(name for name, cls in module_classes().items() if is_enum(cls))


@pytest.mark.parametrize("name", ENUMS)
@pytest.mark.parametrize("way", WAYS)
def test_enumeration_values_round_trip_by_value(name, way):
    out = run_in_fresh_interpreter(f"""
        import copy, pickle
        import _zuvra_native as zn
        cls = zn.{name}
        for value in cls.__members__.values():
            if {way!r} == "copy":
                back = copy.copy(value)
            elif {way!r} == "deepcopy":
                back = copy.deepcopy(value)
            else:
                back = pickle.loads(pickle.dumps(value, int({way!r})))
            print(type(back) is cls, back == value, int(back) == int(value),
                  back.name == value.name)
    """)
    assert out.split() == ["True"] * 4 * len(getattr(zn, name).__members__)


@pytest.mark.parametrize("name", ENUMS)
def test_enumeration_new_needs_a_value(name):
    # Without a value, __new__ fails as calling the class does; with one it makes that value.
    out = run_in_fresh_interpreter(f"""
        import _zuvra_native as zn
        cls = zn.{name}
        def outcome(call):
            try:
                return repr(call())
            except TypeError as error:
                return "TypeError: " + str(error).splitlines()[0]
        print(outcome(lambda: cls.__new__(cls)))
        print(outcome(lambda: cls()))
        print(outcome(lambda: cls.__new__(cls, 1)))
        print(outcome(lambda: cls.__new__(int, 1)))
        print(outcome(lambda: int(cls.__mro__[1].__new__(cls))))
    """).splitlines()
    refusal = f"TypeError: {name}.__init__() missing 1 required positional argument: 'value'"
    assert out[:2] == [refusal, refusal]
    assert out[2] == repr(getattr(zn, name)(1))
    assert (
        out[3] == f"TypeError: _zuvra_native.{name}.__new__(int): int is not a subtype of "
        f"_zuvra_native.{name}"
    )
    assert (
        out[4] == f"TypeError: _zuvra_native.{name} instance is uninitialised (made by __new__ "
        "without __init__)"
    )
