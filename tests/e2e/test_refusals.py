"""Refusals by the host, also where the program runs as root: what cannot
be read or removed is reported, the messages cascade outwards, everything
else goes and the run ends normally."""
import os
import unittest

from harness import NOBODY, TreeTest, build, snapshot
from hostile import chattr, hand_over

OUTWARDS = (b'   Directory "TREE\\A" could not be removed.\n'
            b'Could not fully remove directory "TREE".  Sorry.\n')


def locked(mode):
    def lock(test, path):
        os.chmod(path, mode)
        return lambda: os.chmod(path, 0o700)
    return lock


def attribute(flags):
    def lock(test, path):
        if os.geteuid() != 0 or not chattr(path, flags):
            test.skipTest("chattr %s needs root and a file system that has it" % flags)
        undo = lambda: chattr(path, flags.replace("+", "-"))
        test.addCleanup(undo)
        return undo
    return lock


# (what, the entry X below Tree/A, how it is locked, the messages before
#  the outward ones, what stays below X, whether X is left exactly as it
#  was, and the users the program runs as)
CASES = [
    ("a directory without read permission", {"f": "x", "ro": ("ro", "r"), "D": {"g": "x"}},
     locked(0o300), b'   Directory "TREE\\A\\X" could not be removed.\n',
     {"f", "ro", "D", "D/g"}, True, (NOBODY,)),
    ("a directory without any permission", {"f": "x", "D": {"g": "x"}},
     locked(0o000), b'   Directory "TREE\\A\\X" could not be removed.\n',
     {"f", "D", "D/g"}, True, (NOBODY,)),
    # Its names can be read, but nothing in it can be reached.
    ("a directory without search permission", {"f": "x", "D": {"g": "x"}}, locked(0o600),
     b'   Directory "TREE\\A\\X\\D" could not be removed.\n'
     b'   File "TREE\\A\\X\\F" cannot be deleted.\n'
     b'   Directory "TREE\\A\\X" could not be removed.\n',
     {"f", "D", "D/g"}, True, (NOBODY,)),
    ("a directory without write permission", {"ro": ("ro", "r"), "D": {"g": "x"}},
     locked(0o555), b'   Directory "TREE\\A\\X\\D" could not be removed.\n'
                   b'   File "TREE\\A\\X\\RO" cannot be deleted.\n'
                   b'   Directory "TREE\\A\\X" could not be removed.\n',
     {"ro", "D"}, False, (NOBODY,)),
    ("an immutable file", "x", attribute("+i"), b'   File "TREE\\A\\X" cannot be deleted.\n',
     set(), True, (None, NOBODY)),
    ("an append-only directory", {"f": "x"}, attribute("+a"),
     b'   File "TREE\\A\\X\\F" cannot be deleted.\n'
     b'   Directory "TREE\\A\\X" could not be removed.\n',
     {"f"}, True, (None, NOBODY)),
]


class RefusalTest(TreeTest):
    def test_refusals_are_reported_and_the_rest_goes(self):
        runs = 0
        for what, entry, lock, messages, stays, untouched, users in CASES:
            for user in users:
                for switches in (("/y",), ("/y", "/v")):
                    runs += 1
                    with self.subTest(what, user=user, switches=switches):
                        self.check(self.path("work%d" % runs), entry, lock, switches, user,
                                   messages, stays, untouched)

    def check(self, work, entry, lock, switches, user, messages, stays, untouched):
        # The tree sits in a directory of the user's own, so that only the
        # lock stands in the way of its removal.
        build(work, {"Tree": {"g": "x", "gone": {"f": "x", "ro": ("ro", "r")},
                              "A": {"h": "x", "B": {"f": "x"}, "X": entry}}})
        hand_over(work, NOBODY)
        x = os.path.join(work, "Tree", "A", "X")
        before = snapshot(x) if os.path.isdir(x) else {}
        undo = lock(self, x)
        status, _, err = self.razedir(*switches, "Tree", cwd=work, user=user)
        undo()
        self.assertEqual((status, err), (0, messages + OUTWARDS))
        left = set(snapshot(work))
        self.assertEqual(left, {"Tree", "Tree/A", "Tree/A/X"} | {"Tree/A/X/" + s for s in stays})
        if untouched:
            self.assertEqual(snapshot(x) if os.path.isdir(x) else {}, before)


REMOVED = {"f": "x", "ro": ("ro", "r"), "Sub": {"g": "x"}}
REFUSED = {"f": "x", "X": {"g": "x"}}


class SearchOnlyParentTest(TreeTest):
    """A directory that may be entered but not listed, as a drop box: a
    name without wildcards is still found in it, a pattern is not."""

    # (the argument, run from BOX or from its parent, what old holds, the
    #  status, standard output, standard error, whether old is gone)
    CASES = [
        ("old", "box", REMOVED, 0, b"Deleting OLD...\nDeleting OLD\\SUB...\n", b"", True),
        ("box/old", "", REMOVED, 0, b"Deleting BOX/OLD...\nDeleting BOX/OLD\\SUB...\n", b"",
         True),
        ("old", "box", REFUSED, 0, b"Deleting OLD...\nDeleting OLD\\X...\n",
         b'   Directory "OLD\\X" could not be removed.\n'
         b'Could not fully remove directory "OLD".  Sorry.\n', False),
        ("box/old", "", REFUSED, 0, b"Deleting BOX/OLD...\nDeleting BOX/OLD\\X...\n",
         b'   Directory "BOX/OLD\\X" could not be removed.\n'
         b'Could not fully remove directory "BOX/OLD".  Sorry.\n', False),
        ("ol*", "box", REMOVED, 1, b"", b"Unknown file find error.  Sorry.\n", False),
        ("box/ol*", "", REMOVED, 1, b"", b"Unknown file find error.  Sorry.\n", False),
    ]

    def test_a_name_is_looked_up_where_names_cannot_be_listed(self):
        for n, (arg, cwd, old, status, out, err, gone) in enumerate(self.CASES):
            with self.subTest(arg=arg, old=sorted(old)):
                work = self.path("work%d" % n)
                build(work, {"box": {"old": old, "keep": {"f": "x"}}})
                hand_over(work, NOBODY)
                box = os.path.join(work, "box")
                x = os.path.join(box, "old", "X")
                if os.path.isdir(x):
                    os.chmod(x, 0o300)
                os.chmod(box, 0o311)
                result = self.razedir("/y", arg, cwd=os.path.join(work, cwd), user=NOBODY)
                os.chmod(box, 0o755)
                if os.path.isdir(x):
                    os.chmod(x, 0o700)
                self.assertEqual(result, (status, out, err))
                self.assertEqual(os.path.exists(os.path.join(box, "old")), not gone)
                self.assertTrue(os.path.isfile(os.path.join(box, "keep", "f")))
                if not gone and status == 0:
                    self.assertEqual(set(snapshot(os.path.join(box, "old"))), {"X", "X/g"})


if __name__ == "__main__":
    unittest.main()
