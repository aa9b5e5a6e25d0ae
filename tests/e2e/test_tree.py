"""Removal of whole trees: the order and text of the lines, links that
lead out of the tree, read-only files, and what stays when a part of a
tree cannot be removed."""
import os
import unittest

from harness import NOBODY, TreeTest, build, chain, remove_tree, snapshot, without_link_counts

CHAIN = 60  # levels of Deep: deep, yet well inside the path limit


def mixed_chain(levels):
    """A file MiXed and nested directories L0/L1/..., each holding a file
    MiXed too."""
    return chain(["L%d" % i for i in range(levels)], {"MiXed": "m"})


def in_directory_order(text):
    """The lines of text, with each run of file lines of one kind and one
    directory sorted: the order of the entries within a directory is the
    host's, everything else is the program's."""
    lines, run, key = [], [], None
    for line in text.split(b"\n"):
        kind = line.split(b" ")[0] if line.startswith((b"Deleting file ", b"Changing ")) else None
        here = (kind, line.rsplit(b"\\", 1)[0]) if kind else None
        if here != key:
            lines += sorted(run)
            run, key = [], here
        if here:
            run.append(line)
        else:
            lines.append(line)
    return lines + sorted(run)


class WholeTreeTest(TreeTest):
    def setUp(self):
        super().setUp()
        build(self.tmp, {
            "outside": {"keep": "k", "ro": ("ro", "r"), "dir": {"x": "x"}},
            "Tree": {"Top.TXT": ("ro", "t"),
                     "Sub": {"f.txt": "f", "ro.TXT": ("ro", "r"),
                             "dlink": ("link", self.path("outside", "dir")),
                             "flink": ("link", "../../outside/ro"),
                             "Deep": mixed_chain(CHAIN)}},
        })
        os.link(self.path("outside", "ro"), self.path("Tree", "hard"))
        if os.lstat(self.path("Tree", "hard")).st_nlink != 2:
            self.skipTest("the file system under %s does not count a file's links" % self.tmp)
        self.outside = without_link_counts(snapshot(self.path("outside")))

    def assert_only_the_tree_went(self):
        self.assertEqual(os.listdir(self.tmp), ["outside"])
        after = snapshot(self.path("outside"))
        self.assertEqual(without_link_counts(after), self.outside)
        self.assertEqual(after["ro"][0] & 0o7777, 0o444)
        self.assertEqual(after["ro"][2], 1)

    def deep_dirs(self, top):
        names, dirs = top, []
        for i in range(CHAIN):
            names += b"\\L%d" % i
            dirs.append(names)
        return dirs

    def test_default_lines_show_each_directory_outermost_first(self):
        status, out, err = self.razedir("/y", "Tree")
        self.assertEqual((status, err), (0, b""))
        dirs = [b"TREE", b"TREE\\SUB", b"TREE\\SUB\\DEEP"] + self.deep_dirs(b"TREE\\SUB\\DEEP")
        self.assertEqual(out, b"".join(b"Deleting %s...\n" % d for d in dirs))
        self.assert_only_the_tree_went()

    def test_verbose_lines_keep_the_case_of_file_names(self):
        status, out, err = self.razedir("/v", "/y", "Tree")
        self.assertEqual((status, err), (0, b""))
        deep = self.deep_dirs(b"TREE\\SUB\\DEEP")
        expected = (
            [b"Deleting directory %s..." % d
             for d in [b"TREE", b"TREE\\SUB", b"TREE\\SUB\\DEEP"] + deep]
            + [b"Deleting file %s\\MiXed" % d for d in reversed([b"TREE\\SUB\\DEEP"] + deep)]
            + [b"Changing read-only attribute of TREE\\SUB\\ro.TXT"]
            + [b"Deleting file TREE\\SUB\\" + n for n in (b"dlink", b"f.txt", b"flink", b"ro.TXT")]
            + [b"Changing read-only attribute of TREE\\Top.TXT"]
            + [b"Deleting file TREE\\" + n for n in (b"Top.TXT", b"hard")]
            + [b""])
        self.assertEqual(in_directory_order(out), in_directory_order(b"\n".join(expected)))
        self.assert_only_the_tree_went()


class ReadOnlyTest(TreeTest):
    def test_a_file_its_owner_may_not_write_is_read_only_whoever_else_may(self):
        cases = [
            # (mode, whether it is read-only)
            (0o464, True),
            (0o446, True),
            (0o666, False),
            (0o644, False),
        ]
        for mode, read_only in cases:
            with self.subTest(mode=oct(mode)):
                build(self.tmp, {"Tree": {"f": "x"}})
                os.chmod(self.path("Tree", "f"), mode)
                status, out, err = self.razedir("/v", "/y", "Tree")
                self.assertEqual((status, err), (0, b""))
                self.assertEqual(out, b"Deleting directory TREE...\n"
                                 + (b"Changing read-only attribute of TREE\\f\n" if read_only
                                    else b"")
                                 + b"Deleting file TREE\\f\n")
                self.assertFalse(os.path.lexists(self.path("Tree")))


