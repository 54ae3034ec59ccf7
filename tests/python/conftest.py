"""The session's fixtures; the helpers that tests import live in fixtures/harness.py."""

import pytest

import _zuvra_native


@pytest.fixture(scope="session")
def zn():
    return _zuvra_native


@pytest.fixture
def spice():
    """CSPICE through spiceypy (a skip where it is not installed), its kernel pool cleared after."""
    sp = pytest.importorskip("spiceypy")
    yield sp
    sp.kclear()
