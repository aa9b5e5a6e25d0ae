"""Runs the built razedir on real temporary trees.

RAZEDIR_BIN names the program.  Every run gets its own session, so it has
no controlling terminal unless it is given a pseudo-terminal by run_pty.
RAZEDIR_TEST_ROOT, when set, names the directory (on the file system under
test) below which every test makes its trees; by default they go into the
temporary directory.
"""
import atexit
import os
import pty
import select
import shutil
import signal
import stat
import subprocess
import tempfile
import termios
import time
import unittest

from fixtures import mount, remove_tree, unmount

BIN = os.environ.get("RAZEDIR_BIN", "")
TEST_ROOT = os.environ.get("RAZEDIR_TEST_ROOT", "")
NOBODY = 65534

# Seconds that a wait for the program may go without progress: without
# anything new from the program and, where the wait knows the tree it
# works in, without an entry gone from it (or made in it).  It times
# nothing: a run that moves on, however slowly on a busy machine, never
# reaches it; it only turns a run that hangs into a failure that names the
# wait and shows what the program had written, instead of a suite that
# stops at CTest's limit without a word.
HANG_LIMIT = 60
# Seconds of quiet after which a wait counts the entries of its tree, to
# see whether the program still removes (or makes) them.
LOOK_EVERY = 5
# Seconds that one look at the program's outputs waits for more.
POLL = 0.05
_hangs = []  # what the waits that ran out in this process waited for


def kill_session(sid):
    """Kills every process of session sid: the program, and a shell of
    ours that runs it as a job."""
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.getsid(int(entry)) == sid:
                    os.kill(int(entry), signal.SIGKILL)
            except OSError:
                pass  # gone meanwhile


def entries_below(tree):
    """How many entries there are below tree, those that vanish while they
    are counted left out."""
    return sum(len(dirs) + len(files) for _, dirs, files in os.walk(tree))


class Progress:
    """Whether a program that is waited for moves on: it does while it
    writes (each output is passed to wrote), and, where tree names the
    directory it works in, while the number of entries below it changes:
    a removal makes it smaller, a benchmark's build larger.  stalled() is
    True once it has done neither for HANG_LIMIT seconds.  The tree is
    first counted after LOOK_EVERY seconds of quiet, so that a short run
    never meets the count."""

    def __init__(self, tree=None):
        self.tree = tree
        self.entries = None  # below the tree at the last look
        self.moved = self.looked = time.monotonic()

    def wrote(self, data):
        if data:
            self.moved = time.monotonic()
        return data

    def stalled(self):
        now = time.monotonic()
        if self.tree is not None and now - max(self.moved, self.looked) >= LOOK_EVERY:
            self.looked = now
            entries = entries_below(self.tree)
            if self.entries is not None and entries != self.entries:
                self.moved = now
            self.entries = entries
        return now - self.moved >= HANG_LIMIT

    def idle(self):
        """What the program did not do, for the failure's message."""
        if self.tree is None:
            return "nothing written"
        return "nothing written and no change below %s" % self.tree


def hung(what, idle="no change", **written):
    """Fails the test for a wait on the program that ran out: what it
    waited for, what did not happen, and each of the program's outputs so
    far."""
    _hangs.append(what)
    shown = "".join("\n%s so far: %r" % (name, data) for name, data in written.items())
    raise AssertionError("%s: %s for %d s, so the program was killed.%s"
                         % (what, idle, HANG_LIMIT, shown))


def after_a_hang():
    """Skips each later run once one in this process has hung: the next
    would most likely hang the same way, and the module would not end
    before CTest's limit with what the first one showed."""
    if _hangs:
        raise unittest.SkipTest("not run, since an earlier run hung: " + _hangs[0])


def gather(p, progress):
    """Reads the outputs of p that are pipes to their ends, then waits for
    p's end, for as long as progress sees p move on.  Returns whether p
    ended, and what each of those outputs ("stdout", "stderr") gave."""
    pipes = {f.fileno(): name for name, f in (("stdout", p.stdout), ("stderr", p.stderr)) if f}
    written = {name: b"" for name in pipes.values()}
    while pipes or p.poll() is None:
        if progress.stalled():
            return False, written
        if not pipes:
            time.sleep(POLL)
            continue
        for fd in select.select(list(pipes), [], [], POLL)[0]:
            data = progress.wrote(os.read(fd, 65536))
            if data:
                written[pipes[fd]] += data
            else:
                del pipes[fd]
    return True, written


def complete(args, **kw):
    """subprocess.run(args, **kw) in a session of its own, bounded: a run
    that writes nothing and removes nothing below its cwd for HANG_LIMIT
    seconds is killed with all it started and fails the test with what it
    wrote."""
    after_a_hang()
    progress = Progress(kw.get("cwd"))
    with subprocess.Popen(args, start_new_session=True, **kw) as p:
        ended, written = gather(p, progress)
        if not ended:
            kill_session(p.pid)
            p.wait()
            hung("%s, waiting for its end" % " ".join(map(str, args)), progress.idle(),
                 **written)
    return subprocess.CompletedProcess(args, p.returncode, written.get("stdout"),
                                       written.get("stderr"))


