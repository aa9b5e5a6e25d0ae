#!/usr/bin/env python3
"""Runs end-to-end test modules on one kind of file system.

    mounted.py KIND [--razefs PATH] [--threaded MODULE...] -- MODULE...

Mounts a new file system of KIND (see KINDS) in a scratch directory, runs
`python3 -m unittest -v MODULE...` in the current directory with
RAZEDIR_TEST_ROOT naming a directory on it, then the --threaded modules
again with RAZEDIR_THREADS=4, and unmounts it.  Everything runs in a mount
namespace of its own, and every server it starts dies with it, so nothing
stays mounted or running whatever ends the run.  A kind that cannot be had
here is skipped: the reason goes to standard output and the exit status is
SKIPPED (CTest's SKIP_RETURN_CODE).  Otherwise the status is 0 when every
module passed.
"""
import argparse
import os
import shutil
import signal
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from fixtures import (NoPrivateMounts, dies_with_us, private_mounts, remove_tree,  # noqa: E402
                      unmount)
from harness import TEMP_PLACES, reachable_tempdir  # noqa: E402

SKIPPED = 77
IMAGE_SIZE = 512 << 20  # the smallest that every mkfs here takes, xfs's 300 MiB included
WAIT = 20  # seconds for a server to come up


class Unavailable(Exception):
    """This kind of file system cannot be had here; the text says why."""


def quiet(*argv):
    """Runs argv; its output, or None where it succeeded."""
    p = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT)
    if p.returncode == 0:
        return None
    return p.stdout.decode(errors="replace").strip() or "exit status %d" % p.returncode


def need(*tools):
    for tool in tools:
        if shutil.which(tool) is None:
            raise Unavailable("%s is not installed" % tool)


def mount_or_say(*args):
    failed = quiet("mount", *args)
    if failed:
        raise Unavailable("mount %s: %s" % (" ".join(args), failed))


def wait_for(ready, server, what):
    deadline = time.monotonic() + WAIT
    while not ready():
        if server.poll() is not None or time.monotonic() > deadline:
            with open(server.log, "rb") as f:
                out = f.read().decode(errors="replace").strip()
            raise Unavailable("%s did not come up: %s" % (what, out or "timed out"))
        time.sleep(0.05)


class Mounts:
    """What one kind made, undone in reverse order by close()."""

    def __init__(self, scratch):
        self.scratch = scratch
        self.undo = []

    def at(self, name, mode=0o755):
        path = os.path.join(self.scratch, name)
        os.mkdir(path)
        os.chmod(path, mode)
        return path

    def mounted(self, target):
        self.undo.append(lambda: unmount(target))

    def server(self, argv):
        """Starts argv, its output into a log of its own."""
        log = os.path.join(self.scratch, "%s-%d.log" % (os.path.basename(argv[0]), len(self.undo)))
        with open(log, "wb") as out:
            p = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out, stderr=out,
                                 preexec_fn=dies_with_us)
        p.log = log
        self.undo.append(lambda: stop(p))
        return p

    def close(self):
        while self.undo:
            self.undo.pop()()


def stop(p):
    if p.poll() is None:
        p.terminate()
        try:
            p.wait(10)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()


# The kinds.  Each mounts at m.at("mnt") and returns the directory for the
# tests' trees.

def tmpfs(m, _):
    mnt = m.at("mnt")
    mount_or_say("-t", "tmpfs", "-o", "size=1g,mode=755", "razedir-test", mnt)
    m.mounted(mnt)
    return mnt


def loop_image(mkfs, *options):
    def kind(m, _):
        need(mkfs, "losetup")
        if quiet("losetup", "-f"):
            raise Unavailable("no free loop device")
        image = os.path.join(m.scratch, "image")
        with open(image, "wb") as f:
            f.truncate(IMAGE_SIZE)
        failed = quiet(mkfs, *options, image)
        if failed:
            raise Unavailable("%s: %s" % (mkfs, failed))
        mnt = m.at("mnt")
        mount_or_say("-o", "loop", image, mnt)  # the loop device goes with the mount
        m.mounted(mnt)
        os.chmod(mnt, 0o755)
        return mnt
    return kind


def overlay(m, _):
    lower, upper, work, mnt = (m.at(d) for d in ("lower", "upper", "work", "mnt"))
    mount_or_say("-t", "overlay", "razedir-test", "-o",
                 "lowerdir=%s,upperdir=%s,workdir=%s" % (lower, upper, work), mnt)
    m.mounted(mnt)
    return mnt


def fuse_mounted(m, argv, mnt, what):
    """Starts the FUSE server argv (in the foreground) and waits for mnt."""
    if not os.path.exists("/dev/fuse"):
        raise Unavailable("no /dev/fuse")
    need("fusermount3")
    server = m.server(argv)
    m.undo.append(lambda: quiet("fusermount3", "-u", mnt))
    wait_for(lambda: os.path.ismount(mnt), server, what)
    m.mounted(mnt)


