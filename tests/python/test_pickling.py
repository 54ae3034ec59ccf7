"""Bound objects refuse pickling and copying: every protocol, copy.copy and copy.deepcopy raise the
interpreter's TypeError. Protocols 0 and 1 would otherwise reach copyreg's reconstructor, which
makes an instance through the binding library's base type and aborts the process, so the table
runs in a child process."""

import enum
import subprocess
import sys
import textwrap

import _zuvra_native as zn
from fixtures.harness import child_environment
from fixtures.instances import SEARCH_RECORDS

WAYS = ["0", "1", "2", "3", "4", "5", "copy", "deepcopy"]


def test_every_instance_refuses_every_protocol_and_copy(tmp_path):
    script = textwrap.dedent(f"""
        import copy, pickle
        import _zuvra_native as zn
        from fixtures.instances import one_of_each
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
    child = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120,
                           env=child_environment())
    assert child.returncode == 0, (child.stdout.splitlines()[-1:], child.stderr[-2000:])
    outcomes = {}
    for line in child.stdout.splitlines():
        name, way, message = line.split(" ", 2)
        outcomes[name, way] = message
    classes = module_classes()
    # LagrangeEvaluator is Type13Evaluator under a second name.
    expected = ({name for name, cls in classes.items() if not is_enum(cls) and name == cls.__name__}
                - {"IEvaluator"} - SEARCH_RECORDS)
    assert {name for name, _ in outcomes} == expected
    assert len(outcomes) == len(expected) * len(WAYS)
    assert {key: message for key, message in outcomes.items()
            if message != f"cannot pickle '_zuvra_native.{key[0]}' object"} == {}


def module_classes():
    return {name: cls for name, cls in vars(zn).items() if isinstance(cls, type)}


def is_enum(cls):
    return issubclass(cls, enum.Enum) or "__members__" in dir(cls)


def test_every_class_defines_its_own_reduce_ex():
    # Inheriting the method is not enough: each family applies the refusal to each class it adds.
    classes = module_classes()
    enums = {name for name, cls in classes.items() if is_enum(cls)}
    assert "Vec3" in classes and "IEvaluator" in classes
    missing = [name for name, cls in classes.items()
               if name not in enums and "__reduce_ex__" not in cls.__dict__]
    assert missing == []
