"""Paths of exactly 256 characters, as the program builds them (argument
included, "\\" between components), are handled; longer ones are reported
and skipped, with nothing written beyond them and nothing else touched.
Under a small limit of open files the deepest tree goes, and so do more
directories than the limit has descriptors."""
import os
import unittest

from harness import TreeTest, build, snapshot
from hostile import nest, run_limited, shown

LIMIT = 256


def parts_for(length, head):
    """Components below head (at most 100 characters each) whose path,
    head and a "\\" before every component, is length characters long."""
    parts, rest, level = [], length - len(head), 0
    while rest > 0:
        n = min(100, rest - 1)
        if rest - (n + 1) == 1:
            n -= 1  # leave room for one more component of its own
        parts.append(chr(ord("a") + level) * n)
        rest -= n + 1
        level += 1
    return parts


class PathLimitTest(TreeTest):
    def work(self, n):
        """A fresh working directory for case n, with a tree beside the
        one to remove that the run must leave as it is."""
        root = self.path("case%d" % n)
        build(root, {"outside": {"keep": "k", "ro": ("ro", "r")}})
        before = snapshot(os.path.join(root, "outside"))
        self.addCleanup(self.check_untouched, os.path.join(root, "outside"), before)
        return root

    def check_untouched(self, outside, before):
        self.assertEqual(snapshot(outside), before)

    def test_entries_at_and_past_the_limit(self):
        # The deepest directory's path leaves two characters: "\" and a
        # one-character name fit exactly; a second character does not.
        cases = [
            ("files and a directory of 256", ("/y",), {"a": "x", "b": {}}, None),
            ("a file of 257", ("/y",), {"a": "x", "bc": "x"}, "bc"),
            ("a read-only file of 257, verbose", ("/y", "/v"),
             {"a": ("ro", "x"), "bc": ("ro", "x")}, "bc"),
            ("a directory of 257", ("/y",), {"a": "x", "bc": {"x": "y"}}, "bc"),
        ]
        for n, (what, switches, leaves, too_long) in enumerate(cases):
            with self.subTest(what):
                root = self.work(n)
                dirs = parts_for(LIMIT - 2, "T")
                deepest = nest(root, ["T"] + dirs)
                build(deepest, leaves)
                status, _, err = self.razedir(*switches, "T", cwd=root)
                self.assertEqual(status, 0)
                if too_long is None:
                    self.assertEqual(err, b"")
                    self.assertFalse(os.path.lexists(os.path.join(root, "T")))
                    continue
                expected = b'   Path "' + shown("T", *dirs, too_long) + b'" is too long.\n'
                for k in range(len(dirs), 0, -1):
                    expected += (b'   Directory "' + shown("T", *dirs[:k]) +
                                 b'" could not be removed.\n')
                expected += b'Could not fully remove directory "T".  Sorry.\n'
                self.assertEqual(err, expected)
                self.assertEqual(os.listdir(deepest), [too_long])
                if isinstance(leaves[too_long], dict):
                    self.assertEqual(os.listdir(os.path.join(deepest, too_long)), ["x"])

    def test_arguments_and_matches_at_and_past_the_limit(self):
        too_long = 'Path "%s" is too long.\n'
        cases = [
            # (what, length of the directory's path as typed, what follows
            #  it in the argument, entries of the directory, the message,
            #  and what stays of the directory: None when it is gone)
            ("an argument of 256", LIMIT, "", {}, "", None),
            ("an argument of 256 before its trailing separator", LIMIT, "\\", {}, "", None),
            ("an argument of 257", LIMIT + 1, "", {"x": "y"}, too_long % "{dir}", ["x"]),
            ("matches of 253 and 258", LIMIT - 6, "\\*",
             {"ab": {"c": "x"}, "abcdefg": {"c": "x"}}, too_long % "{dir}\\ABCDEFG",
             ["abcdefg", "abcdefg/c"]),
        ]
        for n, (what, length, tail, entries, message, stays) in enumerate(cases):
            with self.subTest(what):
                root = self.work(n)
                parts = parts_for(length, "L")
                named = nest(root, ["L"] + parts)
                build(named, entries)
                build(os.path.join(root, "S"), {"f": "x", "d": {}})
                typed = "\\".join(["L"] + parts)
                status, _, err = self.razedir("/y", typed + tail, "S", cwd=root)
                self.assertEqual(status, 0)
                self.assertEqual(err, message.format(dir=typed.upper()).encode())
                self.assertFalse(os.path.lexists(os.path.join(root, "S")))
                if stays is None:
                    self.assertFalse(os.path.lexists(named))
                    self.assertTrue(os.path.isdir(os.path.dirname(named)))
                else:
                    self.assertEqual(sorted(snapshot(named)), stays)


class DepthTest(TreeTest):
    def test_deepest_tree_with_a_descriptor_per_level(self):
        # One-character names below a two-character argument: 127 levels
        # below it bring the deepest path to 256, and a file fits in every
        # directory but the deepest.  Broad branches beside the chain show
        # a descriptor kept per directory rather than per level.
        levels = ["a"] * ((LIMIT - 2) // 2)
        for depth in range(len(levels)):
            build(self.path("TT", *levels[:depth]), {"f": "x"})
        os.makedirs(self.path("TT", *levels))
        build(self.path("TT"), {"b%d" % i: {"c": {"f": "x"}, "f": "x"} for i in range(40)})
        self.assertEqual(len(shown("TT", *levels)), LIMIT)
        # The three standard streams, the argument's search, one search
        # per directory on the way down, and a few to spare.
        nofile = 3 + 1 + len(levels) + 1 + 4
        status, out, err = run_limited(["/y", "TT"], cwd=self.tmp, nofile=nofile)
        self.assertEqual((status, err), (0, b""))
        self.assertEqual(out.count(b"\n"), 1 + len(levels) + 80)
        self.assertFalse(os.path.lexists(self.path("TT")))


class DescriptorTest(TreeTest):
    def test_more_directories_than_descriptors(self):
        # Each argument's searches, and each match's, are closed before the
        # next: one descriptor kept per directory would run out long before
        # the last.  With RAZEDIR_THREADS=4 a limit of 256 leaves the
        # workers room beside the deepest walk and 32 does not, so the same
        # runs delete ahead at one limit and alone at the other.
        for nofile in (32, 256):
            names = ["d%04d" % i for i in range(2 * nofile)]
            deleting = sorted(line for n in names for line in
                              (b"Deleting %s..." % n.upper().encode(),
                               b"Deleting %s\\S..." % n.upper().encode()))
            for what, args in (("plain names", names), ("one pattern", ["d*"])):
                with self.subTest(nofile=nofile, arguments=what):
                    work = self.path("%s %d" % (what, nofile))
                    build(work, {n: {"s": {"f": "x"}, "f": "x"} for n in names})
                    status, out, err = run_limited(["/y"] + args, cwd=work, nofile=nofile)
                    self.assertEqual((status, err), (0, b""))
                    self.assertEqual(sorted(out.splitlines()), deleting)
                    self.assertEqual(os.listdir(work), [])


if __name__ == "__main__":
    unittest.main()
