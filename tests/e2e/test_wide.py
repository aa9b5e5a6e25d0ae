"""Directories with more subdirectories side by side than the threaded
removal records at once (4,096): past that the removal's own search reads
on and records the rest itself.  What a run gives is what the removal
gives alone, computed here from the tree: every line, in the order the
host lists the entries, the status, standard error and what stays.
Beside them, entries that a job must leave to the removal: paths at the
limit, and a read-only file with a second name."""
import os
import stat
import unittest

from harness import NOBODY, TreeTest, build, chain, snapshot
from hostile import hand_over, nest, shown
from test_limits import LIMIT, parts_for

# Records the threaded removal holds at once.  The first job's is one of
# them, so it records at most 4,095 of the subdirectories it reads; the
# removal's search reads on from where it stops.
RECORDS = 4096
# A 32 KiB read holds the dot names, of 24 bytes each, and 1,022 names
# "dNNNN" of 32 bytes; each later read holds 1,024.  The records are full
# within the first five reads, sooner where the subdirectories' own jobs
# take records too; past them the removal's search reads more than one
# batch of its own.
WIDE = 5400
# 1,022 and 5 times 1,024 subdirectories fill six reads: the last read of
# a directory of 6,143 holds just one.
LAST_READ_ALONE = 1022 + 5 * 1024 + 1

SORRY = b'Could not fully remove directory "%s".  Sorry.\n'


def progress(path, switches):
    """The line for a directory as the removal enters it."""
    if "/v" in switches:
        return b"Deleting directory %s...\n" % path
    return b"Deleting %s...\n" % path


def not_removed(path):
    return b'   Directory "%s" could not be removed.\n' % path


def too_long(path):
    return b'   Path "%s" is too long.\n' % path


def wide(count, depth):
    """count directories "dNNNN", each holding a chain of depth
    directories "in" with a file f at its end."""
    inner = chain(["in"] * depth, {}, {"f": ""})
    return {"d%04d" % i: inner for i in range(count)}


def modes_of(root, paths):
    """The mode of each of paths below root that is there."""
    return {p: os.lstat(os.path.join(root, p)).st_mode for p in paths
            if os.path.lexists(os.path.join(root, p))}


class SameLinesTest(TreeTest):
    def assert_lines(self, got, want, what):
        """got == want, failing with the lines that are missing or too
        many rather than with a diff of thousands."""
        if got == want:
            return
        g, w = got.splitlines(), want.splitlines()
        g_set, w_set = set(g), set(w)
        missing = [line for line in w if line not in g_set]
        extra = [line for line in g if line not in w_set]
        self.fail("%s: %d lines, %d expected; %d missing, first %r; %d not expected, first %r%s"
                  % (what, len(g), len(w), len(missing), missing[:3], len(extra), extra[:3],
                     "" if missing or extra else "; the same lines in another order"))


class WideTest(SameLinesTest):
    def check(self, count, depth, switches, every=0):
        """Removes Wide, of count directories each holding a chain of
        depth directories with a file at its end.  With every, as the
        unprivileged user, with every every-th directory made read-only,
        so that the top of its chain stays in it."""
        work = self.path("run" + "".join(switches).replace("/", ""))
        build(work, {"Wide": wide(count, depth)})
        top = os.path.join(work, "Wide")
        locked = {"d%04d" % i for i in range(0, count, every)} if every else set()
        if locked:
            hand_over(work, NOBODY)
            for name in locked:
                os.chmod(os.path.join(top, name), 0o555)
        out = b"" if "/q" in switches else progress(b"WIDE", switches)
        err = b""
        for name in os.listdir(top):
            chain = [shown("Wide", name) + b"\\IN" * level for level in range(depth + 1)]
            out += b"".join(progress(path, switches) for path in chain)
            if "/v" in switches:
                out += b"Deleting file %s\\f\n" % chain[-1]
            if name in locked:
                err += not_removed(chain[1]) + not_removed(chain[0])
        if locked and "/q" not in switches:
            err += SORRY % b"WIDE"
        stays = {"Wide"} | {"Wide/" + n for n in locked} | {"Wide/%s/in" % n for n in locked}
        before = modes_of(work, stays if locked else ())
        status, got_out, got_err = self.razedir(*switches, "Wide", cwd=work,
                                                user=NOBODY if locked else None)
        self.assert_lines(got_out, out, "standard output")
        self.assertEqual((status, got_err), (0, err))
        self.assertEqual(modes_of(work, snapshot(work)), before)

    def test_every_mode(self):
        for switches in (("/y",), ("/y", "/q"), ("/y", "/v")):
            with self.subTest(switches=switches):
                self.check(WIDE, 1, switches)

    def test_refusals(self):
        """The refused directories' chains stay, with the same messages,
        also where the removal reads past the records."""
        self.check(WIDE, 1, ("/y",), every=997)

    def test_siblings_two_levels_deep(self):
        self.check(WIDE, 2, ("/y",))

    def test_last_read_holding_one_directory(self):
        self.check(LAST_READ_ALONE, 0, ("/y",))


# Chains of directories "a", "b", ... below a directory the removal
# walks: (the first name, the length of the path of the deepest directory,
# what it holds), each a side of the limit.
BORDER = [
    ("a", LIMIT - 2, {"f": "x"}),  # a file of 256: it goes
    ("b", LIMIT - 1, {"f": "x"}),  # a file of 257
    ("c", LIMIT, {}),  # an empty directory of 256: it goes
    ("d", LIMIT, {"f": "x"}),  # a file of 258 in a directory of 256
    ("e", LIMIT, {"g": {}}),  # a directory of 258 in one of 256
    ("f", LIMIT + 1, {"x": "y"}),  # a directory of 257, and what it holds
]


