"""Helpers for the hardening tests: a process that swaps tree entries for
links while razedir runs, a pseudo-terminal of our own whose settings can
be read from outside, runs under resource limits and nested trees whose
paths have exact lengths as the program builds them."""
import ctypes
import errno
import fcntl
import os
import resource
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest

from harness import (BIN, HANG_LIMIT, Progress, after_a_hang, clean_env, complete, drain, gather,
                     hung, kill_session)

AT_FDCWD = -100
RENAME_EXCHANGE = 2
_libc = ctypes.CDLL(None, use_errno=True)


def exchange(a, b):
    """Swaps the entries a and b atomically; False when either is gone."""
    if _libc.renameat2(AT_FDCWD, os.fsencode(a), AT_FDCWD, os.fsencode(b), RENAME_EXCHANGE) == 0:
        return True
    err = ctypes.get_errno()
    if err in (errno.ENOENT, errno.ENOTDIR, errno.EISDIR, errno.ENOTEMPTY):
        return False
    raise OSError(err, os.strerror(err), a)


def read_by(fd, deadline, size=4096):
    """One read of fd; None when the deadline passes with nothing to read."""
    left = deadline - time.monotonic()
    if left <= 0 or not select.select([fd], [], [], left)[0]:
        return None
    return os.read(fd, size)


class Swapper:
    """A child process that swaps every pair (a, b) back and forth in a
    tight loop from start() until stop(), which returns how many swaps
    succeeded.  It is ready, with its first round done, when start()
    returns."""

    def __init__(self, pairs):
        self.pairs = list(pairs)
        self.pid = None

    def start(self):
        stop_r, self.stop_w = os.pipe()
        self.count_r, count_w = os.pipe()
        self.pid = os.fork()
        if self.pid == 0:
            os.close(self.stop_w)
            os.close(self.count_r)
            swaps, code = 0, 1
            try:
                first = True
                while first or not select.select([stop_r], [], [], 0)[0]:
                    for _ in range(32):
                        for a, b in self.pairs:
                            swaps += exchange(a, b)
                    if first:
                        os.write(count_w, b"R")
                        first = False
                os.write(count_w, str(swaps).encode())
                code = 0
            finally:
                os._exit(code)
        os.close(stop_r)
        os.close(count_w)
        if read_by(self.count_r, time.monotonic() + HANG_LIMIT, 1) != b"R":
            self.kill()
            raise RuntimeError("the swapper did not start")
        return self

    def stop(self):
        os.close(self.stop_w)
        data = b""
        deadline = time.monotonic() + HANG_LIMIT
        while chunk := read_by(self.count_r, deadline, 64):
            data += chunk
        os.close(self.count_r)
        if chunk is None:
            self.kill()
            raise RuntimeError("the swapper did not stop within %d s" % HANG_LIMIT)
        _, status = os.waitpid(self.pid, 0)
        if status != 0:
            raise RuntimeError("the swapper failed")
        return int(data)

    def kill(self):
        os.kill(self.pid, signal.SIGKILL)
        os.waitpid(self.pid, 0)


def run_limited(args, cwd, nofile):
    """Runs razedir with at most nofile descriptors; returns (status,
    stdout, stderr) as bytes."""
    def limit():
        resource.setrlimit(resource.RLIMIT_NOFILE, (nofile, nofile))
    p = complete([BIN] + list(args), cwd=cwd, env=clean_env(), stdin=subprocess.DEVNULL,
                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=limit)
    return p.returncode, p.stdout, p.stderr


