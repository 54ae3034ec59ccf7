"""The session's fixtures; the helpers that tests import live in zuvra_testing/harness.py."""

import pytest

import _zuvra_native
from zuvra_testing.harness import optional_module


@pytest.fixture(scope="session")
def zn():
    return _zuvra_native


@pytest.fixture
def spice():
    """CSPICE through spiceypy (a skip where it is not installed), its kernel pool cleared after."""
    sp = optional_module("spiceypy")
    yield sp
    sp.kclear()
