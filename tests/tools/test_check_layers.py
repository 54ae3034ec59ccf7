"""tools/check_layers.py on a small tree: the repository's CMakeLists.txt, three public headers of
three layers and a private header of src/core, one include planted per case."""

import shutil
import subprocess
import sys
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
CHECK = REPO / "tools" / "check_layers.py"

# (file the include is planted in, the include, expected exit status). Layers: core beneath
# ephemeris beneath phenomena; astrology on core alone.
CASES = [
    ("src/core/planted.cpp", '#include "zuvra/native/vec3.hpp"', 0),
    ("src/core/planted.cpp", "#include <zuvra/native/vec3.hpp>", 0),
    ("src/core/planted.cpp", '#include "zuvra/native/eclipses.hpp"', 1),
    ("src/core/planted.cpp", "#include <zuvra/native/eclipses.hpp>", 1),
    ("src/core/planted.cpp", "  #  include <zuvra/native/eclipses.hpp>", 1),
    ("src/core/planted.cpp", "#include <zuvra/native/unknown.hpp>", 1),
    ("src/phenomena/planted.cpp", "#include <zuvra/native/eclipses.hpp>", 0),
    ("src/phenomena/planted.cpp", '#include "zuvra/native/spk.hpp"', 0),
    ("src/astrology/planted.cpp", "#include <zuvra/native/spk.hpp>", 1),
    ("include/zuvra/native/vec3.hpp", "#include <zuvra/native/spk.hpp>", 1),
    ("src/core/planted.cpp", "#include <vector>", 0),
    ("src/core/planted.cpp", "#include <pybind11/pybind11.h>", 1),
    ("src/core/planted.cpp", "#include <Python.h>", 1),
    ("src/core/planted.cpp", '#include "../python/bindings.hpp"', 1),
    ("src/core/planted.cpp", '#include "private.hpp"', 0),
    ("src/core/planted.cpp", '#include "missing.hpp"', 1),
]


@pytest.mark.parametrize("where, include, status", CASES)
def test_planted_include(tmp_path, where, include, status):
    shutil.copy(REPO / "CMakeLists.txt", tmp_path)
    headers = tmp_path / "include" / "zuvra" / "native"
    headers.mkdir(parents=True)
    for name in ("vec3", "spk", "eclipses"):
        (headers / f"{name}.hpp").write_text("#pragma once\n")
    for layer in ("core", "ephemeris", "phenomena", "astrology"):
        (tmp_path / "src" / layer).mkdir(parents=True)
    (tmp_path / "src" / "core" / "private.hpp").write_text("#pragma once\n")
    planted = tmp_path / where
    planted.write_text(f"{include}\n")
    run = subprocess.run(
        [sys.executable, str(CHECK), str(tmp_path)], capture_output=True, text=True
    )
    assert run.returncode == status, run.stdout + run.stderr
    assert (f"{where}:1: " in run.stdout) == (status == 1), run.stdout