def razefs(*options):
    def kind(m, args):
        if not args.razefs or not os.access(args.razefs, os.X_OK):
            raise Unavailable("razefs was not built (it needs libfuse3 and pkg-config)")
        src, mnt = m.at("src"), m.at("mnt")
        fuse_mounted(m, [args.razefs, *options, src, mnt, "-f", "-o",
                         "allow_other,default_permissions"], mnt, "razefs")
        unlinks_at_once(mnt)
        return mnt
    return kind


def unlinks_at_once(mnt):
    """Fails where a file unlinked while it is open stays behind as a
    hidden one, as on a FUSE file system that leaves the unlink to the
    file's release: the program would then meet a file the test never
    made wherever its unlink overtook the release of the test's own
    write, and the directory holding it would stay."""
    path = os.path.join(mnt, "open")
    with open(path, "w"):
        os.unlink(path)
        left = os.listdir(mnt)
    if left:
        raise AssertionError("razefs keeps a file unlinked while open as %r" % left)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def sshd(m):
    """An sshd of the run's own on 127.0.0.1 that lets in the key it made;
    returns (port, private key)."""
    need("sshd", "ssh-keygen", "ssh")
    keys = m.at("ssh", 0o700)
    for name in ("host", "client"):
        failed = quiet("ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f",
                       os.path.join(keys, name))
        if failed:
            raise Unavailable("ssh-keygen: %s" % failed)
    shutil.copy(os.path.join(keys, "client.pub"), os.path.join(keys, "authorized_keys"))
    port = free_port()
    config = os.path.join(keys, "sshd_config")
    with open(config, "w") as f:
        f.write("\n".join([
            "ListenAddress 127.0.0.1", "Port %d" % port,
            "HostKey %s/host" % keys, "AuthorizedKeysFile %s/authorized_keys" % keys,
            "PermitRootLogin prohibit-password", "PasswordAuthentication no",
            "KbdInteractiveAuthentication no", "UsePAM no", "StrictModes no",
            "PidFile none", "Subsystem sftp internal-sftp", ""]))
    os.makedirs("/run/sshd", mode=0o755, exist_ok=True)  # sshd's privilege separation
    server = m.server([shutil.which("sshd"), "-D", "-e", "-f", config])

    def listening():
        with socket.socket() as s:
            return s.connect_ex(("127.0.0.1", port)) == 0
    wait_for(listening, server, "sshd")
    return port, os.path.join(keys, "client")


def sshfs(*options):
    def kind(m, _):
        need("sshfs")
        port, key = sshd(m)
        src, mnt = m.at("src"), m.at("mnt")
        ssh = ["port=%d" % port, "IdentityFile=%s" % key, "BatchMode=yes",
               "StrictHostKeyChecking=no", "UserKnownHostsFile=/dev/null",
               "ssh_command=ssh -F /dev/null"]
        fuse_mounted(m, ["sshfs", "-f", "-o", ",".join(ssh + list(options)),
                         "root@127.0.0.1:" + src, mnt], mnt, "sshfs")
        return mnt
    return kind


KINDS = {
    "ext4": loop_image("mkfs.ext4", "-q", "-F"),
    "tmpfs": tmpfs,
    "xfs": loop_image("mkfs.xfs", "-q", "-f"),
    "btrfs": loop_image("mkfs.btrfs", "-q", "-f"),
    "overlay": overlay,
    "fuse": razefs(),
    "fuse_rewind": razefs("--rewind-empty"),
    "sshfs": sshfs(),
    "sshfs_nocache": sshfs("dir_cache=no"),
}


def run_modules(modules, root, threads=""):
    env = dict(os.environ, RAZEDIR_TEST_ROOT=root, RAZEDIR_THREADS=threads)
    print("== %s, RAZEDIR_THREADS=%s: %s" % (root, threads or "(none)", " ".join(modules)),
          flush=True)
    return subprocess.run([sys.executable, "-m", "unittest", "-v"] + modules, env=env,
                          stdin=subprocess.DEVNULL, preexec_fn=dies_with_us).returncode


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("kind", choices=sorted(KINDS))
    p.add_argument("--razefs", help="the FUSE test file system, for the fuse kinds")
    p.add_argument("--threaded", nargs="*", default=[], help="modules to run again with threads")
    p.add_argument("modules", nargs="+")
    return p.parse_args(argv)


def main(argv):
    args = parse_args(argv)
    try:
        if os.geteuid() != 0:
            raise Unavailable("mounting needs root")
        private_mounts()
        scratch = reachable_tempdir(TEMP_PLACES)
    except (Unavailable, NoPrivateMounts) as e:
        print("%s skipped: %s" % (args.kind, e), flush=True)
        return SKIPPED
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(128 + signal.SIGTERM))
    m = Mounts(scratch)
    try:
        try:
            mnt = KINDS[args.kind](m, args)
        except Unavailable as e:
            print("%s skipped: %s" % (args.kind, e), flush=True)
            return SKIPPED
        root = os.path.join(mnt, "tests")
        os.mkdir(root)
        os.chmod(root, 0o755)
        status = run_modules(args.modules, root)
        if args.threaded:
            status = run_modules(args.threaded, root, "4") or status
        return status
    finally:
        m.close()
        remove_tree(scratch)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