def border(root, head):
    """Makes the BORDER chains in root, a directory the removal shows as
    head; gives the lines and messages the removal gives for them, in the
    order the host lists them, and the entries that stay, below root."""
    for first, length, leaves in BORDER:
        build(nest(root, [first] + parts_for(length, head + "\\" + first)), leaves)
    out = err = b""
    stays = set()
    for first in os.listdir(root):
        _, length, leaves = next(row for row in BORDER if row[0] == first)
        names = [first] + parts_for(length, head + "\\" + first)
        walked = [names[:k] for k in range(1, len(names) + 1)
                  if len(shown(head, *names[:k])) <= LIMIT]
        out += b"".join(progress(shown(head, *n), ()) for n in walked)
        if walked[-1] == names:
            past = [shown(head, *names, leaf) for leaf in leaves]
        else:
            past = [shown(head, *names)]
        past = [path for path in past if len(path) > LIMIT]
        if past:
            err += b"".join(map(too_long, past))
            err += b"".join(not_removed(shown(head, *n)) for n in reversed(walked))
            stays |= {os.path.join(*n) for n in walked + [names]}
            stays |= {os.path.join(*names, p) for p in snapshot(os.path.join(root, *names))}
    return out, err, stays


class PathsAtTheLimitTest(SameLinesTest):
    """Paths at the limit below a directory that a job removes: one the
    first job records, and ones the removal's search records past the
    records' end."""

    def test_each_side_of_the_limit(self):
        # (what, the empty directories beside the chains: none, the chains
        #  then in Tree itself; or many, the chains then below three of
        #  them: the first the host lists, which the first job records;
        #  the first past those the records can hold, which the
        #  removal's search reads on to; the last, which that search
        #  records from a read of its own)
        for what, siblings in (("in the first job", 0), ("past the records", WIDE)):
            with self.subTest(what):
                work = self.path(what.replace(" ", "_"))
                tree = os.path.join(work, "Tree")
                build(tree, {"d%04d" % i: {} for i in range(siblings)})
                listed = os.listdir(tree) or [None]
                holders = {listed[0], listed[RECORDS - 1], listed[-1]} if siblings else {None}
                out, err, stays = progress(b"TREE", ()), b"", {"Tree"}
                for name in listed:
                    if name is not None:
                        out += progress(shown("Tree", name), ())
                    if name not in holders:
                        continue
                    head = "Tree\\" + name if name else "Tree"
                    lines, messages, kept = border(os.path.join(tree, name or ""), head)
                    out += lines
                    err += messages
                    if name is not None:
                        err += not_removed(shown(head))
                        kept = {name} | {os.path.join(name, p) for p in kept}
                    stays |= {os.path.join("Tree", p) for p in kept}
                err += SORRY % b"TREE"
                status, got_out, got_err = self.razedir("/y", "Tree", cwd=work)
                self.assert_lines(got_out, out, "standard output")
                self.assertEqual((status, got_err), (0, err))
                self.assertEqual(set(snapshot(work)), stays)


class HardLinkTest(SameLinesTest):
    def test_second_name_in_a_refusing_directory_walked_later(self):
        """A read-only file with two names: the first goes, and the
        second, now its only name, is made writable and stays in the
        directory that refuses its deletion."""
        # (what, files beside the first name)
        for what, files in (("alone", 0), ("among many files", 3000)):
            for switches in (("/y",), ("/y", "/v")):
                with self.subTest(what, switches=switches):
                    work = self.path("%s%d" % (what.replace(" ", "_"), len(switches)))
                    build(work, {"Tree": {"a": {}, "b": {}}})
                    tree = os.path.join(work, "Tree")
                    first, second = os.listdir(tree)
                    build(os.path.join(tree, first),
                          {"ro": ("ro", "r"), **{"f%04d" % i: "" for i in range(files)}})
                    os.link(os.path.join(tree, first, "ro"), os.path.join(tree, second, "ro2"))
                    hand_over(work, NOBODY)
                    os.chmod(os.path.join(tree, second), 0o555)
                    one, two = shown("Tree", first), shown("Tree", second)
                    out = progress(b"TREE", switches) + progress(one, switches)
                    if "/v" in switches:
                        out += b"".join(b"Deleting file %s\\%s\n" % (one, n.encode())
                                        for n in os.listdir(os.path.join(tree, first)))
                    out += progress(two, switches)
                    if "/v" in switches:
                        out += (b"Changing read-only attribute of %s\\ro2\n"
                                b"Deleting file %s\\ro2\n" % (two, two))
                    err = (b'   File "%s\\RO2" cannot be deleted.\n' % two
                           + not_removed(two) + SORRY % b"TREE")
                    left = os.path.join("Tree", second)
                    expected = modes_of(work, ("Tree", left))
                    expected[os.path.join(left, "ro2")] = stat.S_IFREG | 0o444 | stat.S_IWUSR
                    status, got_out, got_err = self.razedir(*switches, "Tree", cwd=work,
                                                            user=NOBODY)
                    self.assert_lines(got_out, out, "standard output")
                    self.assertEqual((status, got_err), (0, err))
                    self.assertEqual(modes_of(work, snapshot(work)), expected)
                    self.assertEqual(os.stat(os.path.join(work, left, "ro2")).st_nlink, 1)


if __name__ == "__main__":
    unittest.main()
