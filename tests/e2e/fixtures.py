"""What the end-to-end tests, the runs on other file systems
(tests/fs/mounted.py) and the benchmark (bench/bench.py) do alike to the
places their trees live in: removing a tree whatever modes were left in
it, and mounting file systems in a mount namespace of their own.

It lives beside the harness: the tests are its main users and import it
as they import the harness, from their own directory (the current one when
they run; mounted.py puts it on the path).  The benchmark puts this
directory on its path too, rather than the two sharing a third place: it
already builds on the tests' tools (razefs, for --fs fuse), runs from the
source tree, and is neither installed nor packaged.  Standard library only
and nothing of unittest, so that the benchmark carries none of the test
machinery.
"""
import ctypes
import os
import shutil
import signal
import subprocess

CLONE_NEWNS = 0x00020000
PR_SET_PDEATHSIG = 1
MAKE_PRIVATE = ("mount", "--make-rprivate", "/")

LIBC = ctypes.CDLL(None, use_errno=True)


def remove_tree(root):
    """Removes the tree at root, whatever modes a test or a failed run
    left in it."""
    def loosen(func, path, _):
        for p in (os.path.dirname(path), path):
            try:
                os.chmod(p, 0o700, follow_symlinks=False)
            except OSError:
                pass
        func(path)
    if os.path.lexists(root):
        shutil.rmtree(root, onerror=loosen)


class NoPrivateMounts(Exception):
    """No mount namespace of this process's own could be had; the text
    says why.  output is what MAKE_PRIVATE wrote where it failed, None
    where the namespace itself could not be made."""

    def __init__(self, why, output=None):
        super().__init__(why)
        self.output = output


def private_mounts():
    """Moves this process into a mount namespace of its own: what it
    mounts is gone when the last process in it ends."""
    if LIBC.unshare(CLONE_NEWNS) != 0:
        raise NoPrivateMounts("no mount namespace: %s" % os.strerror(ctypes.get_errno()))
    p = subprocess.run(MAKE_PRIVATE, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT)
    if p.returncode != 0:
        output = p.stdout.decode(errors="replace")
        why = output.strip() or "exit status %d" % p.returncode
        raise NoPrivateMounts("%s: %s" % (" ".join(MAKE_PRIVATE), why), output)


def why_no_private_mounts():
    """Why private_mounts() fails here (as in a chroot, whose / is no mount
    point), or None where it works: tried in a child, so that this process
    stays where it is."""
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        try:
            os.close(read_end)
            private_mounts()
        except NoPrivateMounts as e:
            os.write(write_end, str(e).encode())
        finally:
            os._exit(0)
    os.close(write_end)
    with os.fdopen(read_end, "rb") as f:
        why = f.read().decode(errors="replace")
    os.waitpid(pid, 0)
    return why or None


def dies_with_us():
    """In a child: ends it when this process ends, however that happens."""
    LIBC.prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)


def mount(*args):
    """Runs mount with args; True where it mounted."""
    return subprocess.run(["mount"] + list(args), stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


def unmount(target):
    """Unmounts target, lazily where it is busy; quiet where it is not
    mounted (any more)."""
    for args in (["umount", target], ["umount", "-l", target]):
        if subprocess.run(args, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0:
            return
