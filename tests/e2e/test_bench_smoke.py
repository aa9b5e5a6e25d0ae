"""The benchmark on tiny trees: it runs to its report with the real program,
and it fails, cleaning up, when a command leaves a wrong end state."""
import os
import shutil
import subprocess
import sys

from fixtures import why_no_private_mounts
from harness import BIN, TreeTest, complete, strace_works, traceable_env

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BENCH = os.path.join(SOURCE, "bench", "bench.py")
SHAPES = ("wide", "tenth", "flat", "deep", "mixed", "npm", "pnpm", "snapshots", "clone")
COMMANDS = (
    "razedir /y /q", "razedir /y /v", "rm -rf", "find -delete", "threads /y /q", "per-dir")
RUST = "rust rm_dir_all"
# A stand-in for a per-directory remover of --peer-c, called by its file
# name: it removes the tree as the peers do, PROGRAM TREE THREADS.
PEER = "peer"
PEER_SOURCE = """#include <unistd.h>
int main(int argc, char **argv)
{
    if (argc != 3) return 2;
    execlp("rm", "rm", "-rf", argv[1], (char *)0);
    return 1;
}
"""


def static_runtime_setting():
    """ON or OFF as the program's build directory has it, or None."""
    try:
        with open(os.path.join(os.path.dirname(BIN), "CMakeCache.txt")) as f:
            for line in f:
                if line.startswith("RAZEDIR_STATIC_RUNTIME:"):
                    return line.strip().split("=", 1)[1].upper()
    except OSError:
        pass
    return None


def fs_missing(fs):
    """Why the benchmark cannot mount fs here, or None."""
    if os.geteuid() != 0:
        return "--fs mounts, which needs root"
    no_namespace = why_no_private_mounts()
    if no_namespace:
        return "--fs needs a mount namespace of its own: " + no_namespace
    if fs in ("xfs", "btrfs") and shutil.which("mkfs." + fs) is None:
        return "no mkfs.%s here" % fs
    if fs == "fuse" and not (os.path.exists("/dev/fuse")
                             and os.access(os.path.join(os.path.dirname(BIN), "tests", "razefs"),
                                           os.X_OK)):
        return "no /dev/fuse, or razefs was not built"
    return None


