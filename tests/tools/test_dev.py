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
    # Nothing is written beside it either, a lock among them.
    assert sorted(tmp_path.iterdir()) == [folder]


# Where a lock is beside it (a dev used that name before, and another may be removing a half-made
# root there), the folder is judged again once dev holds the lock, and refused as before.
@pytest.mark.parametrize("named", ["the folder", "a symlink to it"])
def test_a_folder_in_use_with_a_lock_beside_it_is_refused_under_the_lock(tmp_path, named):
    folder = tmp_path / "in use"
    (folder / "sub").mkdir(parents=True)
    (folder / "sub" / "notes.txt").write_text("kept\n")
    (tmp_path / "in use.lock").touch()
    (tmp_path / "link").symlink_to(folder)
    name = folder if named == "the folder" else tmp_path / "link"
    run = dev("build", env={"ZUVRA_DEV_ROOT": str(name)})
    assert run.returncode == 1, run.stderr
    as_named = "" if name == folder else f", as {name}"
    refusal = f"dev: {folder} (ZUVRA_DEV_ROOT{as_named}) is not empty and was not made by dev"
    assert run.stderr.splitlines()[0].startswith(refusal), run.stderr
    assert len(run.stderr.splitlines()) == 1, run.stderr
    assert contents(folder) == {"sub": None, "sub/notes.txt": "kept\n"}
    assert sorted(p.name for p in tmp_path.iterdir()) == ["in use", "in use.lock", "link"]


@pytest.mark.parametrize("named", ["the file", "a symlink to it"])
def test_a_file_named_as_the_root_is_refused(tmp_path, named):
    path = tmp_path / "a file"
    path.write_text("kept\n")
    (tmp_path / "link").symlink_to(path)
    name = path if named == "the file" else tmp_path / "link"
    run = dev("build", env={"ZUVRA_DEV_ROOT": str(name)})
    assert run.returncode == 1, run.stderr
    lines = run.stderr.splitlines()
    as_named = "" if name == path else f", as {name}"
    assert len(lines) == 1, run.stderr
    assert lines[0].startswith(f"dev: {path} (ZUVRA_DEV_ROOT{as_named}) is not a folder"), lines
    assert path.read_text() == "kept\n"
    assert sorted(tmp_path.iterdir()) == [path, tmp_path / "link"]


# A name that cannot be resolved, for a link that leads back to itself: refused on one line,
# with nothing made beside it (a lock among them).
LOOPS = {
    "a symlink to itself": ({"root": "root"}, "root", "root"),
    "two symlinks to each other": ({"root": "other", "other": "root"}, "root", "root"),
    "a folder under a loop": ({"loop": "loop"}, "loop/root", "loop"),
}


@pytest.mark.parametrize("links, named, looping", LOOPS.values(), ids=LOOPS)
def test_a_symlink_loop_named_as_the_root_is_refused(tmp_path, links, named, looping):
    for name, target in links.items():
        (tmp_path / name).symlink_to(tmp_path / target)
    run = dev("shell", "-c", "true", env={"ZUVRA_DEV_ROOT": str(tmp_path / named)})
    assert run.returncode == 1, run.stderr
    lines = run.stderr.splitlines()
    assert len(lines) == 1, run.stderr
    assert lines[0].startswith(f"dev: {tmp_path / named} (ZUVRA_DEV_ROOT) cannot be resolved"), (
        lines
    )
    assert f"{tmp_path / looping} is a symlink loop" in lines[0], lines
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted(links)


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


def set_up_lists(text):
    """The two package lists of a dev's text, as bash code."""
    lists = re.findall(r"^(?:packages|pip_packages)=\(.*?\)$", text, re.S | re.M)
    assert len(lists) == 2, "the package lists of dev are not where this test reads them"
    return "\n".join(lists)


