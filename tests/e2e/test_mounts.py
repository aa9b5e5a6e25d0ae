"""Mount points: the root of a bind mount or of another file system inside
a tree, or among an argument's matches, is reported once and never entered
or removed, so what lives on the mounted side stays; the directories that
hold it stay and are reported as usual.  Needs root to mount; every mount
is made inside the test's own directory and unmounted in its cleanup."""
import fcntl
import os
import select
import subprocess
import time
import unittest

from harness import BIN, HANG_LIMIT, TreeTest, build, clean_env, mounted_or_skip, snapshot

OUTSIDE = {"keep": "k", "sub": {"f": "x"}}


class MountingTest(TreeTest):
    def setUp(self):
        super().setUp()
        if os.geteuid() != 0:
            self.skipTest("mounting needs root")

    def mounted(self, work, mounts):
        """Makes each mount of (kind, target) below work: "bind" binds the
        directory outside, "file" binds the file outside/keep, "tmpfs" is
        a new file system holding one file.  Each is undone at cleanup."""
        for kind, target in mounts:
            path = os.path.join(work, target)
            if kind == "tmpfs":
                self.addCleanup(mounted_or_skip("-t", "tmpfs", "razedir-test", path))
                build(path, {"data": "d"})
            else:
                source = os.path.join(self.tmp, "outside", "keep" if kind == "file" else "")
                self.addCleanup(mounted_or_skip("--bind", source, path))


class MountPointTest(MountingTest):
    def test_mount_points_are_skipped_and_reported(self):
        inner = {"T": {"a": {"mnt": {}, "f": "x"}, "b": {"g": "y"}, "f": "x"}}
        # The lines of one case come in the order the directories are read
        # in, so they are compared sorted.
        top = {"Mnt": {}, "Mx": {"f": "x"}, "T": {"mnt": {}}}
        stays_inner = {"T", "T/a", "T/a/mnt"}
        cases = [
            # (what, tree, mounts, arguments, both streams, what stays of
            #  the tree outside the mounts)
            ("a bind mount inside a tree", inner, [("bind", "T/a/mnt")], ["/y", "T"],
             b"Deleting T...\nDeleting T\\A...\n"
             b'   Mount point "T\\A\\MNT" is skipped.\n'
             b'   Directory "T\\A" could not be removed.\n'
             b"Deleting T\\B...\n"
             b'Could not fully remove directory "T".  Sorry.\n', stays_inner),
            ("another file system inside a tree, quietly", inner, [("tmpfs", "T/a/mnt")],
             ["/y", "/q", "T"],
             b"Deleting T\\A...\n"
             b'   Mount point "T\\A\\MNT" is skipped.\n'
             b'   Directory "T\\A" could not be removed.\n'
             b"Deleting T\\B...\n", stays_inner),
            ("a bind mount among the matches", top, [("bind", "Mnt")], ["/y", "M*"],
             b'Mount point "MNT" is skipped.\nDeleting MX...\n', {"Mnt", "T", "T/mnt"}),
            ("the only match", top, [("bind", "Mnt")], ["/y", "Mn*"],
             b'Mount point "MNT" is skipped.\nUnable to find directory "MN*"\n',
             {"Mnt", "Mx", "Mx/f", "T", "T/mnt"}),
            ("named without wildcards", top, [("bind", "Mnt"), ("tmpfs", "T/mnt")],
             ["/y", "Mnt", "T\\mnt", "/q", "T/mnt"],
             b'Mount point "MNT" is skipped.\nMount point "T\\MNT" is skipped.\n'
             b'Mount point "T/MNT" is skipped.\n', {"Mnt", "Mx", "Mx/f", "T", "T/mnt"}),
            ("inside a tree whose name reads as a drive", {"c:x": {"mnt": {}}},
             [("bind", "c:x/mnt")], ["/y", "c*"],
             b"Deleting C:X...\n"
             b'   Mount point "C:X\\MNT" is skipped.\n'
             b'Could not fully remove directory "C:X".  Sorry.\n', {"c:x", "c:x/mnt"}),
            ("a bind-mounted file", {"T": {"f": "x", "g": "y"}}, [("file", "T/f")], ["/y", "T"],
             b"Deleting T...\n"
             b'   File "T\\F" cannot be deleted.\n'
             b'Could not fully remove directory "T".  Sorry.\n', {"T", "T/f"}),
        ]
        for n, (what, tree, mounts, args, out, stays) in enumerate(cases):
            with self.subTest(what):
                build(self.tmp, {"outside": OUTSIDE})
                before = snapshot(self.path("outside"))
                work = self.path("case%d" % n)
                build(work, tree)
                self.mounted(work, mounts)
                mounted = {t: snapshot(os.path.join(work, t)) for _, t in mounts}
                status, shown, _ = self.razedir(*args, cwd=work, merged=True)
                self.assertEqual((status, sorted(shown.splitlines())), (0, sorted(out.splitlines())))
                self.assertEqual(snapshot(self.path("outside")), before)
                for target, content in mounted.items():
                    self.assertEqual(snapshot(os.path.join(work, target)), content)
                left = {os.path.relpath(os.path.join(d, e), work)
                        for d, dirs, files in os.walk(work)
                        for e in dirs + files
                        if not any(os.path.join(d, e).startswith(os.path.join(work, t) + "/")
                                   for _, t in mounts)}
                self.assertEqual(left, stays)


