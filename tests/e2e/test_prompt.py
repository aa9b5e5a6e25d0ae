"""The Y/N confirmation on a real pseudo-terminal, and without any terminal;
names as they are shown on a terminal, and how wildcards in an argument
match them."""
import os
import re
import unittest

from harness import NOBODY, TreeTest, build, preloading_env, run_pty, snapshot, write
from hostile import Terminal

PROMPT = b'Delete "TREE" and all its subdirectories? (Y/N) '
REMOVED = b"Deleting TREE...\r\nDeleting TREE\\SUB...\r\n"


class KeyTest(TreeTest):
    def setUp(self):
        super().setUp()
        build(self.tmp, {"Tree": {"Sub": {"f": "x"}}})

    def test_keys_decide_the_answer_and_the_screen_shows_only_the_echo(self):
        # keys typed at once; what the screen shows after the prompt; removed
        cases = [
            ("y echoed as Y", b"y\r", b"Y\r\n", True),
            ("N leaves the tree", b"n\r", b"N\r\n", False),
            ("other letters ignored", b"xqy\r", b"Y\r\n", True),
            ("Backspace as DEL retracts", b"n\x7fy\r", b"N\x08 \x08Y\r\n", True),
            ("Backspace as BS retracts", b"y\x08n\r", b"Y\x08 \x08N\r\n", False),
            ("second letter ignored", b"yn\r", b"Y\r\n", True),
            ("second capital letter ignored", b"YN\r", b"Y\r\n", True),
            ("Enter before a letter ignored", b"\r\ny\r", b"Y\r\n", True),
            ("Enter as LF", b"y\n", b"Y\r\n", True),
            ("Backspace before a letter ignored", b"\x7fy\r", b"Y\r\n", True),
        ]
        for name, keys, echo, removed in cases:
            with self.subTest(name):
                build(self.tmp, {"Tree": {"Sub": {"f": "x"}}})
                status, shown = run_pty(["Tree"], self.tmp, [keys])
                self.assertEqual(status, 0)
                self.assertEqual(shown, PROMPT + echo + (REMOVED if removed else b""))
                self.assertEqual(os.path.exists(self.path("Tree")), not removed)


class WildcardPromptTest(TreeTest):
    def test_each_match_is_asked_for_and_answered_on_its_own(self):
        build(self.tmp, {"a1": {"x": "1"}, "a2": {"y": "2"}, "b": {}, "a3": "a file"})
        status, shown = run_pty(["a*"], self.tmp, [b"y\r", b"n\r"])
        names = re.findall(rb'Delete "(A\d)"', shown)
        self.assertEqual(sorted(names), [b"A1", b"A2"])
        first, second = names
        self.assertEqual(status, 0)
        self.assertEqual(shown,
                         b'Delete "' + first + b'" and all its subdirectories? (Y/N) Y\r\n'
                         b"Deleting " + first + b"...\r\n"
                         b'Delete "' + second + b'" and all its subdirectories? (Y/N) N\r\n')
        self.assertEqual(sorted(os.listdir(self.tmp)), sorted(["b", "a3", second.decode().lower()]))