def clean_env(**extra):
    """The test's environment without a RAZEDIR preset, plus extra."""
    env = {k: v for k, v in os.environ.items() if k != "RAZEDIR"}
    env.update(extra)
    return env


def setting_env(name, value, **extra):
    """clean_env(**extra) with the variable name set to value, or unset
    where value is None, whatever the test's own environment holds."""
    env = clean_env(**extra)
    env.pop(name, None)
    if value is not None:
        env[name] = value
    return env


def traceable_env(env):
    """env for a run under a tracer: a sanitizer build's leak check, which
    cannot work there, left out."""
    return dict(env, ASAN_OPTIONS=env.get("ASAN_OPTIONS", "") + ":detect_leaks=0")


def strace_works(*flags):
    """True where strace is here and may trace a child with its own
    options flags beside -f (a container may forbid tracing, an old
    strace lack an option)."""
    if shutil.which("strace") is None:
        return False
    p = subprocess.run(["strace", "-f"] + list(flags) + ["-o", os.devnull, "true"],
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
    return p.returncode == 0


def mounted_or_skip(*args):
    """Mounts with mount's args, the target last, or skips the test where
    that cannot be done: not as root, or on a host that refuses.  Gives the
    function that unmounts it again."""
    if os.geteuid() != 0:
        raise unittest.SkipTest("mounting needs root")
    if not mount(*args):
        raise unittest.SkipTest("mount is not allowed here")
    return lambda: unmount(args[-1])


def preloading_env(library, **extra):
    """clean_env(**extra) with the test library preloaded into the program.
    A sanitizer's run-time would refuse to start behind the library, so it
    is told not to check the order."""
    env = clean_env(LD_PRELOAD=library, **extra)
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
    return env


def dropping_to(user):
    """A function that makes the process that calls it user, in no group
    but user's own."""
    def drop():
        os.setgroups([])
        os.setgid(user)
        os.setuid(user)
    return drop


def run(args, cwd, env=None, user=None, merged=False):
    """Runs razedir with args in cwd; returns (status, stdout, stderr) as
    bytes.  user=NOBODY drops root for the run.  merged=True sends both
    streams into one pipe, returned as stdout, to show their order."""
    as_other = user is not None and os.geteuid() == 0
    drop = dropping_to(user) if as_other else None
    if as_other:
        others_can_enter(cwd, drop)
    program = reachable_binary() if as_other else BIN
    p = complete([program] + list(args), cwd=cwd, env=env or clean_env(),
                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                 stderr=subprocess.STDOUT if merged else subprocess.PIPE, preexec_fn=drop)
    return p.returncode, p.stdout, p.stderr or b""


def run_pty(args, cwd, keys, env=None, wait_for=b"(Y/N) ", user=None):
    """Runs razedir with a pseudo-terminal as its controlling terminal and
    all three streams.  keys is a list of byte strings: each is typed once
    the screen shows wait_for one more time than before and the program
    waits for a key (the terminal echoes nothing and edits no lines), so
    that the terminal itself never echoes or edits what is typed.  A
    program that shows nothing new and removes nothing below cwd for
    HANG_LIMIT seconds is killed and fails the test.  user=NOBODY drops
    root for the run, as in run.  Returns (wait status, everything the
    terminal showed)."""
    after_a_hang()
    as_other = user is not None and os.geteuid() == 0
    if as_other:
        others_can_enter(cwd, dropping_to(user))
    program = reachable_binary() if as_other else BIN
    pid, fd = pty.fork()
    if pid == 0:
        try:
            if as_other:
                dropping_to(user)()
            os.chdir(cwd)
            os.execve(program, [program] + list(args), env or clean_env())
        finally:
            os._exit(127)
    what = "razedir %s on a terminal, typed %r, waiting for its end" % (" ".join(args), keys)
    shown = b""
    pending = list(keys)
    progress = Progress(cwd)
    status = None
    try:
        while status is None:
            if progress.stalled():
                end_hung(pid, what, progress, terminal=shown)
            if (pending and shown.count(wait_for) > len(keys) - len(pending)
                    and reads_keys(fd)):
                os.write(fd, pending.pop(0))
                continue
            ready, _, _ = select.select([fd], [], [], POLL)
            if ready:
                try:
                    data = progress.wrote(os.read(fd, 4096))
                except OSError:
                    break  # the program is gone and the terminal hung up
                if not data:
                    break
                shown += data
            else:
                done, status = os.waitpid(pid, os.WNOHANG)
                if done:
                    shown += drain(fd, time.monotonic() + HANG_LIMIT)
                else:
                    status = None
    finally:
        os.close(fd)
    while status is None:
        done, found = os.waitpid(pid, os.WNOHANG)
        if done:
            status = found
        elif progress.stalled():
            end_hung(pid, what, progress, terminal=shown)
        else:
            time.sleep(0.01)
    return status, shown


def end_hung(pid, what, progress, **written):
    """Kills the session that pid leads and collects pid; fails the test
    with what it wrote."""
    kill_session(pid)
    os.waitpid(pid, 0)
    hung(what, progress.idle(), **written)


def reads_keys(fd):
    """True while the terminal is set for reading single keys unechoed."""
    try:
        lflag = termios.tcgetattr(fd)[3]
    except termios.error:
        return False
    return lflag & (termios.ICANON | termios.ECHO) == 0


def drain(fd, deadline):
    """What the terminal still holds, read until it is quiet or the
    deadline has passed."""
    out = b""
    while time.monotonic() < deadline and select.select([fd], [], [], 0.05)[0]:
        try:
            data = os.read(fd, 4096)
        except OSError:
            break
        if not data:
            break
        out += data
    return out


def build(root, tree):
    """Makes tree below root.  tree maps names to a dict (a directory), to
    bytes or str (a file), or to a tuple ("link", target) or
    ("ro", content) for a symbolic link or a read-only file."""
    os.makedirs(root, exist_ok=True)
    for name, item in tree.items():
        path = os.path.join(root, name)
        if isinstance(item, dict):
            build(path, item)
        elif isinstance(item, tuple) and item[0] == "link":
            os.symlink(item[1], path)
        elif isinstance(item, tuple) and item[0] == "ro":
            write(path, item[1])
            os.chmod(path, 0o444)
        else:
            write(path, item)


def chain(names, files, inner=None):
    """The tree (as build takes it) of directories nested one in the next,
    named names from the top down, beside the files at every level; the
    last directory holds inner, by default the files too."""
    tree = dict(files) if inner is None else inner
    for name in reversed(names):
        tree = {name: tree, **files}
    return tree


def write(path, content):
    with open(path, "wb") as f:
        f.write(content.encode() if isinstance(content, str) else content)


def snapshot(root):
    """Every entry below root with its type, mode, size and link target."""
    seen = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for name in dirnames + filenames:
            path = os.path.join(dirpath, name)
            st = os.lstat(path)
            target = os.readlink(path) if stat.S_ISLNK(st.st_mode) else None
            seen[os.path.relpath(path, root)] = (st.st_mode, st.st_size, st.st_nlink, target)
    return seen


def without_link_counts(snap):
    """A snapshot without the link counts: a hard link of an outside file
    that the program deletes inside the tree lowers them, rightly."""
    return {name: (mode, size, target) for name, (mode, size, _, target) in snap.items()}


TEMP_PLACES = (tempfile.gettempdir(), "/tmp", "/var/tmp", "/dev/shm")


def others_can_enter(path, drop):
    """Skips the test where a file system keeps other users out of path
    whatever its modes say (a FUSE mount without allow_other)."""
    if subprocess.run(["/bin/sh", "-c", 'cd "$1"', "sh", path], preexec_fn=drop,
                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0:
        raise unittest.SkipTest("the file system under %s lets no other user in" % path)


def reachable_tempdir(bases=None):
    """A new directory that an unprivileged user can enter: below the first
    of bases (by default the test root if there is one, else the usual
    temporary places) whose every ancestor others may search."""
    if bases is None:
        bases = (TEST_ROOT,) if TEST_ROOT else TEMP_PLACES
    for base in bases:
        parts = os.path.realpath(base).split("/")
        ancestors = ["/".join(parts[:i]) or "/" for i in range(1, len(parts) + 1)]
        if all(os.stat(a).st_mode & stat.S_IXOTH for a in ancestors):
            d = tempfile.mkdtemp(prefix="razedir-", dir=base)
            os.chmod(d, 0o755)
            return d
    raise unittest.SkipTest("no temporary place that others can enter")


_copy = []


def reachable_binary():
    """A copy of the program that an unprivileged user can run, since the
    build may sit where only its owner can enter."""
    if not _copy:
        d = reachable_tempdir(TEMP_PLACES)
        atexit.register(remove_tree, d)
        _copy.append(os.path.join(d, "razedir"))
        shutil.copy2(BIN, _copy[0])
        os.chmod(_copy[0], 0o755)
    return _copy[0]


class TreeTest(unittest.TestCase):
    """A test with its own temporary directory, self.tmp, removed after."""

    def setUp(self):
        if not BIN:
            self.skipTest("RAZEDIR_BIN is not set")
        self.tmp = reachable_tempdir()
        self.addCleanup(remove_tree, self.tmp)

    def path(self, *names):
        return os.path.join(self.tmp, *names)

    def razedir(self, *args, **kw):
        kw.setdefault("cwd", self.tmp)
        return run(args, **kw)
