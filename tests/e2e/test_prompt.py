"""The Y/N confirmation on a real pseudo-terminal, and without any terminal."""
import os
import re
import unittest

from harness import TreeTest, build, run_pty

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
