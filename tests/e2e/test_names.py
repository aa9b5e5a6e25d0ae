"""Hostile names at every level of a tree: wildcards, drive letters, a
newline, bytes above 127, names that would climb out if their backslashes
counted as separators.  Nothing outside the tree is touched, every name
without a backslash goes, and each one with a backslash is reported once
and stays with the directories that hold it."""
import os
import unittest

from harness import TreeTest, build, snapshot

HOSTILE = ["*", "?", "a*b", "*.*", "[x]", "new\nline", os.fsdecode(b"caf\xc3\xa9\xff"), "C:x",
           "D:", "C:", "...", "..x", " lead", "-dash"]

# Each would name something else if its backslashes were separators.
BACKSLASHED = {"..\\..\\victim": {"f": "x"}, "a\\b": "x", "r\\o": ("ro", "r")}

VICTIM = {"keep": "k", "ro": ("ro", "r"), "sub": {"f": "x"}}

DEPTH = 3

# A name the root does not hold, in any case: a run's own.
ABSENT = "razedir-absent-%d" % os.getpid()


def hostile_tree(path, level, backslashed, victim):
    """Every hostile name at this level, as a directory or a file in turn,
    and a read-only pipe that must never be opened; the chain goes on
    through the first directory down to DEPTH levels."""
    for i, name in enumerate(HOSTILE):
        entry = os.path.join(path, name)
        if (i + level) % 2 == 1:
            build(path, {name: ("ro", "r") if i % 3 == 0 else "x"})
        elif i == level % 2 and level < DEPTH - 1:
            hostile_tree(entry, level + 1, backslashed, victim)
        else:
            build(entry, {"f": "x", "r": ("ro", "r")})
    try:
        os.mkfifo(os.path.join(path, "|pipe"), 0o444)
    except PermissionError:
        raise unittest.SkipTest("the file system under %s holds no named pipes" % path)
    if backslashed:
        build(path, BACKSLASHED)
        os.symlink(victim, os.path.join(path, "l\\k"))


def chain_as_shown():
    """The directories of the chain below the tree, as the program shows
    them."""
    shown, parts = [], ["T"]
    for level in range(1, DEPTH):
        parts.append(HOSTILE[(level - 1) % 2])
        shown.append("\\".join(parts))
    return shown


class HostileNameTest(TreeTest):
    def test_hostile_names_at_every_level(self):
        for backslashed in (False, True):
            for switches in (("/y",), ("/y", "/v")):
                with self.subTest(backslashed=backslashed, switches=switches):
                    self.check(backslashed, switches)

    def check(self, backslashed, switches):
        # The tree sits two levels down, where "..\..\victim" from any
        # level still lands inside this test's directory: next to victims.
        top = self.path("run%d%d" % (backslashed, len(switches)))
        work = os.path.join(top, "b")
        victims = [os.path.join(top, "victim"), os.path.join(work, "victim")]
        for v in victims:
            build(v, VICTIM)
        before = [snapshot(v) for v in victims]
        hostile_tree(os.path.join(work, "T"), 0, backslashed, victims[1])
        status, _, err = self.razedir(*switches, "T", cwd=work)
        self.assertEqual(status, 0)
        self.assertEqual([snapshot(v) for v in victims], before)
        if not backslashed:
            self.assertEqual(err, b"")
            self.assertEqual(sorted(os.listdir(work)), ["victim"])
            return
        dirs = ["T"] + chain_as_shown()
        expected = []
        for d in dirs:
            for name in list(BACKSLASHED) + ["l\\k"]:
                expected.append('   Name "%s" in "%s" holds a backslash and is skipped.\n'
                                % (name, d))
        expected += ['   Directory "%s" could not be removed.\n' % d for d in dirs[1:]]
        expected.append('Could not fully remove directory "T".  Sorry.\n')
        self.assertEqual(sorted(err.splitlines(True)), sorted(map(os.fsencode, expected)))
        left = set(snapshot(os.path.join(work, "T")))
        stays = set()
        for level in range(DEPTH):
            inside = os.path.join(*(HOSTILE[k % 2] for k in range(level))) if level else ""
            for name in list(BACKSLASHED) + ["l\\k"]:
                stays.add(os.path.join(inside, name))
            stays.add(os.path.join(inside, "..\\..\\victim", "f"))
            if level:
                stays.add(inside)
        self.assertEqual(left, stays)

    def test_names_at_the_top(self):
        long_name = os.fsdecode(b"\xe9" * 55 + b"n" * 200)
        drives = {"C:x": {"in": {"f": "x"}}, "C:": {"in": {}}, "D:": {"in": {}},
                  "x": {"keep": {"f": "x"}}}
        cases = [
            # (what, tree, arguments, messages, what stays)
            ("a name of 255 bytes as the argument", {long_name: {}}, [long_name], [], set()),
            # No name is that long: there is nothing to find.
            ("a name of 256 bytes as the argument", {}, ["a" * 256],
             ['Unable to find directory "%s"\n' % ("A" * 256)], set()),
            ("a name of 255 bytes inside", {"T": {long_name: "x", "f": "x"}}, ["T"],
             ['   Path "T\\%s" is too long.\n' % long_name.upper(),
              'Could not fully remove directory "T".  Sorry.\n'],
             {"T", os.path.join("T", long_name)}),
            # A match that reads as a drive is the match itself, not x on
            # drive C: or another drive, with or without a directory part.
            ("drive names matched without a directory part", drives, ["C*", "D*"], [],
             {"x", "x/keep", "x/keep/f"}),
            ("drive names matched below .\\", drives, [".\\C*", "./D*"], [],
             {"x", "x/keep", "x/keep/f"}),
            # The limit counts the path as shown, without the ".\\" that
            # reaches the match; messages show it as the progress lines do.
            ("a drive name's tree up to the limit", {"c:x": {"n" * 252: "x", "m" * 253: "x",
                                                          "a\\b": "x"}}, ["c*"],
             ['   Path "C:X\\%s" is too long.\n' % ("M" * 253),
              '   Name "a\\b" in "C:X" holds a backslash and is skipped.\n',
              'Could not fully remove directory "C:X".  Sorry.\n'],
             {"c:x", "c:x/" + "m" * 253, "c:x/a\\b"}),
        ] + [
            # The separator after the drive, or at the start, names the
            # root, which holds no such name, never the current directory.
            ("a name below the root as %s" % root, {ABSENT: {"f": "x"}}, [root + ABSENT],
             ['Unable to find directory "%s%s"\n' % (root.upper(), ABSENT.upper())],
             {ABSENT, os.path.join(ABSENT, "f")})
            for root in ("\\", "C:\\", "c:/")
        ]
        self.assertNotIn(ABSENT.upper(), [n.upper() for n in os.listdir("/")])
        for n, (what, tree, args, messages, stays) in enumerate(cases):
            with self.subTest(what):
                work = self.path("top%d" % n)
                build(work, tree)
                status, _, err = self.razedir("/y", *args, cwd=work)
                self.assertEqual(status, 0)
                self.assertEqual(sorted(err.splitlines(True)),
                                 sorted(map(os.fsencode, messages)))
                self.assertEqual(set(snapshot(work)), stays)


def snapshot_of(tree, prefix=""):
    """The relative paths that build would make of tree."""
    for name, item in tree.items():
        yield prefix + name
        if isinstance(item, dict):
            yield from snapshot_of(item, prefix + name + "/")


if __name__ == "__main__":
    unittest.main()