# A session leader that runs its arguments as a job of its terminal, as a
# shell with job control does, and ends as the job does: by the same
# signal, or with the same status.  Its first argument says how: started
# in the foreground, or in the "background", and whether the leader
# ignores SIGHUP ("leader-ignores-hangup") while the job does not.  When
# the job stops it takes the terminal back; SIGUSR1 brings the job to the
# foreground again and continues it, as "fg" does.
JOB_SHELL = r"""
import os, signal, sys
how, command = sys.argv[1], sys.argv[2:]
tty = os.open("/dev/tty", os.O_RDWR)
signal.signal(signal.SIGTTOU, signal.SIG_IGN)
pid = os.fork()
if pid == 0:
    os.setpgid(0, 0)
    if how != "background":
        os.tcsetpgrp(tty, os.getpid())
    os.close(tty)
    signal.signal(signal.SIGTTOU, signal.SIG_DFL)
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    os.execv(command[0], command)
if how == "leader-ignores-hangup":
    signal.signal(signal.SIGHUP, signal.SIG_IGN)


def continue_in_foreground():
    os.tcsetpgrp(tty, pid)
    os.killpg(pid, signal.SIGCONT)


# The handler runs between two steps of this loop: while the terminal is
# being taken back (a mask would not hold it off, since the interpreter
# runs a handler after the signal itself has come), it only leaves fg for
# the loop to do once that is done.
taking_back = False
fg_due = False


def fg(*_):
    global fg_due
    if taking_back:
        fg_due = True
    else:
        continue_in_foreground()


def stopped():
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] in ("T", "t")
    except OSError:
        return False


signal.signal(signal.SIGUSR1, fg)
while True:
    _, status = os.waitpid(pid, os.WUNTRACED)
    if not os.WIFSTOPPED(status):
        break
    # fg may have continued the job between its stop and this report:
    # the terminal is taken back only from a job still stopped.
    taking_back = True
    if stopped():
        os.tcsetpgrp(tty, os.getpgrp())
    taking_back = False
    if fg_due:
        fg_due = False
        continue_in_foreground()
if os.WIFSIGNALED(status):
    signal.signal(os.WTERMSIG(status), signal.SIG_DFL)
    os.kill(os.getpid(), os.WTERMSIG(status))
os._exit(os.waitstatus_to_exitcode(status))
"""

# With EXTPROC in the terminal's local modes and packet mode on its far
# end, each change of the terminal's modes shows there as a packet of its
# own with this bit, even one put back at once.
EXTPROC = 0o200000
TIOCPKT_IOCTL = 0x40


def taking_terminal(name, ignored=()):
    """A function that, run in a child, leads a new session whose
    controlling terminal is name, with no core dump and the signals
    ignored."""
    def attach():
        os.setsid()
        fd = os.open(name, os.O_RDWR)
        fcntl.ioctl(fd, termios.TIOCSCTTY, 0)
        os.close(fd)
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
        for sig in ignored:
            signal.signal(sig, signal.SIG_IGN)
    return attach


