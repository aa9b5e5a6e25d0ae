"""The run over the path arguments: what each argument names, the messages
of the first search and the exit status."""
import os
import unittest

from harness import NOBODY, TreeTest, build, remove_tree, snapshot

NOT_FOUND = b'Unable to find directory "%s"\n'
WHOLE_DRIVE = b'Unable to kill whole drive "%s"\n'
UNKNOWN = b"Unknown file find error.  Sorry.\n"
MISSING = b"Required parameter missing.\n"

LAYOUT = {
    "file.txt": "f",
    "outside": {"keep": "k"},
    "Tree": {"Sub": {"g": "y"}},
    "dirlink": ("link", "outside"),
}


class FirstSearchTest(TreeTest):
    def test_arguments_that_name_no_directory(self):
        # args, status, stdout, stderr: the tree is never touched
        cases = [
            (["missing"], 0, b"", NOT_FOUND % b"MISSING"),
            (["missing\\"], 0, b"", NOT_FOUND % b"MISSING"),
            (["file.txt"], 0, b"", NOT_FOUND % b"FILE.TXT"),
            (["file.txt/x"], 0, b"", NOT_FOUND % b"FILE.TXT/X"),
            (["nowhere\\x*"], 0, b"", NOT_FOUND % b"NOWHERE\\X*"),
            (["dirlink"], 0, b"", NOT_FOUND % b"DIRLINK"),
            (["Tree\\Sub\\g"], 0, b"", NOT_FOUND % b"TREE\\SUB\\G"),
            (["Tree\\q*"], 0, b"", NOT_FOUND % b"TREE\\Q*"),
            (["T*\\Sub"], 0, b"", NOT_FOUND % b"T*\\SUB"),
            ([""], 0, b"", WHOLE_DRIVE % b""),
            (["\\"], 0, b"", WHOLE_DRIVE % b""),
            (["/y", "C:\\"], 0, b"", WHOLE_DRIVE % b"C:"),
            (["c:"], 0, b"", WHOLE_DRIVE % b"C:"),
            (["Tree\\\\"], 0, b"", WHOLE_DRIVE % b"TREE\\"),
            (["Tree//"], 0, b"", WHOLE_DRIVE % b"TREE/"),
            (["D:Tree"], 1, b"", UNKNOWN),
            (["/y", "d:\\Tree"], 1, b"", UNKNOWN),
            (["/q", "missing", "", "D:x"], 1, b"", UNKNOWN),
            (["/y", "/q", "missing", ""], 0, b"", b""),
            (["/y"], 1, MISSING, b""),
            (["/", "-"], 1, MISSING, b""),
            ([], 1, MISSING, b""),
        ]
        build(self.tmp, LAYOUT)
        before = snapshot(self.tmp)
        for args, status, out, err in cases:
            with self.subTest(args=args):
                self.assertEqual(self.razedir(*args), (status, out, err))
                self.assertEqual(snapshot(self.tmp), before)

    def test_unknown_error_ends_the_run_before_later_arguments(self):
        build(self.tmp, {"One": {}, "Three": {}})
        status, out, _ = self.razedir("/y", "One", "E:x", "Three", merged=True)
        self.assertEqual((status, out), (1, b"Deleting ONE...\n" + UNKNOWN))
        self.assertEqual(sorted(os.listdir(self.tmp)), ["Three"])

    def test_unreadable_parent_is_an_unknown_error(self):
        build(self.tmp, {"locked": {"Tree": {}}, "Later": {}})
        os.chmod(self.path("locked"), 0)
        for pattern in ("locked\\*", "locked\\Tree"):
            with self.subTest(pattern=pattern):
                self.assertEqual(self.razedir("/y", pattern, "Later", user=NOBODY),
                                 (1, b"", UNKNOWN))
        os.chmod(self.path("locked"), 0o755)
        self.assertEqual(sorted(os.listdir(self.tmp)), ["Later", "locked"])
        self.assertEqual(os.listdir(self.path("locked")), ["Tree"])


