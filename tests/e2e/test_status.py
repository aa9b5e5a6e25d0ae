"""RAZEDIR_STATUS=strict, in any case: a run that reaches its end exits
with 2 when anything it was asked to remove stays, and with 0 otherwise;
what it writes and what it removes are the same bytes and entries as
without it.
The program runs as an unprivileged user, so that a directory without
write permission refuses it also where the suite runs as root; the mount
points need root to be made and are left out elsewhere."""
import os
import unittest

from harness import (NOBODY, TreeTest, build, clean_env, mounted_or_skip, run_pty, setting_env,
                     snapshot)
from hostile import hand_over

LONG_DIR = "d" * 200
LONG_NAME = "n" * 100
TREE = {
    "Tree": {"Sub": {"f": "x"}, "R": {"E": {}}, "mnt": {}, "g": "x"},
    "Keep": {"h": "x"},
    "a": {"b1": {}, "b2": {"y": "x"}, "m": {}},
    "Deep": {LONG_DIR: {LONG_NAME: {}}},
}

# (what, arguments, the directories locked without write permission, the
#  directory bind-mounted, the status with RAZEDIR_STATUS=strict); the
#  status without it is 0 throughout.
CASES = [
    ("found and removed", ["/y", "Tree", "a/b*"], [], None, 0),
    ("not found", ["/y", "missing"], [], None, 2),
    ("not found, quietly", ["/qy", "missing"], [], None, 2),
    ("a file, not a directory", ["/y", "Tree/g"], [], None, 2),
    ("a whole drive", ["/y", "C:\\"], [], None, 2),
    ("a refused file", ["/y", "Tree"], ["Tree/Sub"], None, 2),
    ("a refused directory", ["/y", "Tree"], ["Tree/R"], None, 2),
    ("a refused top-level directory, quietly", ["/qy", "Tree"], ["."], None, 2),
    ("a mount point among the matches", ["/y", "a/*"], [], "a/m", 2),
    ("a mount point inside the tree", ["/y", "Tree"], [], "Tree/mnt", 2),
    ("an argument too long", ["/y", "z" * 257], [], None, 2),
    ("a match too long", ["/y", "Deep/%s/n*" % LONG_DIR], [], None, 2),
    ("an inner path too long", ["/y", "Deep"], [], None, 2),
    ("removed, not found, removed", ["/y", "Tree", "missing", "Keep"], [], None, 2),
    ("removed, refused, quietly", ["/qy", "Keep", "Tree"], ["Tree/R"], None, 2),
    ("dots passed over", ["/y", "Keep", ".", "a/.."], [], None, 0),
]
# The value's letters are read in any case, as the switch letters are.
STRICT_VALUES = ("strict", "STRICT", "Strict")


class StatusTest(TreeTest):
    def prepare(self, work, locked, mounted):
        """Builds the tree in work for NOBODY, locks and mounts as asked;
        returns the function that undoes them."""
        build(work, TREE)
        build(self.path("outside"), {"keep": "k"})
        hand_over(work, NOBODY)
        undo = []
        if mounted is not None:
            undo.append(mounted_or_skip("--bind", self.path("outside"),
                                        os.path.join(work, mounted)))
        for d in locked:
            path = os.path.join(work, d)
            os.chmod(path, 0o555)
            undo.append(lambda p=path: os.chmod(p, 0o755))

        def undo_all():
            for step in reversed(undo):
                step()
        return undo_all

    def test_strict_tells_whether_anything_stayed(self):
        for n, (what, args, locked, mounted, strict) in enumerate(CASES):
            with self.subTest(what):
                seen = {}
                for m, value in enumerate((None,) + STRICT_VALUES):
                    work = self.path("case%d-%d" % (n, m))
                    undo = self.prepare(work, locked, mounted)
                    env = setting_env("RAZEDIR_STATUS", value)
                    try:
                        result = self.razedir(*args, cwd=work, env=env, user=NOBODY)
                    finally:
                        undo()
                    seen[value] = (result, snapshot(work))
                plain, plain_left = seen.pop(None)
                self.assertEqual(plain[0], 0)
                for value, (strict_run, strict_left) in seen.items():
                    with self.subTest(what, value=value):
                        self.assertEqual(strict_run[0], strict)
                        self.assertEqual(strict_run[1:], plain[1:])
                        self.assertEqual(strict_left, plain_left)

    def test_a_directory_answered_n_is_no_failure(self):
        # (arguments, the keys typed at each prompt, the status with
        #  RAZEDIR_STATUS=strict)
        cases = [
            (["Tree"], [b"n\r"], 0),
            (["Tree", "Keep"], [b"n\r", b"y\r"], 0),
            (["Tree", "missing"], [b"n\r"], 2),
        ]
        for n, (args, keys, strict) in enumerate(cases):
            with self.subTest(args=args, keys=keys):
                for value, status in ((None, 0), ("strict", strict)):
                    work = self.path("prompt%d-%s" % (n, value))
                    build(work, TREE)
                    env = setting_env("RAZEDIR_STATUS", value)
                    wait, _ = run_pty(args, work, keys, env=env)
                    self.assertEqual(os.waitstatus_to_exitcode(wait), status)
                    self.assertTrue(os.path.isdir(os.path.join(work, "Tree")))

    def test_another_value_is_reported_after_the_threads_message_and_ignored(self):
        build(self.tmp, {"Tree": {"f": "x"}})
        env = clean_env(RAZEDIR_THREADS="many", RAZEDIR_STATUS="Strictly")
        result = self.razedir("/y", "Tree", "missing", env=env, merged=True)
        self.assertEqual(result[:2], (0, b'RAZEDIR_THREADS "many" is not valid; one thread is used.\n'
                                         b'RAZEDIR_STATUS "Strictly" is not valid; it is ignored.\n'
                                         b"Deleting TREE...\n"
                                         b'Unable to find directory "MISSING"\n'))


if __name__ == "__main__":
    unittest.main()