class BenchSmokeTest(TreeTest):
    def bench(self, *args, env=None):
        scratch_parent = self.path("scratch")
        os.mkdir(scratch_parent)
        # Bounded as the program's runs are: while it writes or its
        # scratch trees change, however long that takes.
        p = complete([sys.executable, BENCH, "--smoke", "--quiet",
                      "--dir", scratch_parent] + list(args), cwd=scratch_parent,
                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                     env=env)
        self.assertEqual(os.listdir(scratch_parent), [], "scratch directory left behind")
        os.rmdir(scratch_parent)
        return p.returncode, p.stdout.decode(), p.stderr.decode()

    def peer_source(self, text):
        """A C source file named after PEER holding text."""
        path = self.path(PEER + ".c")
        with open(path, "w") as f:
            f.write(text)
        return path

    def report_rows(self, out):
        """{(shape, command)} of the report's timing table."""
        rows = set()
        for line in out.split("\n\n")[0].splitlines():
            for command in COMMANDS + (RUST, PEER):
                if "  %s " % command in line:
                    rows.add((line.split()[0], command))
        return rows

    def real_tree(self):
        """A small tree to copy with --tree: a read-only file, a link inside
        it, an empty directory; returns (path, entries below it)."""
        top = self.path("real")
        os.makedirs(os.path.join(top, "lib", "empty"))
        for name in ("README", os.path.join("lib", "object")):
            with open(os.path.join(top, name), "w") as f:
                f.write("x\n")
        os.chmod(os.path.join(top, "lib", "object"), 0o444)
        os.symlink("object", os.path.join(top, "lib", "link"))
        return top, 5

    @staticmethod
    def real_tree_entries(top):
        return sum(len(dirs) + len(files) for _, dirs, files in os.walk(top))

    def test_reports_every_shape_and_command(self):
        real, real_entries = self.real_tree()
        cases = [
            ([], SHAPES, False),
            (["--tree", "copy=" + real, "--shape", "deep"], ("deep", "copy"), False),
            (["--huge"], SHAPES + ("huge",), False),
            (["--shape", "deep", "--syscalls"], ("deep",), True),
            (["--shape", "mixed", "--rust"], ("mixed",), False),
            (["--shape", "tenth", "--peer-c"], ("tenth",), False),
        ] + [(["--fs", fs, "--shape", "npm"], ("npm",), False)
             for fs in ("tmpfs", "xfs", "btrfs", "overlay", "fuse")]
        for args, shapes, calls in cases:
            with self.subTest(args=args):
                missing = "--fs" in args and fs_missing(args[1])
                if missing:
                    self.skipTest(missing)
                commands = COMMANDS
                if "--peer-c" in args:
                    if shutil.which("cc") is None:
                        self.skipTest("no C compiler here")
                    args = args + [self.peer_source(PEER_SOURCE)]
                    commands = COMMANDS + (PEER,)
                if "--rust" in args:
                    if shutil.which("rustc") is None:
                        self.skipTest("no Rust compiler here")
                    commands = COMMANDS + (RUST,)
                env = None
                if calls:
                    if not strace_works("-c"):
                        self.skipTest("strace cannot trace here")
                    env = traceable_env(os.environ)
                status, out, err = self.bench("--bin", BIN, *args, env=env)
                self.assertEqual((status, err), (0, ""), err)
                self.assertEqual(self.report_rows(out),
                                 {(s, c) for s in shapes for c in commands})
                self.assertIn("Ratios", out)
                setting = static_runtime_setting()
                if setting:
                    self.assertIn("RAZEDIR_STATIC_RUNTIME=%s" % setting, out.splitlines()[0])
                self.assertEqual("System calls per removed entry" in out, calls)
                self.assertEqual("per-dir : peer" in out, "--peer-c" in args)
                self.assertEqual("Requests the file system served" in out, "fuse" in args)
                if "--fs" in args:
                    self.assertIn("file system: %s (" % args[1], out.splitlines()[1])
                if "--tree" in args:
                    # The root is one more entry; the source stays as it was.
                    row = [line for line in out.splitlines() if line.startswith("copy ")][0]
                    self.assertEqual(int(row.split()[1]), real_entries + 1)
                    self.assertEqual(self.real_tree_entries(real), real_entries)
                if calls:
                    row = out.split("System calls per removed entry")[1].splitlines()[-1]
                    self.assertEqual(row.split()[0], "deep")
                    self.assertTrue(all(float(v) > 0 for v in row.split()[1:]))

    def test_fails_on_a_wrong_end_state(self):
        # Each stand-in program gets the tree as its last argument, in the
        # scratch directory that holds the outside files.
        remove = 'for a; do t=$a; done; rm -rf "$t"\n'
        # The other names of a linked tree, made writable through it.
        through = remove.replace('rm -rf "$t"', 'chmod -R u+w "$t"; rm -rf "$t"')
        cases = [
            ("leaves the tree", "mixed", "exit 0\n", "the tree is still there"),
            ("touches outside", "mixed", remove + "touch outside/new\n", "outside the tree changed"),
            ("follows a link", "mixed", remove + "chmod 600 outside/file0\n",
             "outside the tree changed"),
            ("writes an error", "mixed", remove + "echo oops >&2\n", "standard error: oops"),
            ("fails", "mixed", remove + "exit 3\n", "exit status 3"),
            ("changes another name", "clone", through, "outside the tree changed"),
        ]
        for name, shape, body, message in cases:
            with self.subTest(name):
                program = self.path(name.replace(" ", "_"))
                with open(program, "w") as f:
                    f.write("#!/bin/sh\n" + body)
                os.chmod(program, 0o755)
                status, out, err = self.bench("--bin", program, "--shape", shape)
                self.assertEqual(status, 1)
                self.assertIn(message, err)
                self.assertEqual(out, "")

    def test_refuses_a_peer_it_cannot_build(self):
        if shutil.which("cc") is None:
            self.skipTest("no C compiler here")
        cases = [
            ("not C", self.peer_source("this is not C\n"), 1, "building %s failed"),
            ("no such file", self.path("missing.c"), 2, "--peer-c: no file %s"),
        ]
        for name, source, code, message in cases:
            with self.subTest(name):
                status, out, err = self.bench("--bin", BIN, "--shape", "deep", "--peer-c", source)
                self.assertEqual((status, out), (code, ""))
                self.assertIn(message % source, err)
