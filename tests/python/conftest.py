import importlib.util
import math

import pytest

import _zuvra_native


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