def set_up_marks():
    """The lines of .zuvra-packages for the lists in dev: the Debian packages, then the pip line."""
    printed = '; printf "%s\\n" "${packages[@]}"; printf "pip: %s\\n" "${pip_packages[*]}"'
    return subprocess.run(
        ["bash", "-c", set_up_lists(DEV.read_text()) + printed],
        capture_output=True,
        text=True,
        check=True,
    ).stdout


def make_small_root(root):
    root.mkdir()
    for entry in Path("/").iterdir():
        if entry.is_symlink():  # /bin, /lib and so on where /usr is merged
            (root / entry.name).symlink_to(os.readlink(entry))
    files = set()
    # What a command needs, and what dev's set-up runs inside the root.
    for name in ("bash", "env", "sleep", "cat", "rm", "cp", "mv", "grep", "sed", "mkdir", "chmod"):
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
    (root / "opt" / "zuvra-venv").mkdir(parents=True)
    (root / "opt" / "zuvra-venv" / "pyvenv.cfg").write_text("include-system-site-packages = true\n")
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


@UNSHARE
def test_a_pip_bind_that_cannot_be_made_read_only_fails_the_command(fallback, tmp_path, unshare):
    env, root, fake = fallback
    take_the_fallback_with(unshare, fake)
    host = tmp_path / "host-cert"
    host.write_text("host's\n")
    # A mount that makes every bind but fails to remount this one read-only.
    fails = f'[ "$1 $2 $3" = "-o remount,bind,ro {root}{host}" ] && exit 1'
    (fake / "mount").write_text(f'#!/bin/sh\n{fails}\nexec {shutil.which("mount")} "$@"\n')
    (fake / "mount").chmod(0o755)
    run = dev("shell", "-c", "echo ran", env={**env, "PIP_CERT": str(host)}, cwd=REPO)
    assert run.returncode == 1, run.stderr
    assert run.stdout == ""
    refusal = f"dev: the bind of {host} into the root could not be made read-only"
    assert refusal in run.stderr.splitlines(), run.stderr
    assert host.read_text() == "host's\n"
    assert mount_points_under(root) == []


# Revisions of dev whose package lists differ, as clones, worktrees and old branches share one
# root, run in turn in the fallback's small root. There apt-get and python3 are programs of the
# test's own: apt-get logs what it is asked; python3 -m venv makes a venv whose python is the same
# program, as venv writes pyvenv.cfg before the rest; that python's pip installs a requirement as a
# file of site/ and a script of bin/ whose #! line names the venv it was run from. Each logs what it
# does in the root's /set-up.log, and while /hold exists it waits half way through its work.
STUB_APT_GET = """#!/bin/bash
echo "apt-get $*" >> /set-up.log
"""
STUB_PYTHON = """#!/bin/bash
held() { for ((i = 0; i < 12000; i++)); do [ -e /hold ] || return 0; sleep 0.01; done; }
if [ "$1 $2" = "-m venv" ]; then
  dir=${!#}
  echo "venv $dir" >> /set-up.log
  mkdir -p "$dir/bin" "$dir/site"
  echo "include-system-site-packages = false" > "$dir/pyvenv.cfg"
  held
  cp /usr/bin/python3 "$dir/bin/python"
  printf '#!%s/bin/python\\n' "$dir" > "$dir/bin/pip"
  chmod +x "$dir/bin/pip"
  echo "include-system-site-packages = true" > "$dir/pyvenv.cfg"
  exit 0
fi
dir=${0%/bin/*}
case "$1" in
  */bin/pip) shift ;;
  -m) shift 2 ;;
esac
[ "$1" = install ] || exit 2
shift
requirements=()
for word in "$@"; do [ "${word#-}" = "$word" ] && requirements+=("$word"); done
echo "pip $dir ${requirements[*]}" >> /set-up.log
held
for requirement in "${requirements[@]}"; do
  name=${requirement%%=*}
  echo "$requirement" > "$dir/site/$name"
  printf '#!%s/bin/python\\n' "$dir" > "$dir/bin/$name"
done
"""
VENV = "/opt/zuvra-venv"


