"""tools/check_format.py on a small tree with the repository's formatter settings and one planted
file per case, listed as git lists the files it tracks; the files in the folder that git does not
list (a venv, an untracked note, the build trees), which are never judged; then ./dev format's
--apply on a tree that only the formatters have to mend."""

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
    ("data.bin", "\0" + "x" * 200 + "\n", 0),
]


def tree(tmp_path, files):
    for name in (".clang-format", "pyproject.toml"):
        shutil.copy(REPO / name, tmp_path)
    for name, text in files.items():
        (tmp_path / name).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / name).write_text(text)
    return tmp_path


def check(root, listed, *flags):
    """The check of the files `listed`, given as ./dev gives them (git ls-files -z on the standard
    input)."""
    return subprocess.run(
        [sys.executable, str(CHECK), *flags, "--files-from=-", str(root)],
        input="".join(f"{n}\0" for n in listed),
        capture_output=True,
        text=True,
    )


@pytest.mark.parametrize("name, text, status", CASES, ids=[c[0] for c in CASES])
def test_planted_file(tmp_path, name, text, status):
    run = check(tree(tmp_path, {name: text}), [name])
    assert run.returncode == status, run.stdout + run.stderr
    assert (name in run.stdout) == (status == 1), run.stdout


# What `python3 -m venv venv`, an untracked note and the builds leave in the folder: every one would
# fail the check (long lines, unformatted code), and none is listed.
UNLISTED = {
    "venv/bin/Activate.ps1": "# " + "x" * 120 + "\n",
    "venv/lib/python3.14/site-packages/pip-26.2.dist-info/RECORD": "pip/x.py,sha256=" + "x" * 99,
    "venv/lib/python3.14/site-packages/pip/x.py": "x=[1,\n 2]\n",
    ".venv/bin/activate": "# " + "x" * 120 + "\n",
    "notes.md": "A note of the day that runs on" + " and on" * 20 + ".\n",
    "build/generated.cpp": "int  f( );  // " + "x" * 99 + "\n",
    "build-asan/generated.py": "x=[1,\n 2] # " + "x" * 99 + "\n",
}


def test_files_git_does_not_list_are_not_judged(tmp_path):
    root = tree(tmp_path, {"tests/python/clean.py": PY_CLEAN, **UNLISTED})
    run = check(root, ["tests/python/clean.py"])
    assert run.returncode == 0, run.stdout + run.stderr
    assert run.stdout == ""
    # Staged to be added, the note is listed and judged; a listed file that is gone (deleted, the
    # deletion not yet staged) is passed over.
    run = check(root, ["tests/python/clean.py", "notes.md", "src/core/deleted.cpp"])
    assert run.returncode == 1, run.stdout + run.stderr
    columns = len(UNLISTED["notes.md"]) - 1
    assert run.stdout.splitlines() == [f"notes.md:1: line of {columns} columns, more than 100"]


def test_apply_leaves_what_git_does_not_list(tmp_path):
    root = tree(tmp_path, {"tests/python/wrap.py": "x = [1,\n  2]\n", **UNLISTED})
    assert check(root, ["tests/python/wrap.py"], "--apply").returncode == 0
    assert (root / "tests/python/wrap.py").read_text() == "x = [1, 2]\n"
    for name, text in UNLISTED.items():
        assert (root / name).read_text() == text, name


def test_apply_mends_what_the_formatters_mend_and_nothing_else(tmp_path):
    root = tree(
        tmp_path,
        {
            "src/core/indent.cpp": "int add(int a, int b) {\n  return a + b;\n}\n",
            "tests/python/wrap.py": "x = [1,\n  2]\n",
            "tests/python/clean.py": PY_CLEAN,
        },
    )
    listed = ["src/core/indent.cpp", "tests/python/wrap.py", "tests/python/clean.py"]
    assert check(root, listed).returncode == 1
    assert check(root, listed, "--apply").returncode == 0
    assert check(root, listed).returncode == 0, check(root, listed).stdout
    assert (root / "src/core/indent.cpp").read_text() == "int add(int a, int b) { return a + b; }\n"
    assert (root / "tests/python/wrap.py").read_text() == "x = [1, 2]\n"
    assert (root / "tests/python/clean.py").read_text() == PY_CLEAN
