#!/usr/bin/env python3
"""The format check of ./dev test, and ./dev format.

C++ (.cpp, .hpp, .h) is formatted by clang-format with .clang-format, Python by ruff format with
the [tool.ruff] section of pyproject.toml, each at the version that dev's pip_packages pins, so
that the check gives the same answer on every machine. What the formatters leave is held to 100
columns: in Python by ruff's line-length lint (E501: comments, docstrings, strings), in every other
text file (C++ lines that clang-format cannot break, CMake, shell, Markdown, TOML, ...) here.

    check_format.py [--files-from=LIST] [REPOSITORY]
        prints every file that a formatter would change and every line over 100 columns; exits 1
        if there is any
    check_format.py --apply [--files-from=LIST] [REPOSITORY]
        formats every C++ and Python file in place

The files are the repository's (the one this file is in, or the folder given) that git tracks or
has staged to be added, as `git ls-files --cached` lists them: never what is only in the folder
(a venv, an untracked note, the build trees). LIST ("-" for the standard input) gives them instead,
paths relative to the repository separated by NUL characters (`git ls-files -z`) or new lines:
./dev runs git outside its development root, which has none.
"""

import re
import shutil
import subprocess
import sys
from pathlib import Path

COLUMNS = 100
TOOLS = Path(__file__).resolve().parent
CPP_SUFFIXES = {".cpp", ".hpp", ".h"}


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


def listed_files(repo, files_from):
    """The repository's files from LIST, or from git; those that are files in the folder, sorted
    (a tracked file deleted but not yet staged as deleted is skipped)."""
    if files_from is not None:
        text = sys.stdin.read() if files_from == "-" else Path(files_from).read_text()
    else:
        try:
            # safe.directory: root may read a checkout that another user owns.
            out = subprocess.run(
                ["git", "-c", f"safe.directory={repo}", "ls-files", "-z", "--cached"],
                cwd=repo,
                capture_output=True,
                text=True,
            )
        except OSError as e:
            sys.exit(f"check_format: git lists the files to check, and it cannot run: {e}")
        if out.returncode != 0:
            sys.exit(f"check_format: git cannot list the files of {repo}: {out.stderr.strip()}")
        text = out.stdout
    names = text.split("\0") if "\0" in text else text.splitlines()
    return sorted(repo / n for n in set(names) if n and (repo / n).is_file())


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
    apply = "--apply" in argv
    files_from = None
    rest = []
    for a in argv:
        if a.startswith("--files-from="):
            files_from = a.partition("=")[2]
        elif a != "--apply":
            rest.append(a)
    if len(rest) > 1 or any(a.startswith("-") for a in rest) or files_from == "":
        sys.exit("usage: check_format.py [--apply] [--files-from=LIST] [REPOSITORY]")
    repo = Path(rest[0] if rest else TOOLS.parent).resolve()
    pins = pinned_versions()
    clang_format, ruff = formatter("clang-format", pins), formatter("ruff", pins)
    cpp, python, others = [], [], []
    for path in listed_files(repo, files_from):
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
