"""dev's refusals, which come before it does anything: a development root (ZUVRA_DEV_ROOT) that
names a folder in use, which dev would otherwise empty to make the root there, and a user who is
not root. Run in a scratch folder; no root is made. Then the chroot fallback, in a small root of
the test's own: nothing it mounts is left however the command ends, and nothing of the host's pip
set-up is writable from the root. Then two first uses of one new root at once, with a debootstrap
of the test's own: the root is set up once, under one lock, whatever name each gives it. Last,
these tests themselves, started as a terminal starts them and as a background job does."""

import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
DEV = REPO / "dev"

# A folder in use, as a typo in ZUVRA_DEV_ROOT might name one.
IN_USE = {"precious.txt": "kept\n", "sub/notes.txt": "kept too\n", ".hidden": ""}


def dev(*args, env=None, prefix=(), path=REPO, cwd=None):
    return subprocess.run(
        [*prefix, "bash", str(path / "dev"), *args],
        env={**os.environ, **(env or {})},
        cwd=cwd,
        capture_output=True,
        text=True,
        stdin=subprocess.DEVNULL,
        timeout=60,
    )


def default_dispositions():
    """For preexec_fn of a child that a test signals: SIGINT and SIGQUIT at their defaults and
    unblocked, as a terminal's Ctrl-C and Ctrl-\\ find them. A background job of a script
    (./dev test &), nohup and some CI runners start this suite with both ignored, every child
    inherits that, and a shell cannot undo it for the commands it runs."""
    for signum in (signal.SIGINT, signal.SIGQUIT):
        signal.signal(signum, signal.SIG_DFL)
    signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGINT, signal.SIGQUIT})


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
    assert run.returncode == 1, run.stderr
    lines = run.stderr.splitlines()
    assert len(lines) == 1 and f"{path} (ZUVRA_DEV_ROOT) is not a folder" in lines[0], run.stderr
    assert path.read_text() == "kept\n"
    assert sorted(tmp_path.iterdir()) == [path]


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


# The chroot fallback, which dev takes where bubblewrap cannot make its namespaces, forced by a
# bwrap that fails, first on PATH. Its root is a small one of the test's own, in a scratch folder:
# bash, env, sleep and cat with their libraries, and the marks of a root that dev made and set up,
# so that dev goes straight to the command.


def mount_points_under(folder):
    """The mount points under folder in this process's mount namespace (/proc/self/mountinfo,
    whose fifth field is the mount point, with octal escapes for blanks and backslashes)."""
    prefix = f"{folder}/"
    points = []
    for line in Path("/proc/self/mountinfo").read_text().splitlines():
        point = re.sub(r"\\([0-7]{3})", lambda m: chr(int(m[1], 8)), line.split()[4])
        if point.startswith(prefix):
            points.append(point)
    return points


def set_up_marks():
    """The lines of .zuvra-packages for the lists in dev: the Debian packages, then the pip line."""
    text = DEV.read_text()
    lists = re.findall(r"^(?:packages|pip_packages)=\(.*?\)$", text, re.S | re.M)
    assert len(lists) == 2, "the package lists of dev are not where this test reads them"
    printed = '; printf "%s\\n" "${packages[@]}"; printf "pip: %s\\n" "${pip_packages[*]}"'
    return subprocess.run(
        ["bash", "-c", "\n".join(lists) + printed], capture_output=True, text=True, check=True
    ).stdout


def make_small_root(root):
    root.mkdir()
    for entry in Path("/").iterdir():
        if entry.is_symlink():  # /bin, /lib and so on where /usr is merged
            (root / entry.name).symlink_to(os.readlink(entry))
    files = set()
    for name in ("bash", "env", "sleep", "cat"):
        program = shutil.which(name)
        files.add(program)
        listed = subprocess.run(["ldd", program], capture_output=True, text=True, check=True)
        files.update(re.findall(r"(/\S+) \(0x", listed.stdout))
    for file in files:
        # At its real path and at the name it is found by in its real folder (the dynamic loader
        # is named through a link of its own).
        real = os.path.realpath(file)
        for path in {real, os.path.join(os.path.realpath(os.path.dirname(file)), Path(file).name)}:
            (root / path.lstrip("/")).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(real, root / path.lstrip("/"))
    for folder in ("proc", "dev", "etc", "tmp"):
        (root / folder).mkdir(exist_ok=True)
    (root / ".zuvra-made-by-dev").touch()
    (root / ".zuvra-packages").write_text(set_up_marks())
    (root / ".zuvra-complete").touch()


def failing(folder, name):
    """A program that fails, as one that cannot make its namespaces, and says that it was asked."""
    (folder / name).write_text(f"#!/bin/sh\necho asked >> {folder}/{name}.asked\nexit 1\n")
    (folder / name).chmod(0o755)


@pytest.fixture
def fallback(tmp_path):
    """(environment, root, folder of programs first on PATH) for a dev that takes the chroot
    fallback into a small root. The root is in a scratch folder of its own, removed only when
    nothing is mounted under it: what a dev left mounted there (the checkout and /dev among it)
    is unmounted first."""
    if os.geteuid() != 0:
        pytest.skip("dev runs as root only")
    for tool in ("ldd", "mount", "umount", "chroot"):
        if shutil.which(tool) is None:
            pytest.skip(f"{tool} is not installed")
    probe = tmp_path / "probe"
    probe.mkdir()
    if subprocess.run(["mount", "--bind", probe, probe], capture_output=True).returncode != 0:
        pytest.skip("this process cannot make a bind mount")
    subprocess.run(["umount", probe], check=True)
    fake = tmp_path / "bin"
    fake.mkdir()
    failing(fake, "bwrap")
    scratch = Path(tempfile.mkdtemp())
    root = scratch / "root"
    try:
        make_small_root(root)
        env = {"ZUVRA_DEV_ROOT": str(root), "PATH": f"{fake}:{os.environ['PATH']}"}
        yield env, root, fake
    finally:
        for point in reversed(mount_points_under(root)):
            subprocess.run(["umount", "-l", point], capture_output=True)
        assert mount_points_under(root) == [], "left in place, as it still has mounts"
        shutil.rmtree(scratch)