class MountMadeDuringTheRunTest(MountingTest):
    PIPE_SIZE = 4096
    F_SETPIPE_SZ = 1031

    def test_a_directory_mounted_on_after_its_progress_line_is_not_entered(self):
        """The run writes "Deleting T\\M..." into a pipe with room for the
        line before it only, so it waits there after its search has looked
        at m and before anything opens it; m is mounted on then."""
        build(self.tmp, {"outside": OUTSIDE, "work": {"T": {"m": {}}}})
        before = snapshot(self.path("outside"))
        first = b"Deleting T...\n"
        r, w = os.pipe()
        try:
            if fcntl.fcntl(w, self.F_SETPIPE_SZ, self.PIPE_SIZE) != self.PIPE_SIZE:
                self.skipTest("the pipe's size cannot be set")
            os.write(w, b"x" * (self.PIPE_SIZE - len(first)))
            p = subprocess.Popen([BIN, "/y", "T"], cwd=self.path("work"), env=clean_env(),
                                 stdin=subprocess.DEVNULL, stdout=w, stderr=w,
                                 start_new_session=True)
            os.close(w)
            w = -1
            try:
                self.wait_for_blocked_write(p.pid)
                self.mounted(self.path("work"), [("bind", "T/m")])
                out = self.drained(r)
                p.wait(timeout=HANG_LIMIT)
            finally:
                if p.poll() is None:
                    p.kill()
                    p.wait()
        finally:
            os.close(r)
            if w >= 0:
                os.close(w)
        self.assertEqual(p.returncode, 0)
        self.assertEqual(out.lstrip(b"x"),
                         first + b"Deleting T\\M...\n"
                         b'   Directory "T\\M" could not be removed.\n'
                         b'Could not fully remove directory "T".  Sorry.\n')
        self.assertEqual(snapshot(self.path("outside")), before)

    def drained(self, r):
        """Everything the pipe gives until the program closes it."""
        out = b""
        while select.select([r], [], [], HANG_LIMIT)[0]:
            data = os.read(r, 65536)
            if not data:
                return out
            out += data
        self.fail("the program wrote nothing more for %d s after %r" % (HANG_LIMIT, out[-300:]))

    def wait_for_blocked_write(self, pid):
        """Waits until the program sleeps in a write to standard output."""
        deadline = time.monotonic() + HANG_LIMIT
        while time.monotonic() < deadline:
            with open("/proc/%d/stat" % pid) as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
            with open("/proc/%d/syscall" % pid) as f:
                call = f.read().split()
            # write is call 1 on x86-64 and 64 on the other 64-bit ports.
            if state == "S" and len(call) > 1 and call[0] in ("1", "64") and int(call[1], 16) == 1:
                return
            time.sleep(0.01)
        self.fail("the program never waited in its write")


if __name__ == "__main__":
    unittest.main()
