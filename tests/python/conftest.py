"""The session's fixtures; the helpers that tests import live in zuvra_testing/harness.py."""

import os
from pathlib import Path

import pytest

import _zuvra_native


def pytest_sessionstart(session):
    """With ZUVRA_EXPECTED_MODULE_DIR set (./dev test runs the suite against the installed wheel),
    the run stops unless the module imported is the one in that folder, so that a module of a build
    tree on the path cannot stand in for the installed one."""
    expected = os.environ.get("ZUVRA_EXPECTED_MODULE_DIR")
    imported = Path(_zuvra_native.__file__).resolve()
    if expected and imported.parent != Path(expected).resolve():
        raise pytest.UsageError(f"_zuvra_native was imported from {imported}, not from {expected}")


@pytest.fixture(scope="session")
def zn():
    return _zuvra_native


@pytest.fixture
def spice():
    """CSPICE through spiceypy (a skip where it is not installed), its kernel pool cleared after."""
    sp = pytest.importorskip("spiceypy")
    yield sp
    sp.kclear()
