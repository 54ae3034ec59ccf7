"""Instances made by Cls.__new__(Cls) without __init__ hold no native value: every method and
property refuses them with TypeError instead of reading unconstructed storage (garbage for Vec3,
a crash or a hang for evaluators, handles and the spline). Each class runs in a child process."""

import subprocess
import sys
import textwrap

import pytest

import _zuvra_native as zn

GUARD = "instance is uninitialised (made by __new__ without __init__)"

CLASSES = sorted(
    name
    for name, cls in vars(zn).items()
    if isinstance(cls, type) and "__members__" not in dir(cls) and name == cls.__name__
)


def run_child(script):
    child = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(script)], capture_output=True, text=True, timeout=120
    )
    assert child.returncode == 0, (child.stdout.splitlines()[-1:], child.stderr[-2000:])
    return child.stdout.splitlines()


@pytest.mark.parametrize("name", CLASSES)
def test_every_method_and_property_refuses_an_uninitialised_instance(name):
    # Each public instance method or property is called with self and 0 to 14 further arguments
    # (None): self is loaded first, so the arity that matches meets the guard; the others fail to
    # match, refused for their number of arguments or with the library's own TypeError.
    lines = run_child(f"""
        import inspect
        import re
        import _zuvra_native as zn
        cls = zn.{name}
        obj = cls.__new__(cls)
        for attr in sorted(a for a in dir(cls) if not a.startswith("_")):
            static = inspect.getattr_static(cls, attr)
            if isinstance(static, property):
                calls = [("get", lambda: static.fget(obj))]
                if static.fset is not None:
                    calls.append(("set", lambda: static.fset(obj, None)))
            elif isinstance(static, (staticmethod, classmethod)) or not callable(static):
                continue
            else:
                calls = [("call", lambda k: getattr(obj, attr)(*[None] * k))]
            for kind, call in calls:
                outcome = "no arity matched"
                for k in range(15) if kind == "call" else [None]:
                    print("trying", attr, kind, k, flush=True)
                    try:
                        call(k) if kind == "call" else call()
                    except TypeError as error:
                        if "incompatible function arguments" in str(error) or re.search(
                            r"\\(\\) (takes .* given|missing \\d+ required )", str(error)
                        ):
                            continue
                        outcome = str(error)
                    except Exception as error:
                        outcome = type(error).__name__ + ": " + str(error)
                    else:
                        outcome = "returned"
                    break
                print("outcome", attr, kind, outcome, flush=True)
    """)
    outcomes = {}
    for line in lines:
        word, attr, kind, message = line.split(" ", 3)
        if word == "outcome":
            outcomes[attr, kind] = message
    if not outcomes:
        pytest.skip(f"{name} has no instance methods or properties")
    # A method whose arguments cannot all be given by position matches no arity here.
    assert {
        key: message
        for key, message in outcomes.items()
        if GUARD not in message and message != "no arity matched"
    } == {}
    assert any(GUARD in message for message in outcomes.values())


def test_uninitialised_arguments_subclasses_and_late_init():
    lines = run_child("""
        import _zuvra_native as zn

        def outcome(call):
            try:
                result = call()
            except Exception as error:
                return type(error).__name__ + ": " + str(error)
            return "returned " + type(result).__name__

        vec = zn.Vec3.__new__(zn.Vec3)
        star = zn.FixedStarEvaluator.__new__(zn.FixedStarEvaluator)
        class Sub(zn.Vec3):
            pass
        late = zn.Vec3.__new__(zn.Vec3)
        late.__init__(3.0, 4.0, 0.0)
        print(outcome(lambda: zn.vec3_to_radec(vec)))
        print(outcome(lambda: zn.Mat3.mul_vec(zn.Mat3.identity(), vec)))
        print(outcome(lambda: zn.Vec3.__mro__[1].__new__(zn.Vec3).norm()))
        print(outcome(lambda: Sub.__new__(Sub).norm()))
        print(outcome(lambda: zn.NegateEvaluator(star)))
        print(late.norm())
    """)
    assert lines[:4] == [f"TypeError: _zuvra_native.Vec3 {GUARD}"] * 4
    # A shared holder that was never made is refused by the library's holder caster.
    assert lines[4].startswith("RuntimeError: Unable to cast from non-held to held instance")
    assert lines[5] == "5.0"


BASE_REFUSAL = "cannot create '{}' instances: no class of _zuvra_native is among its bases"
BASE_CALLS = [
    # call, the type named in the refusal
    ("zn.Vec3.__base__()", "_zuvra_native._NativeObject"),
    ("zn.EventType.__base__()", "_zuvra_native._NativeObject"),
    (
        r"pickle.loads(b'\x80\x04\x8c\r_zuvra_native\x94\x8c\rVec3.__base__\x94\x93)R.')",
        "_zuvra_native._NativeObject",
    ),
    ("copyreg.__newobj__(zn.IEvaluator.__mro__[-2])", "_zuvra_native._NativeObject"),
    ("copyreg._reduce_ex(zn.Vec3(1.0, 2.0, 3.0), 0)", "_zuvra_native._NativeObject"),
    ("type('Sub', (zn.Vec3.__base__,), {})()", "Sub"),
]


@pytest.mark.parametrize("call, named", BASE_CALLS, ids=[call for call, _ in BASE_CALLS])
def test_the_base_type_refuses_to_make_an_instance(call, named):
    # Each call, a crafted pickle among them, would end the process through the binding library's
    # own base type.
    lines = run_child(f"""
        import copyreg, pickle
        import _zuvra_native as zn
        try:
            {call}
        except TypeError as error:
            print(error)
    """)
    assert lines == [BASE_REFUSAL.format(named)]


def test_every_class_derives_from_the_module_base_alone():
    base = zn.Vec3.__base__
    assert (base.__module__, base.__name__) == ("_zuvra_native", "_NativeObject")
    assert base not in vars(zn).values()
    classes = [cls for cls in vars(zn).values() if isinstance(cls, type)]
    assert len(classes) > 30
    assert [cls for cls in classes if cls.__mro__[-2:] != (base, object)] == []