class CasePromptTest(TreeTest):
    """Names that differ in case alone: the question shows the path as
    built where its upper-cased form could name another entry, so that no
    two questions read the same while they mean different directories."""

    def test_the_question_names_the_very_directory_it_removes(self):
        # tree; argument; the paths asked about, in any order; each is
        # answered N but the last, answered Y
        cases = [
            ("three spellings side by side",
             {"Old": {"f": "1"}, "old": {"f": "2"}, "OLD": {"f": "3"}}, "*",
             [b"OLD", b"Old", b"old"]),
            ("a file of the same letters", {"data": {"f": "1"}, "DATA": "a file"}, "d*",
             [b"data"]),
            ("a directory on the way", {"sub": {"x": {"f": "1"}}, "SUB": {"x": {}}}, "sub/*",
             [b"sub/x"]),
            ("unique names keep the upper-cased form", {"Old": {"f": "1"}, "new": {}}, "*",
             [b"NEW", b"OLD"]),
        ]
        for n, (name, tree, arg, asked) in enumerate(cases):
            with self.subTest(name):
                where = self.path(str(n))
                build(where, tree)
                before = set(snapshot(where))
                keys = [b"n\r"] * (len(asked) - 1) + [b"y\r"]
                status, shown = run_pty([arg], where, keys)
                prompts = re.findall(rb'Delete "([^"]*)" and all its subdirectories', shown)
                self.assertEqual(status, 0)
                self.assertEqual(sorted(prompts), asked)
                # The directory answered Y, and only it, is gone; its
                # progress line keeps the upper-cased form.
                said = prompts[-1].decode()
                gone = said if said in before else next(p for p in before if p.upper() == said)
                self.assertEqual(set(snapshot(where)),
                                 {p for p in before if p != gone and not p.startswith(gone + "/")})
                self.assertIn(b"Deleting " + prompts[-1].upper() + b"...", shown)


    def test_a_directory_that_cannot_be_listed_leaves_the_path_as_built(self):
        # Searched but not listed, it cannot tell whether it holds a second
        # spelling: tree; the directory given mode 0111 for the run; the
        # argument; the path asked about.  The last is the same tree, listed.
        cases = [
            ("the match's own directory", {"locked": {"child": {}}}, "locked", "locked/child",
             b"locked/child"),
            ("a directory on the way", {"locked": {"sub": {"child": {}}}}, "locked",
             "locked/sub/c*", b"locked/sub/child"),
            ("the same tree listed", {"locked": {"sub": {"child": {}}}}, None, "locked/sub/c*",
             b"LOCKED/SUB/CHILD"),
        ]
        for n, (name, tree, unlisted, arg, asked) in enumerate(cases):
            with self.subTest(name):
                where = self.path(str(n))
                build(where, tree)
                if unlisted:
                    os.chmod(os.path.join(where, unlisted), 0o111)
                status, shown = run_pty([arg], where, [b"n\r"], user=NOBODY)
                self.assertEqual(status, 0, shown)
                self.assertEqual(re.findall(rb'Delete "([^"]*)" and all', shown), [asked])

    def test_a_second_spelling_far_down_a_big_directory_is_seen(self):
        # Files enough that one read of the directory cannot hold them all;
        # the directory asked about is the upper-cased form of the file
        # listed last, so that file comes only after the first read.  A
        # directory made afterwards puts it no earlier.
        where = self.path("tree")
        build(where, {"note-%04d-%s" % (i, "x" * 40): "" for i in range(1500)})
        files = os.listdir(where)
        last = files[-1]
        os.mkdir(os.path.join(where, last.upper()))
        # getdents64's entry: a 19-byte head, the name and its end, to 8.
        ahead = sum((19 + len(f) + 1 + 7) // 8 * 8 for f in files[:-1])
        self.assertGreater(ahead, 65536)
        status, shown = run_pty(["tree/NOTE*"], self.tmp, [b"n\r"])
        self.assertEqual(status, 0, shown)
        self.assertEqual(re.findall(rb'Delete "([^"]*)" and all', shown),
                         [b"tree/" + last.upper().encode()])

    def test_more_names_than_one_reading_keeps_are_each_checked(self):
        # Each directory d0000 beside a file D0000, among more files of
        # the pattern's letters (dx0000) than the check keeps from one
        # reading: the matches whose names it read only once it was full
        # are checked on their own, and every question still shows the
        # path as built.
        where = self.path("tree")
        build(where, {"dx%04d" % i: "" for i in range(3000)})
        for i in range(600):
            os.mkdir(os.path.join(where, "d%04d" % i))
            write(os.path.join(where, "D%04d" % i), "")
        status, out, err = self.razedir("tree/d*")
        self.assertEqual((status, err), (0, b""))
        self.assertEqual(sorted(re.findall(rb'Delete "([^"]*)" and all', out)),
                         [b"tree/d%04d" % i for i in range(600)])

    def test_the_directory_of_many_matches_is_read_once_for_their_questions(self):
        # Questions for forty directories among files: each argument's
        # search reads the directory once, and the check of the questions'
        # paths once more, however many questions there are.
        if not os.environ.get("COUNTED_READS_LIB"):
            self.skipTest("COUNTED_READS_LIB is not set")
        where = self.path("tree")
        build(where, {"f%04d" % i: "" for i in range(2000)})
        for i in range(40):
            os.mkdir(os.path.join(where, "m%02d" % i))
        # arguments; questions; readings of tree
        cases = [(["tree/m*"], 40, 2), (["tree/m*", "tree/m1*"], 50, 4)]
        for n, (args, questions, readings) in enumerate(cases):
            with self.subTest(args=args):
                log = self.path("readings%d" % n)
                env = preloading_env(os.environ["COUNTED_READS_LIB"], COUNTED_READS="tree",
                                     COUNTED_READS_LOG=log)
                status, out, err = self.razedir(*args, env=env)
                self.assertEqual((status, err), (0, b""))
                self.assertEqual(out.count(b"(Y/N)"), questions)
                with open(log) as f:
                    self.assertEqual(len(f.readlines()), readings)


class ControlByteTest(TreeTest):
    """Names whose control bytes would rewrite the screen: shown with "?"
    for each on a terminal, byte for byte into a pipe."""
    TREE = {'evil\rDelete "SAFE': {"s\x1b[2Jub": {"x\x7f": "x"}, "n\\\x01": "x"}}
    LINES = [b'Delete "EVIL\rDELETE "SAFE" and all its subdirectories? (Y/N) ',
             b'\nDeleting directory EVIL\rDELETE "SAFE...\n',
             b'Deleting directory EVIL\rDELETE "SAFE\\S\x1b[2JUB...\n',
             b'Deleting file EVIL\rDELETE "SAFE\\S\x1b[2JUB\\x\x7f\n']
    ERRORS = [b'   Name "n\\\x01" in "EVIL\rDELETE "SAFE" holds a backslash and is skipped.\n',
              b'Could not fully remove directory "EVIL\rDELETE "SAFE".  Sorry.\n']

    def test_on_a_terminal_each_control_byte_is_shown_as_a_question_mark(self):
        build(self.tmp, self.TREE)
        status, shown = run_pty(["/v", "evil*"], self.tmp, [b"y\r"])
        masked = b"".join(self.LINES + self.ERRORS).translate(
            bytes(b if b >= 32 and b != 127 or b == 10 else 63 for b in range(256)))
        self.assertEqual(status, 0)
        self.assertEqual(shown, masked.replace(b"(Y/N) \n", b"(Y/N) Y\n").replace(b"\n", b"\r\n"))
        self.assertIn(b'Delete "EVIL?DELETE "SAFE" and all its subdirectories? (Y/N) ', shown)
        self.assertEqual(os.listdir(self.tmp), ['evil\rDelete "SAFE'])

    def test_into_a_pipe_every_byte_stays(self):
        build(self.tmp, self.TREE)
        term = Terminal()
        self.addCleanup(term.close)
        term.start(["/v", "evil*"], self.tmp)
        self.assertTrue(term.read_until(b"(Y/N) "))
        self.assertTrue(term.wait_for_key_read())
        term.type(b"y\r")
        self.assertEqual(term.finish(), (0, b"".join(self.LINES), b"".join(self.ERRORS)))
        self.assertEqual(os.listdir(self.tmp), ['evil\rDelete "SAFE'])


def on_screen(name):
    """A name as it is shown on a terminal: a to z upper-cased, each
    control byte as "?"."""
    return name.upper().translate(bytes(63 if b < 32 or b == 127 else b for b in range(256)))


class CharacterTest(TreeTest):
    """Names that hold UTF-8 characters of two to four bytes, bytes that
    begin no character and control bytes."""

    def test_on_a_terminal_only_control_bytes_are_shown_as_question_marks(self):
        cases = [
            # (what, the bytes of the name after its first letter, how they
            #  are shown on a terminal: a control byte as "?", every other
            #  byte as it is, whether or not it belongs to a character)
            ("four-byte character", b"\xf0\x9f\x98\x80", b"\xf0\x9f\x98\x80"),
            ("three-byte character", b"\xe2\x82\xac", b"\xe2\x82\xac"),
            ("two-byte character", b"\xc3\xa9", b"\xc3\xa9"),
            ("byte that begins no character", b"\xff", b"\xff"),
            ("four-byte character cut short", b"\xf0\x9f\x98", b"\xf0\x9f\x98"),
            ("cut short by a control byte", b"\xf0\x9f\x98\x1b", b"\xf0\x9f\x98?"),
            ("control byte", b"\x1b", b"?"),
            ("all in one name", b"\xc3\xa9\x01\xe2\x82\xac\x7f\xf0\x9f\x98\x80\xff\xf0\x9f",
             b"\xc3\xa9?\xe2\x82\xac?\xf0\x9f\x98\x80\xff\xf0\x9f"),
        ]
        for n, (what, part, shown) in enumerate(cases):
            with self.subTest(what):
                work = self.path("w%d" % n)
                top, sub, file = (os.fsdecode(c + part) for c in (b"d", b"s", b"f"))
                build(work, {top: {sub: {file: "x"}, "a\\b": "x"}})
                status, screen = run_pty(["/v", top, top + "z"], work, [b"y\r"])
                d, s = b"D" + shown, b"S" + shown
                self.assertEqual(status, 0)
                self.assertEqual(screen, (
                    b'Delete "%s" and all its subdirectories? (Y/N) Y\n' % d +
                    b"Deleting directory %s...\n" % d +
                    b"Deleting directory %s\\%s...\n" % (d, s) +
                    b"Deleting file %s\\%s\\f%s\n" % (d, s, shown) +
                    b'   Name "a\\b" in "%s" holds a backslash and is skipped.\n' % d +
                    b'Could not fully remove directory "%s".  Sorry.\n' % d +
                    b'Unable to find directory "%sZ"\n' % d).replace(b"\n", b"\r\n"))
                self.assertEqual(set(snapshot(work)), {top, os.path.join(top, "a\\b")})

    def test_a_question_mark_in_the_argument_matches_one_whole_character(self):
        names = {b"t\xf0\x9f\x98\x80", b"t\xf0\x9f\x98\x80\xf0\x9f\x98\x80", b"t\xe2\x82\xac",
                 b"t\xc3\xa9", b"t\xff", b"t\xf0\x9f\x98", b"t\x01", b"tab"}
        cases = [
            # (pattern, the names it matches: each is asked for and goes)
            (b"t?", {b"t\xf0\x9f\x98\x80", b"t\xe2\x82\xac", b"t\xc3\xa9", b"t\xff", b"t\x01"}),
            (b"t??", {b"t\xf0\x9f\x98\x80\xf0\x9f\x98\x80", b"tab"}),
            (b"t???", {b"t\xf0\x9f\x98"}),  # three bytes, each a character
            (b"t????", set()),  # four bytes after the t, as one character
            (b"?\xf0\x9f\x98\x80", {b"t\xf0\x9f\x98\x80"}),
            (b"t?\xf0\x9f\x98\x80", {b"t\xf0\x9f\x98\x80\xf0\x9f\x98\x80"}),
            # Neither "?" nor "*" splits a character: a byte from within
            # one matches only where it stands as a character of its own.
            (b"*\x9f*", {b"t\xf0\x9f\x98"}),
            (b"*?\x9f*", {b"t\xf0\x9f\x98"}),
        ]
        # One run, each pattern over a copy of the names of its own: each
        # match is asked for, in the order of the arguments, and goes.
        for n in range(len(cases)):
            build(self.path("w%d" % n), {os.fsdecode(name): {"f": "x"} for name in names})
        args = ["w%d/%s" % (n, os.fsdecode(pattern)) for n, (pattern, _) in enumerate(cases)]
        # Y for as many prompts as there are matches; N for any more.
        matches = sum(len(matched) for _, matched in cases)
        keys = [b"y\r"] * matches + [b"n\r"] * (len(names) * len(cases) - matches)
        status, screen = run_pty(args, self.tmp, keys)
        self.assertEqual(status, 0)
        asked = re.findall(rb'Delete "(.*?)" and all its subdirectories\? ', screen)
        expected = b""
        for n, (pattern, matched) in enumerate(cases):
            prefix = b"W%d/" % n
            mine = [name for name in asked if name.startswith(prefix)]
            with self.subTest(pattern=pattern):
                self.assertEqual(sorted(mine), sorted(prefix + on_screen(m) for m in matched))
                left = set(map(os.fsencode, os.listdir(self.path("w%d" % n))))
                self.assertEqual(left, names - matched)
            for name in mine:
                expected += (b'Delete "%s" and all its subdirectories? (Y/N) Y\r\n'
                             b"Deleting %s...\r\n" % (name, name))
            if not matched:
                expected += b'Unable to find directory "%s"\r\n' % (prefix + on_screen(pattern))
        self.assertEqual(screen, expected)


class NoTerminalTest(TreeTest):
    def test_without_a_terminal_every_answer_is_no(self):
        build(self.tmp, {"Tree": {"Sub": {}}, "Two": {}})
        status, out, err = self.razedir("Tree", "Two")
        self.assertEqual((status, err), (0, b""))
        self.assertEqual(out, b'Delete "TREE" and all its subdirectories? (Y/N) \n'
                              b'Delete "TWO" and all its subdirectories? (Y/N) \n')
        self.assertEqual(sorted(os.listdir(self.tmp)), ["Tree", "Two"])
        self.assertEqual(os.listdir(self.path("Tree")), ["Sub"])


if __name__ == "__main__":
    unittest.main()
