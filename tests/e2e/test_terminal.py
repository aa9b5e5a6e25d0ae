"""The prompt on a real pseudo-terminal: signal keys, and signals sent
from outside, end the program by their signal with the terminal as it was,
a stop puts the terminal back and the question is asked again once the
program is in the foreground, in the background the terminal is left
alone, a hangup ends it (or, with the hangup ignored, answers N), a resize
changes nothing, and keys typed ahead are read one by one; and the prompt
of a job of an interactive bash, suspended and brought back."""
import os
import re
import signal
import unittest

from harness import TreeTest, build
from hostile import Shell, Terminal

PROMPT = b'Delete "%s" and all its subdirectories? (Y/N) '


class TerminalTest(TreeTest):
    def setUp(self):
        super().setUp()
        build(self.tmp, {"T1": {"f": "x", "d": {}}, "T2": {"f": "x"}})

    def terminal(self, ignore_hangup=False, intr=None, typed_before=b"", **start):
        """razedir T1 T2 on a terminal of its own: with another interrupt
        key, and keys already typed before it starts, if given."""
        term = Terminal()
        self.addCleanup(term.close)
        if intr is not None:
            term.set_interrupt_key(intr)
        term.type(typed_before)
        term.start(("T1", "T2"), self.tmp, ignore_hangup=ignore_hangup, **start)
        return term

    def at_prompt(self, term, letter=b""):
        """Waits for the prompt and the program reading a key; with a
        letter, types it and waits for its echo and the next read."""
        self.assertTrue(term.read_until(b"(Y/N) "))
        self.assertTrue(term.wait_for_key_read())
        if letter:
            term.type(letter)
            term.echo_until(letter.upper())
            self.assertTrue(term.wait_for_key_read())

    def assert_intact(self):
        self.assertEqual(sorted(os.listdir(self.tmp)), ["T1", "T2"])
        self.assertEqual(sorted(os.listdir(self.path("T1"))), ["d", "f"])

    def test_signal_keys_end_the_run_and_restore_the_terminal(self):
        cases = [
            # (interrupt key, or None for the usual Ctrl-C, keys typed
            #  before the signal key, the signal key, its signal)
            (None, b"", b"\x03", signal.SIGINT),
            (None, b"y", b"\x03", signal.SIGINT),
            (None, b"", b"\x1c", signal.SIGQUIT),
            (None, b"y", b"\x1c", signal.SIGQUIT),
            # Ctrl-C is an ordinary key once another one interrupts.
            (b"\x07", b"", b"\x03\x07", signal.SIGINT),
            (b"\x07", b"y", b"\x03\x07", signal.SIGINT),
        ]
        for intr, typed_first, key, sig in cases:
            with self.subTest(intr=intr, typed_first=typed_first, key=key):
                term = self.terminal(intr=intr)
                self.at_prompt(term, typed_first)
                term.type(key)
                status, out, err = term.finish()
                self.assertEqual((status, out, err), (-sig, PROMPT % b"T1", b""))
                self.assertEqual(term.after, term.before)
                self.assert_intact()

    def test_hangup(self):
        answered_n = PROMPT % b"T1" + b"\n" + PROMPT % b"T2" + b"\n"
        for ignored, status, out in ((False, -signal.SIGHUP, PROMPT % b"T1"),
                                     (True, 0, answered_n)):
            for typed_first in (b"", b"y"):  # at the letter, at Enter
                with self.subTest(hangup_ignored=ignored, typed_first=typed_first):
                    term = self.terminal(ignore_hangup=ignored)
                    self.at_prompt(term, typed_first)
                    term.hang_up()
                    self.assertEqual(term.finish(), (status, out, b""))
                    self.assert_intact()

    def test_signals_from_outside_end_the_run_and_restore_the_terminal(self):
        for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT, signal.SIGQUIT,
                    signal.SIGALRM, signal.SIGUSR1, signal.SIGUSR2, signal.SIGPIPE,
                    signal.SIGRTMIN):
            for typed_first in (b"", b"y"):  # at the letter, at Enter
                with self.subTest(sig=sig, typed_first=typed_first):
                    term = self.terminal()
                    self.at_prompt(term, typed_first)
                    term.proc.send_signal(sig)
                    self.assertEqual(term.finish(), (-sig, PROMPT % b"T1", b""))
                    self.assertEqual(term.after, term.before)
                    self.assert_intact()

    def test_an_ignored_signal_stays_ignored(self):
        term = self.terminal(ignored=(signal.SIGTERM,))
        self.at_prompt(term)
        term.proc.send_signal(signal.SIGTERM)
        term.type(b"n\r")
        self.at_prompt(term)
        term.type(b"n\r")
        answered_n = PROMPT % b"T1" + b"\n" + PROMPT % b"T2" + b"\n"
        self.assertEqual(term.finish(), (0, answered_n, b""))
        self.assertEqual(term.after, term.before)
        self.assert_intact()

    def test_a_stop_puts_the_terminal_back_and_the_question_is_asked_again(self):
        for sig in (signal.SIGTSTP, signal.SIGTTIN, signal.SIGTTOU):
            for typed_first in (b"", b"y"):  # at the letter, at Enter
                for then in ("answered N", "answered Y", "ended while stopped"):
                    with self.subTest(sig=sig, typed_first=typed_first, then=then):
                        self.stop_and_go_on(sig, typed_first, then)

    def stop_and_go_on(self, sig, typed_first, then):
        build(self.tmp, {"T1": {"f": "x", "d": {}}})
        term = self.terminal(job="foreground")
        self.at_prompt(term, typed_first)
        pid = term.foreground()
        os.kill(pid, sig)
        term.suspended(pid)
        self.assertEqual(term.settings(), term.before)
        if then == "ended while stopped":
            # As a shell ends a stopped job: the signal, then a continue.
            os.kill(pid, signal.SIGTERM)
            os.kill(pid, signal.SIGCONT)
            self.assertEqual(term.finish(), (-signal.SIGTERM, PROMPT % b"T1", b""))
            self.assertEqual(term.after, term.before)
            self.assert_intact()
            return
        term.fg()
        # The question from its start, and nothing typed before the stop
        # counts: the Enter first confirms no letter.
        self.at_prompt(term)
        letter = b"y" if then == "answered Y" else b"n"
        term.type(b"\r" + letter + b"\r")
        self.at_prompt(term)
        term.type(b"n\r")
        out = PROMPT % b"T1" + PROMPT % b"T1" + b"\n"
        if letter == b"y":
            out += b"Deleting T1...\nDeleting T1\\D...\n"
        self.assertEqual(term.finish(), (0, out + PROMPT % b"T2" + b"\n", b""))
        self.assertEqual(term.screen, typed_first.upper() + letter.upper() + b"N")
        self.assertEqual(term.after, term.before)
        if letter == b"y":
            self.assertEqual(sorted(os.listdir(self.tmp)), ["T2"])
        else:
            self.assert_intact()

    def test_in_the_background_it_leaves_the_terminal_alone(self):
        # The single-key mode is taken in the foreground only: a job at the
        # prompt continued in the background, or started there, changes
        # no mode of the terminal, which another program has meanwhile;
        # it stops at its read, and the question waits for the foreground.
        cases = [
            # (how it comes to the background, keys typed first)
            ("Ctrl-Z, then bg", b""),
            ("Ctrl-Z, then bg", b"y"),
            ("SIGTSTP, then bg", b""),
            ("SIGTSTP, then bg", b"y"),
            ("started there", b""),
        ]
        for how, typed_first in cases:
            with self.subTest(how=how, typed_first=typed_first):
                build(self.tmp, {"T1": {"f": "x", "d": {}}})
                term = Terminal(packets=True)
                self.addCleanup(term.close)
                if how == "started there":
                    term.start(("T1", "T2"), self.tmp, job="background")
                    self.assertTrue(term.read_until(PROMPT % b"T1"))
                    pid = term.job()
                else:
                    term.start(("T1", "T2"), self.tmp, job="foreground")
                    self.at_prompt(term, typed_first)
                    pid = term.foreground()
                    if how.startswith("Ctrl-Z"):
                        term.type(b"\x1a")
                    else:
                        os.kill(pid, signal.SIGTSTP)
                    term.suspended(pid)
                    self.assertEqual(term.settings(), term.before)
                    term.modes_changed()
                    os.kill(pid, signal.SIGCONT)  # as bg does
                # Stopped by its read from the background, and no more.
                term.suspended(pid)
                self.assertEqual(term.modes_changed(), 0)
                self.assertEqual(term.written(), b"")
                self.assertEqual(term.settings(), term.before)
                term.fg()
                self.at_prompt(term)
                term.type(b"\rn\r")
                self.at_prompt(term)
                term.type(b"n\r")
                out = PROMPT % b"T1" + PROMPT % b"T1" + b"\n" + PROMPT % b"T2" + b"\n"
                self.assertEqual(term.finish(), (0, out, b""))
                self.assertEqual(term.screen, typed_first.upper() + b"NN")
                self.assertEqual(term.after, term.before)
                self.assert_intact()

    def test_a_hangup_ends_the_run_where_a_shell_leads_the_session(self):
        # The kernel sends the hangup's SIGHUP to the session's leader
        # alone, which here ignores it: razedir, its job, ends by SIGHUP
        # all the same, since its read woke with the terminal hung up.
        for typed_first in (b"", b"y"):  # at the letter, at Enter
            with self.subTest(typed_first=typed_first):
                term = self.terminal(job="leader-ignores-hangup")
                self.at_prompt(term, typed_first)
                self.assertNotEqual(term.foreground(), term.proc.pid)
                term.hang_up()
                self.assertEqual(term.finish(), (-signal.SIGHUP, PROMPT % b"T1", b""))
                self.assert_intact()

    def test_a_resize_while_a_key_is_awaited_changes_nothing(self):
        cases = [
            # (keys typed before the resize, keys typed after it, what the
            #  program echoes, whether T1 goes)
            (b"", b"y\r", b"Y", True),
            (b"", b"n\r", b"N", False),
            (b"y", b"\r", b"Y", True),
            # Keys the prompt ignores after the resize, as without one.
            (b"", b"x\ry\r", b"Y", True),
            (b"y", b"xn\r", b"Y", True),
            (b"y", b"\x7fxn\r", b"Y\b \bN", False),
        ]
        for typed_first, rest, echo, removed in cases:
            for resized in (False, True):
                with self.subTest(typed_first=typed_first, rest=rest, resized=resized):
                    build(self.tmp, {"T1": {"f": "x", "d": {}}, "T2": {"f": "x"}})
                    term = self.terminal()
                    self.at_prompt(term, typed_first)
                    if resized:
                        reading = term.settings()
                        self.assertEqual(term.foreground(), term.proc.pid)
                        term.resize(17, 53)
                        self.assertEqual(term.size(), (17, 53))
                        self.assertTrue(term.wait_until_taken(signal.SIGWINCH))
                        self.assertEqual(term.settings(), reading)
                    term.type(rest)
                    self.at_prompt(term)
                    term.type(b"n\r")
                    out = PROMPT % b"T1" + b"\n"
                    if removed:
                        out += b"Deleting T1...\nDeleting T1\\D...\n"
                    self.assertEqual(term.finish(), (0, out + PROMPT % b"T2" + b"\n", b""))
                    self.assertEqual(term.screen, echo + b"N")
                    self.assertEqual(term.after, term.before)
                    if removed:
                        self.assertEqual(sorted(os.listdir(self.tmp)), ["T2"])
                    else:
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
                term = self.terminal(typed_before=before)
                for burst in bursts:
                    self.at_prompt(term)
                    term.type(burst)
                status, out, err = term.finish()
                self.assertEqual((status, out, err), (0, deleting_t1, b""))
                self.assertEqual(sorted(os.listdir(self.tmp)), ["T2"])
                self.assertEqual(term.after, term.before)
                if echo is not None:
                    self.assertEqual(term.screen, echo)


