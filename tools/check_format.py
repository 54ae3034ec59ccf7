#!/usr/bin/env python3
"""The format check of ./dev test, and ./dev format.

C++ (.cpp, .hpp, .h) is formatted by clang-format with .clang-format, Python by ruff format with
the [tool.ruff] section of pyproject.toml, each at the version that dev's pip_packages pins, so
that the check gives the same answer on every machine. What the formatters leave is held to 100
columns: in Python by ruff's line-length lint (E501: comments, docstrings, strings), in every other
text file (C++ lines that clang-format cannot break, CMake, shell, Markdown, TOML, ...) here.

    check_format.py [REPOSITORY]          prints every file that a formatter would change and
                                          every line over 100 columns; exits 1 if there is any
    check_format.py --apply [REPOSITORY]  formats every C++ and Python file in place

The files are those of the repository (the one this file is in, or the folder given) outside the
build trees (build*/ at the top), hidden folders but .ci, and caches.
"""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

COLUMNS = 100
TOOLS = Path(__file__).resolve().parent
CPP_SUFFIXES = {".cpp", ".hpp", ".h"}
SKIPPED_FOLDERS = {"__pycache__", ".pytest_cache", ".ruff_cache"}


def pinned_versions():
    """{"clang-format": "21.1.8", "ruff": "0.17.7"} from the pip_packages line of dev."""
    text = (TOOLS.parent / "dev").read_text()
    line = re.search(r"^pip_packages=\((.*)\)", text, re.MULTILINE)
    pins = dict(re.findall(r"\b(clang-format|ruff)==([\w.]+)", line.group(1) if line else ""))
    if len(pins) != 2:
        sys.exit("check_format: dev's pip_packages pins no clang-format==X and ruff==Y")
    return pins


def formatter(name, pins):
    """The path of the formatter `name`, after checking that it is the pinned version."""
    path = shutil.which(name)
    if path is None:
        sys.exit(f"check_format: {name} is not installed (pip install {name}=={pins[name]})")
    out = subprocess.run([path, "--version"], capture_output=True, text=True).stdout
    found = re.search(r"(\d+\.\d+\.\d+)", out)
    if not found or found.group(1) != pins[name]:
        sys.exit(f"check_format: {path} is {out.strip()!r}, not the pinned {name} {pins[name]}")
    return path


def repository_files(repo):
    """Every file of the repository outside the build trees, hidden folders and caches, sorted."""
    files = []
    for folder, subfolders, names in os.walk(repo):
        here = Path(folder)
        subfolders[:] = sorted(
            s
            for s in subfolders
            if s not in SKIPPED_FOLDERS
            and not (s.startswith(".") and s != ".ci")
            and not (here == repo and s.startswith("build"))
        )
        files += [here / n for n in names]
    return sorted(files)


def text_lines(path):
    """The lines of a UTF-8 text file, or None for anything else (a binary file)."""
    try:
        text = path.read_text(encoding="utf-8")
    except UnicodeDecodeError, OSError:
        return None
    return None if "\0" in text else text.splitlines()


def run(command, repo):
    return subprocess.run(command, cwd=repo, capture_output=True, text=True)


def check(repo, cpp, python, unwrapped, clang_format, ruff):
    """What the formatters would change, and the lines too long, of the files given."""
    problems = []
    if cpp:
        # One line per file: the first line clang-format would change and how many more there are.
        out = run([clang_format, "--dry-run", "--style=file", *map(str, cpp)], repo).stderr
        changes = {}
        for path, line in re.findall(
            r"^(.+?):(\d+):\d+: (?:error|warning): code should be "
            r"clang-formatted",
            out,
            re.MULTILINE,
        ):
            changes.setdefault(path, []).append(line)
        for path, lines in changes.items():
            more = f" and {len(lines) - 1} more" if len(lines) > 1 else ""
            problems.append(
                f"{Path(path).relative_to(repo)}:{lines[0]}: clang-format would change "
                f"this line{more} (./dev format)"
            )
    if python:
        files = [str(p.relative_to(repo)) for p in python]
        out = run(
            [
                ruff,
                "format",
                "--check",
                "--no-cache",
                "--force-exclude",
                "--output-format",
                "concise",
                *files,
            ],
            repo,
        )
        problems += [
            f"{where}: ruff format would change this line and maybe more (./dev format)"
            for where in re.findall(r"^(.+?:\d+):\d+: unformatted", out.stdout, re.MULTILINE)
        ]
        if out.returncode not in (0, 1):
            problems.append(f"ruff format failed: {out.stderr.strip()}")
        out = run(
            [ruff, "check", "--no-cache", "--force-exclude", "--output-format", "concise", *files],
            repo,
        )
        problems += re.findall(r"^(.+:\d+:\d+: E501 .+)$", out.stdout, re.MULTILINE)
        if out.returncode not in (0, 1):
            problems.append(f"ruff check failed: {out.stderr.strip()}")
    for path in unwrapped:
        for number, line in enumerate(text_lines(path), 1):
            if len(line) > COLUMNS:
                problems.append(
                    f"{path.relative_to(repo)}:{number}: line of {len(line)} columns, "
                    f"more than {COLUMNS}"
                )
    return problems


def main(argv):
    apply = argv[:1] == ["--apply"]
    argv = argv[1:] if apply else argv
    if len(argv) > 1 or any(a.startswith("-") for a in argv):
        sys.exit("usage: check_format.py [--apply] [REPOSITORY]")
    repo = Path(argv[0] if argv else TOOLS.parent).resolve()
    pins = pinned_versions()
    clang_format, ruff = formatter("clang-format", pins), formatter("ruff", pins)
    cpp, python, others = [], [], []
    for path in repository_files(repo):
        if path.suffix in CPP_SUFFIXES:
            cpp.append(path)
        elif path.suffix == ".py":
            python.append(path)
        elif text_lines(path) is not None:
            others.append(path)
    if apply:
        if cpp:
            subprocess.run(
                [clang_format, "-i", "--style=file", *map(str, cpp)], cwd=repo, check=True
            )
        if python:
            files = [str(p.relative_to(repo)) for p in python]
            subprocess.run(
                [ruff, "format", "--quiet", "--no-cache", "--force-exclude", *files],
                cwd=repo,
                check=True,
            )
        return 0
    problems = check(repo, cpp, python, cpp + others, clang_format, ruff)
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