def lists_of(text):
    """dev's two package lists, as bash prints them."""
    return [
        line.split()
        for line in subprocess.run(
            ["bash", "-c", set_up_lists(text) + "; echo ${packages[*]}; echo ${pip_packages[*]}"],
            capture_output=True,
            text=True,
            check=True,
        ).stdout.splitlines()
    ]


# Revisions of dev by what they change in its lists: Debian packages added, pip requirements
# added, and (old, new) requirements replaced.
REVISIONS = {
    "this": ((), (), ()),
    "longer": (("jq",), ("pyfiglet",), ()),
    "repinned": ((), (), (("ruff==0.17.7", "ruff==0.17.8"),)),
}


def revision(folder, name):
    """A checkout of its own holding dev as the revision has it; its folder and its lists."""
    debian, pip, replaced = REVISIONS[name]
    text = DEV.read_text()
    for words, start in [(debian, "\npackages=(\n"), (pip, "\npip_packages=(")]:
        assert start in text, "the package lists of dev are not where this test reads them"
        text = text.replace(start, start + "".join(f"{word} " for word in words))
    for old, new in replaced:
        assert old in text, f"{old} is not in the pip list of dev"
        text = text.replace(old, new)
    checkout = folder / name
    checkout.mkdir(exist_ok=True)
    (checkout / "dev").write_text(text)
    return checkout, lists_of(text)


@pytest.fixture
def shared_root(fallback):
    """(environment, root) of the fallback's small root with the stub set-up tools, and a venv of
    the stubs' own holding what the stamp of this revision's lists records."""
    env, root, _ = fallback
    for name, text in [("apt-get", STUB_APT_GET), ("python3", STUB_PYTHON)]:
        (root / "usr" / "bin").mkdir(parents=True, exist_ok=True)
        (root / "usr" / "bin" / name).write_text(text)
        (root / "usr" / "bin" / name).chmod(0o755)
    venv = root / VENV.lstrip("/")
    (venv / "bin").mkdir()
    (venv / "site").mkdir()
    shutil.copy2(root / "usr" / "bin" / "python3", venv / "bin" / "python")
    (venv / "bin" / "pip").write_text(f"#!{VENV}/bin/python\n")
    _, pip = lists_of(DEV.read_text())
    for requirement in pip:
        (venv / "site" / requirement.split("==")[0]).write_text(requirement + "\n")
    yield env, root


def whole_venv_check(pip):
    """A command that prints "whole" where the venv takes the system's packages and holds each of
    the requirements, at the version pinned."""
    checks = [f'[ "$(cat {VENV}/site/{r.split("==")[0]})" = "{r}" ]' for r in pip]
    return (
        f"grep -qx 'include-system-site-packages = true' {VENV}/pyvenv.cfg && "
        + " && ".join(checks)
        + " && echo whole"
    )


def set_up_log(root):
    log = root / "set-up.log"
    return log.read_text().splitlines() if log.exists() else []


def run_revision(checkout, pip, env):
    return subprocess.run(
        ["bash", str(checkout / "dev"), "shell", "-c", whole_venv_check(pip)],
        env={**os.environ, **env},
        cwd=checkout,
        stdin=subprocess.DEVNULL,
        capture_output=True,
        text=True,
        timeout=120,
    )


