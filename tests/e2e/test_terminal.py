"""The prompt on a real pseudo-terminal: signal keys end the program by
their signal with the terminal as it was, a hangup ends it (or, with the
hangup ignored, answers N), and keys typed ahead are read one by one."""
import os
import signal
import unittest

from harness import TreeTest, build
from hostile import Terminal

PROMPT = b'Delete "%s" and all its subdirectories? (Y/N) '


class TerminalTest(TreeTest):
    def setUp(self):
        super().setUp()
        build(self.tmp, {"T1": {"f": "x", "d": {}}, "T2": {"f": "x"}})

    def terminal(self, *args, ignore_hangup=False):
        term = Terminal()
        self.addCleanup(term.close)
        term.start(args or ("T1", "T2"), self.tmp, ignore_hangup=ignore_hangup)
        return term

    def at_prompt(self, term):
        self.assertTrue(term.read_until(b"(Y/N) "))
        self.assertTrue(term.wait_for_key_read())

    def assert_intact(self):
        self.assertEqual(sorted(os.listdir(self.tmp)), ["T1", "T2"])
        self.assertEqual(sorted(os.listdir(self.path("T1"))), ["d", "f"])

    def test_signal_keys_end_the_run_and_restore_the_terminal(self):
        for key, sig in ((b"\x03", signal.SIGINT), (b"\x1c", signal.SIGQUIT)):
            for typed_first in (b"", b"y"):  # at the letter, at Enter
                with self.subTest(key=key, typed_first=typed_first):
                    term = self.terminal()
                    self.at_prompt(term)
                    if typed_first:
                        term.type(typed_first)
                        term.echo_until(b"Y")
                        self.assertTrue(term.wait_for_key_read())
                    term.type(key)
                    status, out, err = term.finish()
                    self.assertEqual((status, out, err), (-sig, PROMPT % b"T1", b""))
                    self.assertEqual(term.after, term.before)
                    self.assert_intact()

    def test_hangup(self):
        for ignored, status, out in ((False, -signal.SIGHUP, PROMPT % b"T1"),
                                     (True, 0, PROMPT % b"T1" + b"\n" + PROMPT % b"T2" + b"\n")):
            with self.subTest(hangup_ignored=ignored):
                term = self.terminal(ignore_hangup=ignored)
                self.at_prompt(term)
                term.hang_up()
                self.assertEqual(term.finish(), (status, out, b""))
                self.assert_intact()

    def test_keys_typed_ahead_are_read_one_by_one(self):
        deleting_t1 = (PROMPT % b"T1" + b"\nDeleting T1...\nDeleting T1\\D...\n" +
                       PROMPT % b"T2" + b"\n")
        cases = [
            # (what, keys typed before the start, bursts typed at each
            #  prompt, what the program echoes)
            ("a burst at each prompt", b"", [b"y\r", b"n\r"], b"YN"),
            ("letters taken back within a burst", b"", [b"n\x7fy\r", b"xy\x08n\n"],
             b"N\b \bYY\b \bN"),
            ("both answers before the program starts", b"y\rn\r", [], None),
            ("both answers in one burst at the first prompt", b"", [b"y\rn\r"], b"YN"),
        ]
        for what, before, bursts, echo in cases:
            with self.subTest(what):
                build(self.tmp, {"T1": {"f": "x", "d": {}}})
                term = Terminal()
                self.addCleanup(term.close)
                term.type(before)
                term.start(("T1", "T2"), self.tmp)
                for burst in bursts:
                    self.at_prompt(term)
                    term.type(burst)
                status, out, err = term.finish()
                self.assertEqual((status, out, err), (0, deleting_t1, b""))
                self.assertEqual(sorted(os.listdir(self.tmp)), ["T2"])
                self.assertEqual(term.after, term.before)
                if echo is not None:
                    self.assertEqual(term.screen, echo)


if __name__ == "__main__":
    unittest.main()
