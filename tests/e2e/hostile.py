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
import signal
import subprocess
import sys
import termios

from harness import BIN, clean_env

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
        if os.read(self.count_r, 1) != b"R":
            raise RuntimeError("the swapper did not start")
        return self

    def stop(self):
        os.close(self.stop_w)
        data = b""
        while chunk := os.read(self.count_r, 64):
            data += chunk
        os.close(self.count_r)
        _, status = os.waitpid(self.pid, 0)
        if status != 0:
            raise RuntimeError("the swapper failed")
        return int(data)


def run_limited(args, cwd, nofile):
    """Runs razedir with at most nofile descriptors; returns (status,
    stdout, stderr) as bytes."""
    def limit():
        resource.setrlimit(resource.RLIMIT_NOFILE, (nofile, nofile))
    p = subprocess.run([BIN] + list(args), cwd=cwd, env=clean_env(), stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True,
                       preexec_fn=limit, timeout=300)
    return p.returncode, p.stdout, p.stderr


# A session leader that runs its arguments as a job in the foreground of
# its terminal and ends as the job does: by the same signal, or with the
# same status.
JOB_SHELL = r"""
import os, signal, sys
pid = os.fork()
if pid == 0:
    os.setpgid(0, 0)
    tty = os.open("/dev/tty", os.O_RDWR)
    signal.signal(signal.SIGTTOU, signal.SIG_IGN)
    os.tcsetpgrp(tty, os.getpid())
    os.close(tty)
    signal.signal(signal.SIGTTOU, signal.SIG_DFL)
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    os.execv(sys.argv[1], sys.argv[1:])
_, status = os.waitpid(pid, 0)
if os.WIFSIGNALED(status):
    signal.signal(os.WTERMSIG(status), signal.SIG_DFL)
    os.kill(os.getpid(), os.WTERMSIG(status))
os._exit(os.waitstatus_to_exitcode(status))
"""


class Terminal:
    """A pseudo-terminal that becomes razedir's controlling terminal while
    its standard streams are pipes, so that the prompt is read from stdout
    and the terminal carries only the keys and their echo.  The test keeps
    the terminal's far end open to read its settings at any time."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        self.before = self.settings()
        self.after = None
        self.out = b""
        self.screen = b""
        self.proc = None

    def close(self):
        for fd in (self.master, self.slave):
            if fd is not None:
                os.close(fd)
        self.master = self.slave = None
        if self.proc is not None and self.proc.poll() is None:
            self.proc.kill()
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

    def start(self, args, cwd, ignore_hangup=False, ignored=(), job=False):
        """Starts razedir with args in cwd, the signals ignored (SIGHUP too
        with ignore_hangup).  With job, a shell of ours leads the session
        and runs razedir as a job in the foreground, as a shell with job
        control does, so that a stop signal stops it; the shell ends as
        razedir does."""
        name = os.ttyname(self.slave)

        def attach():
            os.setsid()
            fd = os.open(name, os.O_RDWR)
            fcntl.ioctl(fd, termios.TIOCSCTTY, 0)
            os.close(fd)
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
            for sig in tuple(ignored) + ((signal.SIGHUP,) if ignore_hangup else ()):
                signal.signal(sig, signal.SIG_IGN)
        command = [sys.executable, "-c", JOB_SHELL, BIN] if job else [BIN]
        self.proc = subprocess.Popen(command + list(args), cwd=cwd, env=clean_env(),
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, preexec_fn=attach)

    def foreground(self):
        """The process group in the terminal's foreground: razedir's own
        when it runs as a job."""
        return os.tcgetpgrp(self.master)

    def wait_until_stopped(self, pid):
        """Returns True once pid is stopped, or False when it ended first."""
        while True:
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

    def read_until(self, text):
        """Reads stdout until it has shown text once more; False at its end."""
        wanted = self.out.count(text) + 1
        while self.out.count(text) < wanted:
            chunk = os.read(self.proc.stdout.fileno(), 4096)
            if not chunk:
                return False
            self.out += chunk
        return True

    def echo_until(self, text):
        """Reads what the program wrote on the terminal until it holds text."""
        while text not in self.screen:
            self.screen += os.read(self.master, 4096)

    def wait_for_key_read(self):
        """Returns True once the program has switched the terminal to read
        one key, or False when it ended first."""
        while self.settings()[3] & termios.ICANON:
            if self.proc.poll() is not None:
                return False
            os.sched_yield()
        return True

    def hang_up(self):
        os.close(self.master)
        self.master = None

    def finish(self):
        """Waits for the end; returns (returncode, stdout, stderr), the
        returncode negative for a signal.  Then self.after holds the
        terminal's settings and self.screen all the program wrote on it,
        unless the terminal was hung up."""
        rest, err = self.proc.communicate()
        self.out += rest
        if self.master is not None:
            self.after = self.settings()
        os.close(self.slave)
        self.slave = None
        while self.master is not None:
            try:
                chunk = os.read(self.master, 4096)
            except OSError:
                chunk = b""  # the far end is closed and all is read
            if not chunk:
                break
            self.screen += chunk
        return self.proc.returncode, self.out, err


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
