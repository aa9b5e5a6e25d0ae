"""Switches from the command line and from the RAZEDIR variable, and the
help screen."""
import os
import unittest

from harness import TreeTest, build, clean_env, reachable_tempdir, remove_tree

HELP = (b"OS/2 RazeDir ver. 2.00\n"
        b"Deletes a directory and all the subdirectories and files in it.\n\n"
        b"To Delete one or more files and directories:\n"
        b"RAZEDIR /[FHY{Q|V}] [drive:]path [[drive:]path[...]]\n\n"
        b"  /F              Uses DosForceDelete so files are not recoverable.\n"
        b"  /H,?            Show this help screen.\n"
        b"  /Q              Quiet mode - no output.\n"
        b"  /V              Verbose mode - extra output.\n"
        b"  /Y              Suppresses prompting to confirm you want to delete\n"
        b"                  the subdirectory.\n"
        b"  [drive:]path    Specifies the name of the directory you want to delete.\n\n"
        b"Note: Use RAZEDIR cautiously. Every file and subdirectory within the\n"
        b"specified directory will be deleted.\n\n"
        b"You can set a RAZEDIR environment variable to have your favorite switches.\n"
        b"Its syntax is the same as the command-line syntax for switches.\n"
        b"Command-line switches override environment switches, and help can't be an\n"
        b"environment switch.\n")


def invalid(c):
    return b'Switch "%s" is not valid.\n\n' % c


NOT_FOUND = b'Unable to find directory "MISSING"\n'
PROMPT = b'Delete "TREE" and all its subdirectories? (Y/N) \n'
PLAIN = b"Deleting TREE...\nDeleting TREE\\SUB...\n"
VERBOSE = (b"Deleting directory TREE...\nDeleting directory TREE\\SUB...\n"
           b"Changing read-only attribute of TREE\\SUB\\ro\n"
           b"Deleting file TREE\\SUB\\ro\n")
QUIET = b"Deleting TREE\\SUB...\n"


class SwitchTest(TreeTest):
    def build_tree(self):
        remove_tree(self.path("Tree"))
        build(self.tmp, {"Tree": {"Sub": {"ro": ("ro", "r")}}})

    def check(self, cases):
        """Each case: RAZEDIR value or None, arguments, status, both streams
        as they arrive, and whether Tree is gone."""
        for value, args, status, out, removed in cases:
            with self.subTest(env=value, args=args):
                self.build_tree()
                env = clean_env() if value is None else clean_env(RAZEDIR=value)
                self.assertEqual(self.razedir(*args, env=env, merged=True), (status, out, b""))
                self.assertEqual(os.path.exists(self.path("Tree")), not removed)

    def test_help_and_invalid_switches_end_the_run_before_any_path(self):
        self.check([
            (None, ["/?"], 1, HELP, False),
            (None, ["-h"], 1, HELP, False),
            (None, ["/H"], 1, HELP, False),
            (None, ["--help"], 1, HELP, False),
            (None, ["Tree", "/?"], 1, HELP, False),
            (None, ["/y", "Tree", "/hx"], 1, HELP, False),
            (None, ["Tree", "/h", "/x"], 1, HELP, False),
            (None, ["/fx", "Tree"], 1, invalid(b"x") + HELP, False),
            (None, ["Tree", "/y", "/x", "/h"], 1, invalid(b"x") + HELP, False),
            (None, ["-old", "Tree"], 1, invalid(b"o") + HELP, False),
            (None, ["/y\tq", "Tree"], 1, invalid(b"\t") + HELP, False),
            # A character is shown whole: a UTF-8 sequence, or one byte.
            (None, ["/é", "Tree"], 1, invalid("é".encode()) + HELP, False),
            (None, ["/y\U0001f600", "Tree"], 1, invalid("\U0001f600".encode()) + HELP, False),
            (None, [os.fsdecode(b"/\xc3(")], 1, invalid(b"\xc3") + HELP, False),
            ("/Y", ["Tree", "/Q?"], 1, HELP, False),
        ])

    def test_settings_from_the_command_line(self):
        self.check([
            (None, ["/y", "Tree"], 0, PLAIN, True),
            (None, ["Tree", "/Y"], 0, PLAIN, True),
            (None, ["-y", "Tree"], 0, PLAIN, True),
            (None, ["/f", "/y", "Tree"], 0, PLAIN, True),
            (None, ["/v", "/y", "Tree"], 0, VERBOSE, True),
            (None, ["/q", "/y", "Tree"], 0, QUIET, True),
            (None, ["/fqy", "Tree"], 0, QUIET, True),
            (None, ["/f/q/y", "Tree"], 0, QUIET, True),
            (None, ["-f-q-y", "Tree"], 0, QUIET, True),
            (None, ["/f q y", "Tree"], 0, QUIET, True),
            (None, ["-/y", "/qv", "Tree", "missing"], 0, VERBOSE + NOT_FOUND, True),
            (None, ["/vq", "-y", "Tree", "missing"], 0, QUIET, True),
            (None, ["/", "-", "Tree"], 0, PROMPT, False),
            (None, ["/q", "Tree"], 0, PROMPT, False),
        ])

    def test_settings_from_the_environment(self):
        self.check([
            ("/Y", ["Tree"], 0, PLAIN, True),
            ("-y", ["Tree"], 0, PLAIN, True),
            ("/qy", ["Tree"], 0, QUIET, True),
            ("/Q", ["/v", "/y", "Tree", "missing"], 0, VERBOSE + NOT_FOUND, True),
            ("/V/Y", ["-q", "Tree"], 0, QUIET, True),
            ("/V", ["/y", "Tree"], 0, VERBOSE, True),
            ("/y", ["/qv", "Tree"], 0, VERBOSE, True),
            ("/yh", ["Tree"], 0, invalid(b"h") + PLAIN, True),
            ("/hy", ["Tree"], 0, invalid(b"h") + PROMPT, False),
            ("/?", ["/y", "Tree"], 0, invalid(b"?") + PLAIN, True),
            ("/yxv", ["Tree"], 0, invalid(b"x") + PLAIN, True),
            ("/yév", ["Tree"], 0, invalid("é".encode()) + PLAIN, True),
            (" /y", ["Tree"], 0, PROMPT, False),
            ("y", ["Tree"], 0, PROMPT, False),
            ("", ["Tree"], 0, PROMPT, False),
            ("/Y", ["/x", "Tree"], 1, invalid(b"x") + HELP, False),
        ])

    def test_variable_name_is_matched_with_its_case(self):
        self.build_tree()
        env = clean_env(razedir="/y", Razedir="/y")
        self.assertEqual(self.razedir("Tree", env=env), (0, PROMPT, b""))