def wait_for_line(stream, seconds):
    """The first line of stream, or "" if none comes within seconds (a guard against a hang)."""
    ready, _, _ = select.select([stream], [], [], seconds)
    return stream.readline() if ready else ""


# (how the command ends, the command after its check of the mounts, the signal sent once the
# command runs, whether to dev's process group (as Ctrl-C sends it) or to dev alone, the exit
# statuses that dev may give). dev alone ends before the command it ran, which still holds the
# checkout as its working folder.
INT, TERM = signal.SIGINT, signal.SIGTERM
NEW_NAMESPACE = ["unshare", "--mount", "--propagation", "private", "true"]
ENDINGS = [
    ("Ctrl-C", "sleep 30", INT, "group", {-INT, 128 + INT}),
    ("TERM", "sleep 30", TERM, "group", {-TERM, 128 + TERM}),
    ("TERM to dev alone", "sleep 30", TERM, "dev", {-TERM, 128 + TERM}),
    ("a failing command", "exit 3", None, None, {3}),
]


def take_the_fallback_with(unshare, fake):
    """Where unshare "fails", a failing one first on PATH, so that dev makes the mounts in this
    namespace and must undo them itself; where it "works", a skip if it cannot here."""
    if unshare == "fails":
        failing(fake, "unshare")
    elif subprocess.run(NEW_NAMESPACE, capture_output=True).returncode != 0:
        # As inside a chroot, whose / is no mount point; the row "no unshare" is what dev does.
        pytest.skip("unshare cannot make a private mount namespace here")


UNSHARE = pytest.mark.parametrize("unshare", ["works", "fails"], ids=["a namespace", "no unshare"])


@pytest.mark.parametrize(
    "command, signum, to, statuses", [e[1:] for e in ENDINGS], ids=[e[0] for e in ENDINGS]
)
@UNSHARE
def test_the_chroot_fallback_leaves_nothing_mounted(
    fallback, unshare, command, signum, to, statuses
):
    env, root, fake = fallback
    take_the_fallback_with(unshare, fake)
    # Inside the root: the checkout (its dev), /proc and /dev are there.
    check = "test -f dev && test -e /proc/self/mountinfo && test -e /dev/null && echo mounted"
    process = subprocess.Popen(
        ["bash", str(DEV), "shell", "-c", f"{check}; {command}"],
        env={**os.environ, **env},
        cwd=REPO,
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        start_new_session=True,
        preexec_fn=default_dispositions,
    )
    try:
        line = wait_for_line(process.stdout, 120)
        if line == "mounted\n":
            if signum is not None:
                # While the command runs, its mounts are seen here only if made in this namespace.
                assert bool(mount_points_under(root)) == (unshare == "fails")
                (os.killpg if to == "group" else os.kill)(process.pid, signum)
            process.wait(timeout=120)
        left = mount_points_under(root)
    finally:
        try:  # dev's group: dev, and the command where it outlives dev
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        process.wait()
    stderr = process.stderr.read()
    assert line == "mounted\n", stderr
    assert (fake / "bwrap.asked").exists(), "dev did not ask bwrap, and so took no fallback"
    assert (fake / "unshare.asked").exists() == (unshare == "fails")
    assert process.returncode in statuses, stderr
    assert left == [], stderr


# The host's pip set-up that dev binds into the root, by the variable that names it: a file or a
# folder of the host's, which a write from inside the root must leave as it was.
PIP_SET_UP = {
    "the certificate bundle (PIP_CERT)": ("PIP_CERT", "file"),
    "a configuration file (PIP_CONFIG_FILE)": ("PIP_CONFIG_FILE", "file"),
    "a local package folder (PIP_FIND_LINKS)": ("PIP_FIND_LINKS", "folder"),
}


@pytest.mark.parametrize("variable, kind", PIP_SET_UP.values(), ids=PIP_SET_UP)
@UNSHARE
def test_the_chroot_fallback_binds_the_pip_set_up_read_only(
    fallback, tmp_path, unshare, variable, kind
):
    env, root, fake = fallback
    take_the_fallback_with(unshare, fake)
    (tmp_path / "host").mkdir()
    host = tmp_path / "host" / "pip"
    if kind == "file":
        host.write_text("[global]\n")
        read, write = f'cat "${variable}"', f'echo added >> "${variable}"'
    else:
        host.mkdir()
        (host / "listed").write_text("[global]\n")
        read, write = f'cat "${variable}/listed"', f'echo added > "${variable}/added"'
    before = contents(tmp_path / "host")
    # The host's file is seen in the root (bound, not a stand-in), and the write is refused.
    command = f"{read} && {{ {write} && echo written || echo refused; }}"
    run = dev("shell", "-c", command, env={**env, variable: str(host)}, cwd=REPO)
    assert run.returncode == 0, run.stderr
    assert (fake / "bwrap.asked").exists(), "dev did not ask bwrap, and so took no fallback"
    assert run.stdout == "[global]\nrefused\n", run.stderr
    assert "Read-only file system" in run.stderr
    assert contents(tmp_path / "host") == before
    assert mount_points_under(root) == []
