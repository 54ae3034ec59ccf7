"""The session's fixtures; the helpers that tests import live in fixtures/harness.py."""

import pytest

import _zuvra_native


@pytest.fixture(scope="session")
def zn():
    return _zuvra_native