class JobControlTest(TreeTest):
    """razedir as a job of an interactive bash: Ctrl-Z at the prompt, or a
    stop signal from outside, suspends it as any job, the line typed to the
    shell meanwhile goes to the shell, and fg asks the question again, from
    its start, with nothing typed before the stop counted."""

    STOPPED = re.compile(rb"^\r?\n?\[1\]\+ +Stopped +(.*)\r\n\[sh\]\$ $")

    def suspend(self, sh, how, pid):
        """Stops the job pid as how says; returns what the shell shows then."""
        if how == "kill -TSTP":
            os.kill(pid, signal.SIGTSTP)
        else:
            # Keys typed after Ctrl-Z are dropped, as the terminal drops
            # them after its own signal keys: the shell never reads them.
            sh.type(b"\x1a" + (b"y\r" if how == "Ctrl-Z y Enter" else b""))
        return sh.expect(Shell.PROMPT)

    def test_a_job_at_the_prompt_is_suspended_and_asked_again(self):
        cases = [
            # (how it stops, keys typed before, the answer after fg)
            ("Ctrl-Z", b"", b"n"),
            ("Ctrl-Z", b"y", b"n"),
            ("Ctrl-Z", b"n", b"y"),
            ("Ctrl-Z y Enter", b"", b"n"),
            ("kill -TSTP", b"", b"n"),
            ("kill -TSTP", b"y", b"n"),
            ("kill -TSTP", b"n", b"y"),
        ]
        for how, typed_first, answer in cases:
            with self.subTest(how=how, typed_first=typed_first, answer=answer):
                build(self.tmp, {"T1": {"f": "x", "d": {}}})
                sh = Shell(self)
                command = b"razedir T1"
                sh.type(command + b"\r")
                self.assertEqual(sh.expect(b"(Y/N) "), command + b"\r\n" + PROMPT % b"T1")
                pid = sh.job()
                sh.wait_for_key_read()
                if typed_first:
                    sh.type(typed_first)
                    sh.expect(typed_first.upper())
                    sh.wait_for_key_read()
                self.assertRegex(self.suspend(sh, how, pid), self.STOPPED)
                self.assertRegex(sh.line(b"jobs"),
                                 rb"^jobs\r\n\[1\]\+ +Stopped +razedir T1\r\n\[sh\]\$ $")
                # The line that once confirmed a pending Y goes to the shell.
                self.assertEqual(sh.line(b"echo typed to the shell"),
                                 b"echo typed to the shell\r\ntyped to the shell\r\n" +
                                 Shell.PROMPT)
                self.assertEqual(sorted(os.listdir(self.path("T1"))), ["d", "f"])
                sh.type(b"fg\r")
                self.assertEqual(sh.expect(b"(Y/N) "),
                                 b"fg\r\n" + command + b"\r\n" + PROMPT % b"T1")
                sh.wait_for_key_read()
                sh.type(b"\r" + answer + b"\r")
                shown = answer.upper() + b"\r\n"
                if answer == b"y":
                    shown += b"Deleting T1...\r\nDeleting T1\\D...\r\n"
                self.assertEqual(sh.expect(Shell.PROMPT), shown + Shell.PROMPT)
                self.assertEqual(sh.line(b"echo status=$?"),
                                 b"echo status=$?\r\nstatus=0\r\n" + Shell.PROMPT)
                self.assertEqual(os.path.exists(self.path("T1")), answer == b"n")

    def test_ctrl_z_stops_every_process_of_the_job(self):
        # As the terminal's own Ctrl-Z does, the key stops the job's whole
        # process group: the shell takes the terminal back only once every
        # process of the job is stopped.
        build(self.tmp, {"T1": {"f": "x", "d": {}}})
        sh = Shell(self)
        sh.type(b"razedir T1 | cat\r")
        sh.expect(PROMPT % b"T1")
        pid = sh.job()
        sh.wait_for_key_read()
        self.assertRegex(self.suspend(sh, "Ctrl-Z", pid), self.STOPPED)
        sh.type(b"fg\r")
        sh.expect(PROMPT % b"T1")
        sh.wait_for_key_read()
        sh.type(b"n\r")
        sh.expect(Shell.PROMPT)
        self.assertEqual(sh.line(b"echo status=${PIPESTATUS[0]}"),
                         b"echo status=${PIPESTATUS[0]}\r\nstatus=0\r\n" + Shell.PROMPT)
        self.assertEqual(sorted(os.listdir(self.path("T1"))), ["d", "f"])

    def test_workers_started_by_an_earlier_argument_stop_and_go_on(self):
        for how in ("Ctrl-Z", "kill -TSTP"):
            with self.subTest(how=how):
                build(self.tmp, {"T1": {"f": "x", "d": {"e": {"g": "y"}}},
                                 "T2": {"f": "x", "d": {"e": {"g": "y"}}}})
                sh = Shell(self)
                command = b"RAZEDIR_THREADS=4 razedir T1 T2"
                sh.type(command + b"\r")
                sh.expect(PROMPT % b"T1")
                pid = sh.job()
                sh.wait_for_key_read()
                sh.type(b"y\r")
                self.assertEqual(sh.expect(b"(Y/N) "),
                                 b"Y\r\nDeleting T1...\r\nDeleting T1\\D...\r\n"
                                 b"Deleting T1\\D\\E...\r\n" + PROMPT % b"T2")
                sh.wait_for_key_read()
                self.assertGreater(len(os.listdir("/proc/%d/task" % pid)), 1)
                sh.type(b"y")
                sh.expect(b"Y")
                sh.wait_for_key_read()
                self.assertRegex(self.suspend(sh, how, pid), self.STOPPED)
                self.assertRegex(sh.line(b"jobs"),
                                 rb"^jobs\r\n\[1\]\+ +Stopped +RAZEDIR_THREADS=4 razedir T1 T2\r\n")
                sh.type(b"fg\r")
                sh.expect(PROMPT % b"T2")
                sh.wait_for_key_read()
                sh.type(b"\ry\r")
                self.assertEqual(sh.expect(Shell.PROMPT),
                                 b"Y\r\nDeleting T2...\r\nDeleting T2\\D...\r\n"
                                 b"Deleting T2\\D\\E...\r\n" + Shell.PROMPT)
                self.assertEqual(sh.line(b"echo status=$?"),
                                 b"echo status=$?\r\nstatus=0\r\n" + Shell.PROMPT)
                self.assertEqual(os.listdir(self.tmp), [])


if __name__ == "__main__":
    unittest.main()