class PathFormTest(TreeTest):
    """Every way of writing a path reaches the directory it names, and only
    that one."""

    def test_each_form_removes_the_one_directory_it_names(self):
        absolute = self.path("work", "Tree")
        back = absolute.replace("/", "\\")
        # args (run from work/), the progress line's path
        cases = [
            (["Tree"], b"TREE"),
            (["Tree/"], b"TREE"),
            (["Tree\\"], b"TREE"),
            (["C:Tree"], b"C:TREE"),
            (["c:Tree\\"], b"C:TREE"),
            (["..\\work\\Tree"], b"..\\WORK\\TREE"),
            (["../work/T*"], b"../WORK/TREE"),
            (["C:" + absolute], b"C:" + absolute.upper().encode()),
            (["c:" + back], b"C:" + back.upper().encode()),
            ([back + "\\"], back.upper().encode()),
            ([back[:-2] + "?e"], back.upper().encode()),
        ]
        for args, shown in cases:
            with self.subTest(args=args):
                build(self.tmp, {"work": {"Tree": {"Sub": {"f": "x"}}, "Other": {}},
                                 "Tree": {"f": "outer"}})
                status, out, err = self.razedir("/y", *args, cwd=self.path("work"))
                self.assertEqual((status, err), (0, b""))
                self.assertEqual(out, b"Deleting %s...\nDeleting %s\\SUB...\n" % (shown, shown))
                self.assertEqual(os.listdir(self.path("work")), ["Other"])
                self.assertEqual(os.listdir(self.path("Tree")), ["f"])

    def test_wildcard_in_a_subdirectory_stays_in_it(self):
        build(self.tmp, {"build": {"out1": {"a": "1"}, "other": {}}, "out1": {"b": "2"}})
        status, out, err = self.razedir("/y", "build/out*")
        self.assertEqual((status, out, err), (0, b"Deleting BUILD/OUT1...\n", b""))
        self.assertEqual(os.listdir(self.path("build")), ["other"])
        self.assertEqual(os.listdir(self.path("out1")), ["b"])

    def test_dot_entries_are_passed_over(self):
        # pattern run from work/, whether it removes work/Tree
        cases = [(".", False), ("..", False), ("Tree\\..", False), ("Tree/.", False),
                 ("?", False), (".*", False), ("*", True), ("*.*", True)]
        for pattern, removed in cases:
            with self.subTest(pattern=pattern):
                build(self.tmp, {"work": {"Tree": {}, "f": "x"}})
                status, out, err = self.razedir("/y", pattern, cwd=self.path("work"))
                self.assertEqual((status, out, err),
                                 (0, b"Deleting TREE...\n" if removed else b"", b""))
                self.assertEqual(sorted(os.listdir(self.path("work"))),
                                 ["f"] if removed else ["Tree", "f"])
        self.assertEqual(os.listdir(self.tmp), ["work"])

    def test_what_each_pattern_matches(self):
        # Names by their bytes: a valid UTF-8 sequence is one character,
        # every byte of an invalid one is a character of its own.  The
        # text after a "*" may first match too early: the star then takes
        # more, and a name that goes on past the pattern's end is no match.
        names = {"1": b"\xc3\xa9", "1b": b"\xe2\x82\xac", "1c": b"\xf0\x9f\x98\x80",
                 "1d": b"\xff", "1e": b"\xc3", "1f": b"\xf4\x8f\xbf\xbf",
                 "1g": b"\xf4\x80\x80\x80", "2": b"e\xcc\x81", "2b": b"\xc0\xaf",
                 "3b": b"\xf4\x90\x80", "3": b"\xed\xa0\x80", "3c": b"a\xc3\xa9b",
                 "4": b"a\xff\xfeb", "aab": b"aab", "abbc": b"abbc", "aaab": b"aaab",
                 "aaa": b"aaa", "aaba": b"aaba", "abbcb": b"abbcb"}
        cases = [
            # (pattern, the names it matches)
            (b"?", {"1", "1b", "1c", "1d", "1e", "1f", "1g"}),
            (b"??", {"2", "2b"}),
            (b"???", {"3", "3b", "3c", "aab", "aaa"}),
            (b"a?b", {"3c", "aab"}),
            (b"a??b", {"4", "aaab"}),
            (b"*\xa9", set()),  # "*" does not split a character either
            (b"\xc3?", {"1"}),
            (b"*\xc3\xa9*", {"1", "3c"}),
            (b"*ab", {"aab", "aaab"}),
            (b"a*bc", {"abbc"}),
            (b"*aab", {"aab", "aaab"}),
            (b"*a*a", {"aaa", "aaba"}),
        ]
        for pattern, matched in cases:
            with self.subTest(pattern=pattern):
                work = self.path("work")
                remove_tree(work)
                build(work, {os.fsdecode(n): {} for n in names.values()})
                status, _, err = self.razedir("/y", os.fsdecode(pattern), cwd=work)
                self.assertEqual((status, err), (0, b"" if matched else
                                 b'Unable to find directory "%s"\n' % pattern.upper()))
                left = {os.fsencode(n) for n in os.listdir(work)}
                self.assertEqual(left, {names[k] for k in names if k not in matched})

    def test_several_arguments_are_taken_in_order(self):
        build(self.tmp, {"A": {}, "B": {"Sub": {}}})
        status, out, _ = self.razedir("/y", "B", "missing", "A", merged=True)
        self.assertEqual((status, out), (0, b"Deleting B...\nDeleting B\\SUB...\n"
                                            + NOT_FOUND % b"MISSING" + b"Deleting A...\n"))
        self.assertEqual(os.listdir(self.tmp), [])


class RemovalFailureTest(TreeTest):
    def test_a_directory_that_stays_is_reported_and_the_run_goes_on(self):
        build(self.tmp, {"Stuck": {"a\\b": "unreachable", "ok": "x"}, "Next": {}})
        status, out, _ = self.razedir("/y", "Stuck", "Next", merged=True)
        self.assertEqual(status, 0)
        self.assertEqual(out, b"Deleting STUCK...\n"
                              b'   Name "a\\b" in "STUCK" holds a backslash and is skipped.\n'
                              b'Could not fully remove directory "STUCK".  Sorry.\n'
                              b"Deleting NEXT...\n")
        self.assertEqual(os.listdir(self.tmp), ["Stuck"])
        self.assertEqual(os.listdir(self.path("Stuck")), ["a\\b"])


if __name__ == "__main__":
    unittest.main()
