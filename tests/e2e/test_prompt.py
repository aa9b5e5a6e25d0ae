"""The Y/N confirmation on a real pseudo-terminal, and without any terminal."""
import os
import re
import unittest

from harness import TreeTest, build, run_pty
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