# (whether the root starts without its venv, revisions run in turn, what the set-up tools were
# asked by each, the pip line at the end). The stamp keeps what the root has installed, the union
# of the lists; the pip line holds one requirement of a project, the last installed (one venv
# cannot hold two versions of it).
THIS_PIP = "spiceypy de421 clang-format==21.1.8 ruff==0.17.7"
ALTERNATIONS = {
    "a longer list, then this one, twice": (
        False,
        ["longer", "this", "longer", "this"],
        [["apt-get install -y -qq jq", f"pip {VENV}.new pyfiglet"], [], [], []],
        f"{THIS_PIP} pyfiglet",
    ),
    "another pin of a formatter, then this one": (
        False,
        ["repinned", "this", "this"],
        [[f"pip {VENV}.new ruff==0.17.8"], [f"pip {VENV}.new ruff==0.17.7"], []],
        THIS_PIP,
    ),
    "a root without its venv, then a longer list": (
        True,
        ["this", "longer", "this"],
        [
            [f"venv {VENV}.new", f"pip {VENV}.new {THIS_PIP}"],
            ["apt-get install -y -qq jq", f"pip {VENV}.new pyfiglet"],
            [],
        ],
        f"{THIS_PIP} pyfiglet",
    ),
}


@pytest.mark.parametrize(
    "without_venv, order, asked, pip_line", ALTERNATIONS.values(), ids=ALTERNATIONS
)
def test_revisions_in_turn_install_only_what_the_root_lacks(
    shared_root, tmp_path, without_venv, order, asked, pip_line
):
    env, root = shared_root
    venv = root / VENV.lstrip("/")
    if without_venv:
        shutil.rmtree(venv)
    stamp = root / ".zuvra-packages"
    debian = [line for line in stamp.read_text().splitlines() if not line.startswith("pip: ")]
    for name, expected in zip(order, asked):
        checkout, (packages, pip) = revision(tmp_path, name)
        before = len(set_up_log(root))
        run = run_revision(checkout, pip, env)
        assert run.returncode == 0 and run.stdout == "whole\n", run.stderr
        assert set_up_log(root)[before:] == expected, name
        debian += [package for package in packages if package not in debian]
    assert stamp.read_text() == "".join(f"{line}\n" for line in debian) + f"pip: {pip_line}\n"
    # The venv was made once at most, never over itself; no copy of it is left; every script
    # names it.
    made = [line for line in set_up_log(root) if line.startswith("venv ")]
    assert made == [f"venv {VENV}.new"] * without_venv
    assert not (root / "opt" / "zuvra-venv.new").exists()
    scripts = {p.name: p.read_text() for p in (venv / "bin").iterdir() if p.name != "python"}
    assert set(scripts.values()) == {f"#!{VENV}/bin/python\n"}, scripts


# A command started while another revision's dev is setting the root up: one of a revision whose
# lists the root holds runs at once and finds the venv whole, as it was; one of the revision being
# set up waits for that set-up and finds what it installed.
DURING = {
    "a revision whose lists the root has": ("this", False),
    "the revision being set up": ("longer", True),
}


@pytest.mark.parametrize("name, waits", DURING.values(), ids=DURING)
def test_a_command_during_a_set_up_never_sees_a_half_made_venv(shared_root, tmp_path, name, waits):
    env, root = shared_root
    (root / "hold").touch()
    longer, (_, longer_pip) = revision(tmp_path, "longer")
    setting_up = subprocess.Popen(
        ["bash", str(longer / "dev"), "shell", "-c", "true"],
        env={**os.environ, **env},
        cwd=longer,
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )
    checkout, (_, pip) = revision(tmp_path, name)
    command = None
    try:
        # The set-up holds the lock, held up half way through pip.
        def in_the_venv():
            return any(line.startswith(("pip ", "venv ")) for line in set_up_log(root))

        assert wait_for(lambda: in_the_venv() or setting_up.poll() is not None, 120), "progress"
        assert setting_up.poll() is None, setting_up.stderr.read()
        command = subprocess.Popen(
            ["bash", str(checkout / "dev"), "shell", "-c", whole_venv_check(pip)],
            env={**os.environ, **env},
            cwd=checkout,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
        )
        if waits:
            said = wait_for_line(command.stderr, 120)
            assert said.startswith("dev: waiting for the other dev"), said
        else:
            out, err = command.communicate(timeout=120)
            assert (command.returncode, out) == (0, "whole\n"), err
        (root / "hold").unlink()
        assert setting_up.wait(timeout=120) == 0, setting_up.stderr.read()
        out, err = command.communicate(timeout=120)
        assert (command.returncode, out) == (0, "whole\n"), err
    finally:
        (root / "hold").unlink(missing_ok=True)
        for process in (setting_up, command):
            if process is not None and process.poll() is None:
                process.kill()
                process.communicate()
    after = run_revision(longer, longer_pip, env)
    assert after.returncode == 0 and after.stdout == "whole\n", after.stderr


