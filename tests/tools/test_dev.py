"""dev's refusals, which come before it does anything: a development root (ZUVRA_DEV_ROOT) that
names a folder in use, which dev would otherwise empty to make the root there, and a user who is
not root. Run in a scratch folder; no root is made."""

import os
import shutil
import subprocess
import tempfile
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
DEV = REPO / "dev"

# A folder in use, as a typo in ZUVRA_DEV_ROOT might name one.
IN_USE = {"precious.txt": "kept\n", "sub/notes.txt": "kept too\n", ".hidden": ""}


def dev(*args, env=None, prefix=(), path=REPO):
    return subprocess.run(
        [*prefix, "bash", str(path / "dev"), *args],
        env={**os.environ, **(env or {})},
        capture_output=True,
        text=True,
        stdin=subprocess.DEVNULL,
        timeout=60,
    )


def contents(folder):
    return {
        str(p.relative_to(folder)): p.read_text() if p.is_file() else None
        for p in sorted(folder.rglob("*"))
    }


@pytest.mark.parametrize("files", [IN_USE, {".hidden": ""}], ids=["files", "one hidden file"])
@pytest.mark.parametrize("command", [["build"], ["test"], ["shell", "-c", "true"]])
def test_a_folder_in_use_is_refused_and_left_as_it_was(tmp_path, files, command):
    folder = tmp_path / "in use"
    for name, text in files.items():
        (folder / name).parent.mkdir(parents=True, exist_ok=True)
        (folder / name).write_text(text)
    before = contents(folder)
    run = dev(*command, env={"ZUVRA_DEV_ROOT": str(folder)})
    assert run.returncode == 1, run.stderr
    lines = run.stderr.splitlines()
    assert len(lines) == 1 and lines[0].startswith("dev: "), run.stderr
    assert f"{folder} (ZUVRA_DEV_ROOT) is not empty and was not made by dev" in lines[0]
    assert contents(folder) == before


def test_a_file_named_as_the_root_is_refused(tmp_path):
    path = tmp_path / "a file"
    path.write_text("kept\n")
    run = dev("build", env={"ZUVRA_DEV_ROOT": str(path)})
    assert run.returncode == 1 and "(ZUVRA_DEV_ROOT) is not empty" in run.stderr, run.stderr
    assert path.read_text() == "kept\n"


def as_nobody():
    """The command prefix that runs a command as the user nobody, or a skip where this process
    cannot change its user (without the capability, as in some sandboxes)."""
    setpriv = shutil.which("setpriv")
    if setpriv is None:
        pytest.skip("setpriv is not installed")
    prefix = [setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"]
    if subprocess.run([*prefix, "true"], capture_output=True).returncode != 0:
        pytest.skip("this process cannot change its user")
    return prefix


def test_a_user_who_is_not_root_is_refused_first():
    prefix = as_nobody()
    # A copy of dev (it refuses before it reads anything beside it) in a folder that nobody may
    # enter, unlike pytest's own; and a root that would be refused too, with other words.
    scratch = Path(tempfile.mkdtemp())
    try:
        scratch.chmod(0o755)
        shutil.copy(DEV, scratch / "dev")
        (scratch / "in use").mkdir()
        (scratch / "in use" / "precious.txt").write_text("kept\n")
        run = dev(
            "build", env={"ZUVRA_DEV_ROOT": str(scratch / "in use")}, prefix=prefix, path=scratch
        )
        assert run.returncode == 1, run.stderr
        lines = run.stderr.splitlines()
        assert len(lines) == 1 and lines[0].startswith("dev: run it as root"), run.stderr
        assert (scratch / "in use" / "precious.txt").read_text() == "kept\n"
    finally:
        shutil.rmtree(scratch)