class Terminal:
    """A pseudo-terminal that becomes razedir's controlling terminal while
    its standard streams are pipes, so that the prompt is read from stdout
    and the terminal carries only the keys and their echo.  The test keeps
    the terminal's far end open to read its settings at any time.  A wait
    for output lasts while the program writes, one for its end also while
    the tree below its cwd changes, one for a change of its state at most
    HANG_LIMIT seconds: past that the program is killed and the test
    fails with all it wrote."""

    def __init__(self, packets=False):
        """With packets, every change of the terminal's modes is seen on
        its far end: modes_changed() tells."""
        self.master, self.slave = os.openpty()
        self.packets = packets
        self.changes = 0
        if packets:
            attrs = self.settings()
            attrs[3] |= EXTPROC
            termios.tcsetattr(self.slave, termios.TCSANOW, attrs)
            fcntl.ioctl(self.master, termios.TIOCPKT, struct.pack("i", 1))
        self.before = self.settings()
        self.after = None
        self.out = b""
        self.screen = b""
        self.err = b""
        self.proc = None
        self.cwd = None

    def close(self):
        for fd in (self.master, self.slave):
            if fd is not None:
                os.close(fd)
        self.master = self.slave = None
        if self.proc is not None and self.proc.poll() is None:
            kill_session(self.proc.pid)
            self.proc.communicate()

    def settings(self):
        return termios.tcgetattr(self.slave)

    def set_interrupt_key(self, key):
        """Makes key the terminal's interrupt key, from now on the settings
        the program must leave behind."""
        attrs = self.settings()
        attrs[6][termios.VINTR] = key
        termios.tcsetattr(self.slave, termios.TCSANOW, attrs)
        self.before = self.settings()

    def type(self, keys):
        os.write(self.master, keys)

    def start(self, args, cwd, ignore_hangup=False, ignored=(), job=None):
        """Starts razedir with args in cwd, the signals ignored (SIGHUP too
        with ignore_hangup).  With job, a shell of ours leads the session
        and runs razedir as a job, as a shell with job control does, so
        that a stop signal stops it; the shell ends as razedir does.  job
        is how JOB_SHELL starts it: "foreground", "background" or
        "leader-ignores-hangup"."""
        after_a_hang()
        self.cwd = cwd
        attach = taking_terminal(os.ttyname(self.slave),
                                 tuple(ignored) + ((signal.SIGHUP,) if ignore_hangup else ()))
        command = [sys.executable, "-c", JOB_SHELL, job, BIN] if job else [BIN]
        self.proc = subprocess.Popen(command + list(args), cwd=cwd, env=clean_env(),
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, preexec_fn=attach)

    def foreground(self):
        """The process group in the terminal's foreground: razedir's own
        when it runs as a job."""
        return os.tcgetpgrp(self.master)

    def job(self):
        """razedir's pid where it runs as a job: the shell's child, once it
        runs the program."""
        deadline = time.monotonic() + HANG_LIMIT
        while time.monotonic() < deadline:
            for entry in os.listdir("/proc"):
                try:
                    with open("/proc/%s/stat" % entry) as f:
                        parent = int(f.read().rsplit(")", 1)[1].split()[1])
                    program = os.path.realpath("/proc/%s/exe" % entry)
                except (OSError, ValueError, IndexError):
                    continue  # no process, or gone meanwhile
                if parent == self.proc.pid and program == os.path.realpath(BIN):
                    return int(entry)
            os.sched_yield()
        self.hung("the job to start")

    def suspended(self, pid):
        """Waits until the job pid is stopped and the shell has taken the
        terminal back."""
        if not self.wait_until_stopped(pid):
            self.hung("its stop")
        deadline = time.monotonic() + HANG_LIMIT
        while self.foreground() != self.proc.pid:
            if time.monotonic() >= deadline:
                self.hung("the shell to take the terminal back")
            os.sched_yield()

    def fg(self):
        """Has the shell bring the job back to the foreground and continue
        it."""
        self.proc.send_signal(signal.SIGUSR1)

    def unframed(self, chunk):
        """One read of the far end without the packets' framing: the data,
        or None for a packet that tells of a change, which it counts."""
        if not self.packets or not chunk:
            return chunk
        if chunk[0] == termios.TIOCPKT_DATA:
            return chunk[1:]
        self.changes += chunk[0] & TIOCPKT_IOCTL != 0
        return None

    def read_master(self, deadline):
        """The next data from the far end; None when the deadline passes
        first."""
        while True:
            chunk = read_by(self.master, deadline)
            if chunk is None:
                return None
            data = self.unframed(chunk)
            if data is not None:
                return data

    def modes_changed(self):
        """How many changes of the terminal's modes its far end has seen
        since the last call (with packets)."""
        while select.select([self.master], [], [], 0)[0]:
            self.screen += self.unframed(os.read(self.master, 4096)) or b""
        changes, self.changes = self.changes, 0
        return changes

    def written(self):
        """What the program has written on standard output since the last
        read of it, once it can write no more for now (it is stopped)."""
        data = b""
        while select.select([self.proc.stdout], [], [], 0)[0]:
            chunk = os.read(self.proc.stdout.fileno(), 4096)
            if not chunk:
                break
            data += chunk
        self.out += data
        return data

    def hung(self, waiting_for, idle="no change"):
        """Kills the program, which did not get to waiting_for (idle says
        what it did not do meanwhile), and fails the test with all it
        wrote."""
        if self.proc.returncode is None:
            kill_session(self.proc.pid)
            rest, err = self.proc.communicate()
            self.out += rest
            self.err += err
        if self.master is not None and not self.packets:
            self.screen += drain(self.master, time.monotonic() + HANG_LIMIT)
        hung("razedir on a terminal, waiting for " + waiting_for, idle,
             stdout=self.out, stderr=self.err, terminal=self.screen)

    def wait_until_stopped(self, pid):
        """Returns True once pid is stopped, or False when it ended first."""
        deadline = time.monotonic() + HANG_LIMIT
        while time.monotonic() < deadline:
            try:
                with open("/proc/%d/stat" % pid) as f:
                    state = f.read().rsplit(")", 1)[1].split()[0]
            except FileNotFoundError:
                return False
            if state in ("T", "t"):
                return True
            if state in ("Z", "X"):
                return False
            os.sched_yield()
        self.hung("its stop")

    def read_until(self, text):
        """Reads stdout until it has shown text once more; False at its end."""
        wanted = self.out.count(text) + 1
        while self.out.count(text) < wanted:
            chunk = read_by(self.proc.stdout.fileno(), time.monotonic() + HANG_LIMIT)
            if chunk is None:
                self.hung("%r on standard output" % text, "nothing written")
            if not chunk:
                return False
            self.out += chunk
        return True

    def echo_until(self, text):
        """Reads what the program wrote on the terminal until it holds text."""
        while text not in self.screen:
            chunk = self.read_master(time.monotonic() + HANG_LIMIT)
            if chunk is None:
                self.hung("%r on the terminal" % text, "nothing written")
            self.screen += chunk

    def wait_for_key_read(self):
        """Returns True once the program has switched the terminal to read
        one key, or False when it ended first."""
        deadline = time.monotonic() + HANG_LIMIT
        while self.settings()[3] & termios.ICANON:
            if self.proc.poll() is not None:
                return False
            if time.monotonic() >= deadline:
                self.hung("a key to be read")
            os.sched_yield()
        return True

    def resize(self, rows, columns):
        """Gives the terminal a new size, as a terminal window does when it
        is resized: the kernel sends SIGWINCH to its foreground process
        group."""
        fcntl.ioctl(self.master, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))

    def size(self):
        """(rows, columns) of the terminal."""
        rows, columns, _, _ = struct.unpack(
            "HHHH", fcntl.ioctl(self.slave, termios.TIOCGWINSZ, bytes(8)))
        return rows, columns

    def wait_until_taken(self, sig):
        """Returns True once sig, sent to the program, is pending no more
        and the program sleeps again (its threads other than the first
        block every signal), or False when it ended first."""
        deadline = time.monotonic() + HANG_LIMIT
        bit = 1 << (sig - 1)
        while time.monotonic() < deadline:
            try:
                with open("/proc/%d/status" % self.proc.pid) as f:
                    status = dict(line.partition(":")[::2] for line in f.read().splitlines())
            except FileNotFoundError:
                return False
            state = status["State"].split()[0]
            if state in ("Z", "X"):
                return False
            pending = int(status["SigPnd"], 16) | int(status["ShdPnd"], 16)
            if not pending & bit and state == "S":
                return True
            os.sched_yield()
        self.hung("signal %d to be taken" % sig)

    def hang_up(self):
        os.close(self.master)
        self.master = None

    def finish(self):
        """Waits for the end; returns (returncode, stdout, stderr), the
        returncode negative for a signal.  Then self.after holds the
        terminal's settings and self.screen all the program wrote on it,
        unless the terminal was hung up."""
        progress = Progress(self.cwd)
        ended, written = gather(self.proc, progress)
        self.out += written["stdout"]
        self.err = written["stderr"]
        if not ended:
            self.hung("its end", progress.idle())
        if self.master is not None:
            self.after = self.settings()
        os.close(self.slave)
        self.slave = None
        while self.master is not None:
            try:
                chunk = self.read_master(time.monotonic() + HANG_LIMIT)
            except OSError:
                chunk = b""  # the far end is closed and all is read
            if chunk is None:
                self.hung("the terminal's end", "nothing written")
            if not chunk:
                break
            self.screen += chunk
        return self.proc.returncode, self.out, self.err