def hint(arg, slashed, backslashed):
    return b'"%s" is a directory: write it as %s or %s.\n' % (arg.encode(), slashed.encode(),
                                                             backslashed.encode())


class PathHintTest(TreeTest):
    """An argument that fails as switches although it names a directory gets
    one line on standard error that shows how to write it as a path; the
    messages, the help screen and the status stay as they are."""

    def test_a_directory_that_reads_as_switches_is_shown_as_a_path(self):
        # Right below /tmp, so that every absolute argument stops at its "t".
        top = reachable_tempdir(("/tmp",))
        self.addCleanup(remove_tree, top)
        build(top, {"t1": {"x": {}, "my dir": {}, "real": {}, "f": "x"}})
        os.symlink("real", os.path.join(top, "t1", "link"))
        build(self.tmp, {"-old": {}, "-hold": {}, "-?": {}})
        t1 = top + "/t1"
        b1 = t1.replace("/", "\\")
        # (arguments, where the switches stop: the invalid character or
        #  None for a help letter, the hint line or None)
        cases = [
            (["/y", t1 + "/x"], b"t", hint(t1 + "/x", "C:%s/x" % t1, "'%s\\x'" % b1)),
            ([t1 + "/x/"], b"t", hint(t1 + "/x/", "C:%s/x" % t1, "'%s\\x'" % b1)),
            ([t1 + "/my dir"], b"t",
             hint(t1 + "/my dir", "'C:%s/my dir'" % t1, "'%s\\my dir'" % b1)),
            (["-old", "/y"], b"o", hint("-old", "./-old", "'.\\-old'")),
            (["-hold"], None, hint("-hold", "./-hold", "'.\\-hold'")),
            (["/y", t1 + "/missing"], b"t", None),
            (["/y", t1 + "/f"], b"t", None),
            (["/y", t1 + "/link"], b"t", None),
            (["-?"], None, None),
        ]
        for args, stop, line in cases:
            with self.subTest(args=args):
                err = b"" if stop is None else b'Switch "%s" is not valid.\n' % stop
                if line is not None:
                    err += line
                if stop is not None or line is not None:
                    err += b"\n"
                self.assertEqual(self.razedir(*args), (1, HELP, err))
                self.assertEqual(self.razedir(*args, merged=True), (1, err + HELP, b""))
        for d in ("t1/x", "t1/my dir", "t1/real"):
            self.assertTrue(os.path.isdir(os.path.join(top, d)))
        for d in ("-old", "-hold", "-?"):
            self.assertTrue(os.path.isdir(self.path(d)))


if __name__ == "__main__":
    unittest.main()