# Two first uses of one new root at once, with programs of the test's own first on PATH: a
# debootstrap that writes the marks of a root set up and a bwrap that runs the command on the host
# (so that no root is made and nothing is mounted), and an rm that removes a root's marker before
# the rest, as the real one may. Each says what it was asked in a log and then waits, holding the
# first dev there, until the test lets it go.
STUB_BWRAP = """#!/bin/bash
# The probe (no --chdir) succeeds; a command runs in its folder, after the options.
while [ $# -gt 0 ] && [ "$1" != --chdir ]; do shift; done
[ $# -gt 0 ] || exit 0
cd "$2" && shift 2 && exec "$@"
"""
STUB_DEBOOTSTRAP = """#!/bin/bash
target=${{@: -2:1}}  # debootstrap OPTIONS SUITE TARGET MIRROR
echo "debootstrap $target" >> "{log}"
for _ in $(seq 12000); do [ -e "{go}" ] && break; sleep 0.01; done
mkdir -p "$target/etc/apt/apt.conf.d" "$target/opt/zuvra-venv"
cp "{marks}" "$target/.zuvra-packages"
# and the venv, so that the set-up finds nothing left to do
echo "include-system-site-packages = true" > "$target/opt/zuvra-venv/pyvenv.cfg"
"""
STUB_RM = """#!/bin/bash
if [ "$1" = -rf ] && [ "$2" = --one-file-system ]; then
  echo "rm $3" >> "{log}"
  "{rm}" -f "$3/.zuvra-made-by-dev"
  for _ in $(seq 12000); do [ -e "{go}" ] && break; sleep 0.01; done
fi
exec "{rm}" "$@"
"""


def host_mirror_found():
    """Whether dev's host_mirror finds a mirror in this host's apt sources, which it reads before
    it calls debootstrap."""
    found = re.search(r"^host_mirror\(\) \{.*?^\}$", DEV.read_text(), re.S | re.M)
    assert found, "host_mirror of dev is not where this test reads it"
    run = subprocess.run(["bash", "-c", found[0] + "\nhost_mirror"], capture_output=True)
    return run.returncode == 0


def wait_for(condition, seconds):
    """Polls condition until it holds or seconds pass (a guard against a hang); its last value."""
    end = time.monotonic() + seconds
    while not (held := condition()) and time.monotonic() < end:
        time.sleep(0.01)
    return held


# (the name the first dev gives the root, the second's, whether the first finds a half-made root
# of dev's, which it removes before it makes the root again)
FIRST_USES = {
    "a new folder, then a symlink to it": ("folder", "link", False),
    "a symlink to a new folder, then the folder": ("link", "folder", False),
    "a half-made root, then the same folder while it is removed": ("folder", "folder", True),
}