class Shell:
    """An interactive bash on a pseudo-terminal of its own, with job
    control, as a user has it: its prompt is "[sh]$ ", razedir is on its
    PATH, and nothing it does outlives it (no history file).  The test
    types lines and keys and reads the screen, and keeps the terminal open
    to read its settings."""

    PROMPT = b"[sh]$ "

    def __init__(self, test):
        after_a_hang()
        bash = shutil.which("bash")
        if bash is None:
            raise unittest.SkipTest("no bash to run razedir as a job")
        bin_dir = tempfile.mkdtemp(prefix="razedir-bin-")
        test.addCleanup(shutil.rmtree, bin_dir)
        os.symlink(BIN, os.path.join(bin_dir, "razedir"))
        self.master, self.slave = os.openpty()
        self.proc = None
        test.addCleanup(self.close)
        self.screen = b""
        self.seen = 0
        env = clean_env(PS1=self.PROMPT.decode(), HISTFILE="", INPUTRC="/dev/null", TERM="dumb",
                        PATH=bin_dir + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"))
        self.proc = subprocess.Popen([bash, "--norc", "--noprofile", "-i"], cwd=test.tmp, env=env,
                                     stdin=self.slave, stdout=self.slave, stderr=self.slave,
                                     preexec_fn=taking_terminal(os.ttyname(self.slave)))
        self.expect(self.PROMPT)

    def close(self):
        if self.proc is not None and self.proc.poll() is None:
            kill_session(self.proc.pid)
            self.proc.wait()
        for fd in (self.master, self.slave):
            os.close(fd)

    def type(self, keys):
        os.write(self.master, keys)

    def expect(self, text):
        """Reads the screen until it shows text after what was read before;
        returns all it showed up to the end of text."""
        deadline = time.monotonic() + HANG_LIMIT
        while text not in self.screen[self.seen:]:
            chunk = read_by(self.master, deadline)
            if chunk is None:
                kill_session(self.proc.pid)
                hung("%r on the shell's terminal" % text, terminal=self.screen[self.seen:])
            self.screen += chunk
        end = self.screen.index(text, self.seen) + len(text)
        shown, self.seen = self.screen[self.seen:end], end
        return shown

    def line(self, command):
        """Types a command line; returns what the screen showed from then
        up to the shell's next prompt, the line's echo first."""
        self.type(command + b"\r")
        return self.expect(self.PROMPT)

    def job(self):
        """The process group in the terminal's foreground, once it is not
        the shell's: the job's, whose leader razedir is."""
        deadline = time.monotonic() + HANG_LIMIT
        while os.tcgetpgrp(self.master) == self.proc.pid:
            if time.monotonic() >= deadline:
                hung("a job in the foreground", terminal=self.screen[self.seen:])
            os.sched_yield()
        return os.tcgetpgrp(self.master)

    def wait_for_key_read(self):
        """Waits until the job in the foreground has set the terminal to
        read single keys: without the signal keys, which the shell keeps."""
        deadline = time.monotonic() + HANG_LIMIT
        while (termios.tcgetattr(self.slave)[3] & termios.ISIG
               or os.tcgetpgrp(self.master) == self.proc.pid):
            if time.monotonic() >= deadline:
                hung("a key to be read", terminal=self.screen[self.seen:])
            os.sched_yield()


def nest(root, names):
    """Makes the directory chain root/names[0]/names[1]/...; returns its
    host path."""
    path = os.path.join(root, *names)
    os.makedirs(path)
    return path


def shown(*parts):
    """A path as the program joins and shows it: "\\" between the parts,
    a to z upper-cased."""
    return "\\".join(parts).encode().upper()


def hand_over(root, uid):
    """Gives root and everything below it to uid, when we may."""
    if os.geteuid() != 0:
        return
    for dirpath, dirnames, filenames in os.walk(root):
        for name in [dirpath] + [os.path.join(dirpath, n) for n in dirnames + filenames]:
            os.chown(name, uid, uid, follow_symlinks=False)


def chattr(path, flags):
    """Sets or clears file attributes (as "+i"); False where the file
    system or our privileges do not allow it."""
    p = subprocess.run(["chattr", flags, path], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
    return p.returncode == 0
