"""RAZEDIR_THREADS: the values that ask for workers make the removal's
unlinks come from more than one thread, every other value runs it alone,
and a value that is not valid is reported once, before anything else.
What a run shows and leaves is the same with workers as without."""
import os
import shutil
import subprocess
import unittest

from harness import NOBODY, TreeTest, build, clean_env, complete, snapshot
from hostile import hand_over

MESSAGE = b'RAZEDIR_THREADS "%s" is not valid; one thread is used.\n'


def strace_works():
    if shutil.which("strace") is None:
        return False
    p = subprocess.run(["strace", "-f", "-o", os.devnull, "true"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return p.returncode == 0


def wide_tree(dirs=8, files=100):
    return {"d%d" % i: {"f%d" % j: "" for j in range(files)} for i in range(dirs)}


class ThreadsValueTest(TreeTest):
    def traced(self, value, *switches):
        """Runs razedir /y on a wide tree under strace -f with
        RAZEDIR_THREADS as value (None: unset); returns the status, the
        merged output and the threads that unlinked and were started."""
        build(self.path("Tree"), wide_tree())
        env = clean_env()
        env.pop("RAZEDIR_THREADS", None)
        # The leak check of a sanitizer build cannot work under a tracer.
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
        if value is not None:
            env["RAZEDIR_THREADS"] = value
        log = self.path("trace")
        p = complete(["strace", "-f", "-qq", "-o", log, "-e", "trace=unlinkat,clone,clone3",
                      "--", os.environ["RAZEDIR_BIN"], "/y"] + list(switches) + ["Tree"],
                     cwd=self.tmp, env=env, stdin=subprocess.DEVNULL,
                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        with open(log) as f:
            lines = f.read().splitlines()
        os.unlink(log)
        unlinkers = {line.split()[0] for line in lines if " unlinkat(" in " " + line}
        clones = [line for line in lines if " clone" in line]
        return p.returncode, p.stdout, len(unlinkers), len(clones)

    def test_values(self):
        if not strace_works():
            self.skipTest("strace cannot trace here")
        many = len(os.sched_getaffinity(0)) > 1
        # value, switches, reported, parallel
        cases = [
            (None, [], False, False),
            ("", [], False, False),
            ("1", [], False, False),
            ("4", [], False, True),
            ("0", [], False, many),
            ("64", [], False, True),
            ("4", ["/q"], False, True),
            ("4", ["/v"], False, False),  # a line per file: the removal works alone
            ("65", [], True, False),
            ("-1", [], True, False),
            ("x", [], True, False),
            (" 4", [], True, False),
            ("4 ", [], True, False),
        ]
        for value, switches, reported, parallel in cases:
            with self.subTest(value=value, switches=switches):
                status, out, unlinkers, clones = self.traced(value, *switches)
                self.assertEqual(status, 0, out[-300:])
                self.assertFalse(os.path.lexists(self.path("Tree")))
                message = MESSAGE % value.encode() if reported else b""
                self.assertTrue(out.startswith(message + b"Deleting"), out[:200])
                self.assertEqual(out.count(b"is not valid"), 1 if reported else 0)
                if parallel:
                    self.assertGreater(unlinkers, 1)
                else:
                    self.assertEqual((unlinkers, clones), (1, 0))

    def test_report_comes_before_help(self):
        env = clean_env(RAZEDIR_THREADS="x")
        status, out, _ = self.razedir("/?", env=env, merged=True)
        self.assertEqual(status, 1)
        self.assertTrue(out.startswith(MESSAGE % b"x" + b"OS/2 RazeDir"), out[:120])



class SameResultTest(TreeTest):
    def test_what_the_workers_leave_to_the_removal(self):
        """The entries a worker must not delete, beside many it may: a
        read-only file whose other name sits in a directory that refuses
        (deleting it first would make that name read-only, and the removal
        would then change its mode), a name past the path limit and one
        with a backslash.  Each run as the owner of the tree."""
        results = []
        for value in (None, "4"):
            work = self.path("alone" if value is None else "threads")
            long_name = "L" * (256 - len("Tree\\Deep\\"))
            build(work, {"Tree": {"ro": ("ro", "r"), "Locked": {"keep": "k"},
                                  "Deep": {long_name: "x", "back\\slash": "x"},
                                  **wide_tree(dirs=6, files=30)}})
            os.link(os.path.join(work, "Tree", "ro"), os.path.join(work, "Tree", "Locked", "ro2"))
            os.chmod(os.path.join(work, "Tree", "Locked"), 0o555)
            hand_over(work, NOBODY)
            env = clean_env()
            env.pop("RAZEDIR_THREADS", None)
            if value is not None:
                env["RAZEDIR_THREADS"] = value
            status, out, _ = self.razedir("/y", "Tree", cwd=work, env=env, user=NOBODY,
                                          merged=True)
            results.append((status, out, snapshot(work)))
        self.assertIn(b"cannot be deleted", results[0][1])
        self.assertEqual(results[1], results[0])
        left = results[0][2]
        self.assertEqual(left["Tree/Locked/ro2"][0] & 0o777, 0o444)


if __name__ == "__main__":
    unittest.main()