@pytest.mark.parametrize("first, second, half_made", FIRST_USES.values(), ids=FIRST_USES)
def test_two_first_uses_of_one_root_set_it_up_once(tmp_path, first, second, half_made):
    if os.geteuid() != 0:
        pytest.skip("dev runs as root only")
    if not host_mirror_found():
        pytest.skip("no Debian mirror in this host's apt sources, which dev reads first")
    log, go, marks = tmp_path / "log", tmp_path / "go", tmp_path / "marks"
    marks.write_text(set_up_marks())
    fake = tmp_path / "bin"
    fake.mkdir()
    words = {"log": log, "go": go, "marks": marks, "rm": shutil.which("rm")}
    for name, text in [("bwrap", STUB_BWRAP), ("debootstrap", STUB_DEBOOTSTRAP), ("rm", STUB_RM)]:
        (fake / name).write_text(text.format(**words))
        (fake / name).chmod(0o755)
    root, link = tmp_path / "root", tmp_path / "link"
    link.symlink_to(root)
    if half_made:
        (root / "usr").mkdir(parents=True)
        (root / "usr" / "half").touch()
        (root / ".zuvra-made-by-dev").touch()
    names = {"folder": root, "link": link}
    path = f"{fake}:{os.environ['PATH']}"

    def start(name):
        return subprocess.Popen(
            ["bash", str(DEV), "shell", "-c", "echo ran"],
            env={**os.environ, "ZUVRA_DEV_ROOT": str(names[name]), "PATH": path},
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
        )

    def logged():
        return log.read_text().splitlines() if log.exists() else []

    devs = [start(first)]
    try:
        # The first holds the lock, held up in its debootstrap (or its rm).
        assert wait_for(lambda: logged() or devs[0].poll() is not None, 120), "no progress"
        assert devs[0].poll() is None, devs[0].stderr.read()
        devs.append(start(second))
        # The second says that it waits, or goes on to a set-up of its own, or ends.
        said, end = [], time.monotonic() + 120
        while len(logged()) < 2 and devs[1].poll() is None and time.monotonic() < end:
            if select.select([devs[1].stderr], [], [], 0.01)[0]:
                said.append(devs[1].stderr.readline())
                if said[-1].startswith("dev: waiting for the other dev"):
                    break
        go.touch()
        outcomes = [process.communicate(timeout=120) for process in devs]
    finally:
        go.touch()
        for process in devs:
            if process.poll() is None:
                process.kill()
                process.communicate()
    said += outcomes[1][1].splitlines(keepends=True)
    waits = f"dev: waiting for the other dev that is setting up the development root {root}"
    assert said[0] == f"{waits} (it holds {root}.lock)\n", said
    assert [process.returncode for process in devs] == [0, 0], outcomes
    assert [out for out, _ in outcomes] == ["ran\n", "ran\n"], outcomes
    assert logged() == [f"rm {root}"] * half_made + [f"debootstrap {root}"]
    assert link.is_symlink() and os.readlink(link) == str(root)
    assert (root / ".zuvra-complete").exists() and not (root / "usr" / "half").exists()
    assert sorted(p.name for p in tmp_path.glob("*.lock")) == ["root.lock"]


# How this suite was started: from a terminal, SIGINT and SIGQUIT at their defaults; as a
# background job of a script (./dev test &), by nohup or by a CI runner that starts its steps so,
# both ignored. The tests that signal a child set its dispositions themselves, so that they pass
# either way. Each row runs the checks' tests again (this test aside) in a pytest started so.
STARTS = {
    "from a terminal": signal.SIG_DFL,
    "as a background job (SIGINT and SIGQUIT ignored)": signal.SIG_IGN,
}
THIS_TEST = "test_the_checks_tests_pass_however_they_are_started"


@pytest.mark.parametrize("disposition", STARTS.values(), ids=STARTS)
def test_the_checks_tests_pass_however_they_are_started(tmp_path, disposition):
    def started_so():
        for signum in (signal.SIGINT, signal.SIGQUIT):
            signal.signal(signum, disposition)

    run = subprocess.run(
        [sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "-k", f"not {THIS_TEST}"]
        + [f"--basetemp={tmp_path / 'pytest'}", str(REPO / "tests" / "tools")],
        cwd=REPO,
        stdin=subprocess.DEVNULL,
        capture_output=True,
        text=True,
        timeout=1800,
        preexec_fn=started_so,
    )
    assert run.returncode == 0, run.stdout[-4000:] + run.stderr[-2000:]
    assert re.search(r"\b\d+ passed\b", run.stdout) and " failed" not in run.stdout, run.stdout
