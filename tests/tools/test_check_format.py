"""tools/check_format.py on a small tree with the repository's formatter settings and one planted
file per case; then ./dev format's --apply on a tree that only the formatters have to mend."""

import shutil
import subprocess
import sys
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
CHECK = REPO / "tools" / "check_format.py"

CPP_CLEAN = "// Adds.\nint add(int a, int b) { return a + b; }\n"
PY_CLEAN = 'def add(a, b):\n    """Adds."""\n    return a + b\n'

# (file, its text, expected exit status)
CASES = [
    ("src/core/clean.cpp", CPP_CLEAN, 0),
    ("tests/python/clean.py", PY_CLEAN, 0),
    ("src/core/indent.cpp", "int add(int a, int b) {\n  return a + b;\n}\n", 1),
    ("src/core/comment.hpp", "// A comment" + " that runs on" * 7 + "\nint f();\n", 1),
    ("src/core/comment_at_100.hpp", "// " + "x" * 97 + "\nint f();\n", 0),
    ("src/core/include.cpp", '#include "' + "a/" * 50 + 'b.hpp"\n', 1),
    (
        "src/core/table.cpp",
        "// A table laid out by hand.\n// clang-format off\nconst int t[] = {1,  2,\n"
        "                 30, 4};\n// clang-format on\n",
        0,
    ),
    ("tests/python/wrap.py", "x = [1,\n  2]\n", 1),
    ("tests/python/comment.py", "# " + "x" * 99 + "\nx = 1\n", 1),
    ("tests/python/string.py", 'x = "' + "x" * 96 + '"\n', 1),
    ("tests/python/string_at_100.py", 'x = "' + "x" * 94 + '"\n', 0),
    (
        "tests/python/table.py",
        "# A table laid out by hand.\n# fmt: off\nT = [1,  2,\n     30, 4]\n# fmt: on\n",
        0,
    ),
    ("CMakeLists.txt", "# " + "x" * 99 + "\n", 1),
    ("tools/script", "#!/bin/sh\necho " + "x" * 96 + "\n", 1),
    ("build/generated.cpp", "int  f( );  // " + "x" * 99 + "\n", 0),
    ("build-asan/generated.py", "x=[1,\n 2] # " + "x" * 99 + "\n", 0),
    ("data.bin", "\0" + "x" * 200 + "\n", 0),
]


def tree(tmp_path, files):
    for name in (".clang-format", "pyproject.toml"):
        shutil.copy(REPO / name, tmp_path)
    for name, text in files.items():
        (tmp_path / name).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / name).write_text(text)
    return tmp_path


def check(root, *flags):
    return subprocess.run(
        [sys.executable, str(CHECK), *flags, str(root)], capture_output=True, text=True
    )


@pytest.mark.parametrize("name, text, status", CASES, ids=[c[0] for c in CASES])
def test_planted_file(tmp_path, name, text, status):
    run = check(tree(tmp_path, {name: text}))
    assert run.returncode == status, run.stdout + run.stderr
    assert (name in run.stdout) == (status == 1), run.stdout


def test_apply_mends_what_the_formatters_mend_and_nothing_else(tmp_path):
    root = tree(
        tmp_path,
        {
            "src/core/indent.cpp": "int add(int a, int b) {\n  return a + b;\n}\n",
            "tests/python/wrap.py": "x = [1,\n  2]\n",
            "tests/python/clean.py": PY_CLEAN,
        },
    )
    assert check(root).returncode == 1
    assert check(root, "--apply").returncode == 0
    assert check(root).returncode == 0, check(root).stdout
    assert (root / "src/core/indent.cpp").read_text() == "int add(int a, int b) { return a + b; }\n"
    assert (root / "tests/python/wrap.py").read_text() == "x = [1, 2]\n"
    assert (root / "tests/python/clean.py").read_text() == PY_CLEAN