class StuckTreeTest(TreeTest):
    """A name with a backslash cannot be reached, so its directory and every
    one around it stays."""

    def test_messages_come_innermost_first_in_every_mode(self):
        name = b'   Name "x\\y" in "TREE\\A\\B" holds a backslash and is skipped.\n'
        b_stays = b'   Directory "TREE\\A\\B" could not be removed.\n'
        a_stays = b'   Directory "TREE\\A" could not be removed.\n'
        top_stays = b'Could not fully remove directory "TREE".  Sorry.\n'
        cases = [
            ([], b"Deleting TREE...\nDeleting TREE\\A...\nDeleting TREE\\A\\B...\n"
                 + name + b_stays + a_stays + top_stays),
            (["/q"], b"Deleting TREE\\A...\nDeleting TREE\\A\\B...\n" + name + b_stays + a_stays),
            (["/v"], b"Deleting directory TREE...\nDeleting directory TREE\\A...\n"
                     b"Deleting directory TREE\\A\\B...\n" + name + b_stays
                     + b"Deleting file TREE\\A\\ok\n" + a_stays + top_stays),
        ]
        for switches, expected in cases:
            with self.subTest(switches=switches):
                remove_tree(self.path("Tree"))
                build(self.tmp, {"Tree": {"A": {"ok": "o", "B": {"x\\y": ("ro", "s")}}}})
                status, out, _ = self.razedir("/y", *switches, "Tree", merged=True)
                self.assertEqual((status, out), (0, expected))
                self.assertEqual(os.listdir(self.path("Tree", "A")), ["B"])
                self.assertEqual(os.listdir(self.path("Tree", "A", "B")), ["x\\y"])

    def test_refused_read_only_file_ends_writable_with_and_without_verbose(self):
        err = (b'   File "TREE\\LOCKED\\INNER\\HARD" cannot be deleted.\n'
               b'   Directory "TREE\\LOCKED\\INNER" could not be removed.\n'
               b'   File "TREE\\LOCKED\\RO" cannot be deleted.\n'
               b'   Directory "TREE\\LOCKED" could not be removed.\n'
               b'Could not fully remove directory "TREE".  Sorry.\n')
        out_default = b"Deleting TREE...\nDeleting TREE\\LOCKED...\nDeleting TREE\\LOCKED\\INNER...\n"
        out_verbose = (b"Deleting directory TREE...\nDeleting directory TREE\\LOCKED...\n"
                       b"Deleting directory TREE\\LOCKED\\INNER...\n"
                       b"Deleting file TREE\\LOCKED\\INNER\\hard\n"
                       b"Changing read-only attribute of TREE\\LOCKED\\ro\n"
                       b"Deleting file TREE\\LOCKED\\ro\n")
        for switches, out in (([], out_default), (["/v"], out_verbose)):
            with self.subTest(switches=switches):
                top = self.path("run" + "".join(switches).strip("/"))
                build(top, {"outside": {"ro": ("ro", "o")},
                            "Tree": {"Locked": {"ro": ("ro", "r"), "Inner": {}}}})
                hard = os.path.join(top, "Tree", "Locked", "Inner", "hard")
                os.link(os.path.join(top, "outside", "ro"), hard)
                if os.geteuid() == 0:
                    for p in ("outside/ro", "Tree", "Tree/Locked", "Tree/Locked/ro",
                              "Tree/Locked/Inner"):
                        os.chown(os.path.join(top, p), NOBODY, NOBODY)
                for p in ("Tree/Locked", "Tree/Locked/Inner"):
                    os.chmod(os.path.join(top, p), 0o555)
                self.assertEqual(self.razedir("/y", *switches, "Tree", cwd=top, user=NOBODY),
                                 (0, out, err))
                self.assertEqual(os.stat(os.path.join(top, "Tree", "Locked", "ro")).st_mode
                                 & 0o777, 0o644)
                self.assertEqual(os.stat(hard).st_mode & 0o777, 0o444)
                self.assertEqual(os.stat(hard).st_nlink, 2)


class LargeTreeTest(TreeTest):
    def test_wide_directories_are_emptied_completely(self):
        files = {"file%04d" % i: "" for i in range(3000)}
        subs = {"Sub%03d" % i: {"f": "", "ro": ("ro", "")} for i in range(200)}
        build(self.tmp, {"Tree": dict(files, **subs)})
        status, out, err = self.razedir("/y", "Tree")
        self.assertEqual((status, err), (0, b""))
        self.assertEqual(sorted(out.splitlines()),
                         [b"Deleting TREE..."] + [b"Deleting TREE\\SUB%03d..." % i
                                                  for i in range(200)])
        self.assertEqual(os.listdir(self.tmp), [])


if __name__ == "__main__":
    unittest.main()
