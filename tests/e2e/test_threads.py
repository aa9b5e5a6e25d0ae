"""RAZEDIR_THREADS: the values that ask for workers make the removal's
unlinks come from more than one thread, every other value runs it alone,
and a value that is not valid is reported once, before anything else.
What a run shows and leaves is the same with workers as without."""
import os
import resource
import shutil
import signal
import subprocess
import time
import unittest
from unittest import mock

from fixtures import dies_with_us, unmount
from harness import (BIN, HANG_LIMIT, NOBODY, TreeTest, build, chain, clean_env, complete,
                     preloading_env, run_pty, setting_env, snapshot, strace_works,
                     traceable_env)
from hostile import Terminal, hand_over

MESSAGE = b'RAZEDIR_THREADS "%s" is not valid; one thread is used.\n'
PROMPT = b'Delete "%s" and all its subdirectories? (Y/N) '
RAZEFS = os.path.join(os.path.dirname(BIN), "tests", "razefs")


def descriptor_limit(limit):
    """A function that sets the soft limit on descriptors of the process
    that calls it (a child about to start the program) to limit."""
    def set_limit():
        hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
        resource.setrlimit(resource.RLIMIT_NOFILE, (limit, hard))
    return set_limit


def wide_tree(dirs=8, files=100):
    return {"d%d" % i: {"f%d" % j: "" for j in range(files)} for i in range(dirs)}


def failing_reads_env(names, after_first=False):
    """The environment of a run whose reads of the directories named fail
    with EIO (the test library preloaded; FAILING_READS_LIB names it), of
    each open directory every read or every one after the first."""
    env = preloading_env(os.environ["FAILING_READS_LIB"], FAILING_READS="/".join(names))
    if after_first:
        env["FAILING_READS_AFTER_FIRST"] = "1"
    env.pop("RAZEDIR_THREADS", None)
    return env


def unreadable_tree():
    """Bad, inside the tree, holds files and a subtree; Worse sits four
    levels down, in a directory that a job reads, and holds the same."""
    files = {"f%d" % i: "x" for i in range(3)}
    below = {"C": {"E": dict(files), **files}, **files}
    return {"Tree": {"A": {"Bad": below, "K": dict(files), **files},
                     "D": {"P": {"Q": {"Worse": below, **files}, **files}, **files},
                     **wide_tree(dirs=4, files=20), **files}}


class ThreadsValueTest(TreeTest):
    def traced(self, value, *switches):
        """Runs razedir /y on a wide tree under strace -f with
        RAZEDIR_THREADS as value (None: unset); returns the status, the
        merged output and the threads that unlinked and were started."""
        build(self.path("Tree"), wide_tree())
        env = traceable_env(setting_env("RAZEDIR_THREADS", value))
        log = self.path("trace")
        p = complete(["strace", "-f", "-qq", "-o", log, "-e", "trace=unlinkat,clone,clone3",
                      "--", os.environ["RAZEDIR_BIN"], "/y"] + list(switches) + ["Tree"],
                     cwd=self.tmp, env=env, stdin=subprocess.DEVNULL,
                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        with open(log) as f:
            lines = f.read().splitlines()
        os.unlink(log)
        unlinkers = {line.split()[0] for line in lines if " unlinkat(" in " " + line}
        clones = [line for line in lines if " clone" in line]
        return p.returncode, p.stdout, len(unlinkers), len(clones)

    def test_values(self):
        if not strace_works():
            self.skipTest("strace cannot trace here")
        many = len(os.sched_getaffinity(0)) > 1
        # value, switches, reported, parallel
        cases = [
            (None, [], False, False),
            ("", [], False, False),
            ("1", [], False, False),
            ("4", [], False, True),
            ("0", [], False, many),
            ("64", [], False, True),
            ("4", ["/q"], False, True),
            ("4", ["/v"], False, False),  # a line per file: the removal works alone
            ("65", [], True, False),
            ("-1", [], True, False),
            ("x", [], True, False),
            (" 4", [], True, False),
            ("4 ", [], True, False),
        ]
        for value, switches, reported, parallel in cases:
            with self.subTest(value=value, switches=switches):
                status, out, unlinkers, clones = self.traced(value, *switches)
                self.assertEqual(status, 0, out[-300:])
                self.assertFalse(os.path.lexists(self.path("Tree")))
                message = MESSAGE % value.encode() if reported else b""
                self.assertTrue(out.startswith(message + b"Deleting"), out[:200])
                self.assertEqual(out.count(b"is not valid"), 1 if reported else 0)
                if parallel:
                    self.assertGreater(unlinkers, 1)
                else:
                    self.assertEqual((unlinkers, clones), (1, 0))

    def test_report_comes_before_help(self):
        env = clean_env(RAZEDIR_THREADS="x")
        status, out, _ = self.razedir("/?", env=env, merged=True)
        self.assertEqual(status, 1)
        self.assertTrue(out.startswith(MESSAGE % b"x" + b"OS/2 RazeDir"), out[:120])

    def test_report_on_a_terminal_shows_control_bytes_as_question_marks(self):
        env = clean_env(RAZEDIR_THREADS="\x1b[2J\x07x")
        status, shown = run_pty(["/?"], self.tmp, [], env=env)
        self.assertTrue(os.WIFEXITED(status) and os.WEXITSTATUS(status) == 1, status)
        self.assertTrue(shown.startswith(MESSAGE.replace(b"\n", b"\r\n") % b"?[2J?x"),
                        shown[:120])



class InheritedDescriptorsTest(TreeTest):
    DEPTH = 120
    # What the deepest walk may hold besides the caller's descriptors and
    # the standard streams: every search and the one kept between them.
    WALK = 160 + 1

    def chain(self, work, files):
        """DEPTH directories "a" nested in work, files empty files in each."""
        each = {"f%d" % j: "" for j in range(files)}
        build(work, {"a": chain(["a"] * (self.DEPTH - 1), each)})

    def removed(self, value, work, limit, inherited):
        """Runs razedir /y /q on the chain in work with a descriptor limit
        and as many descriptors as inherited says left open by the caller;
        gives the status, both streams and what is left."""
        env = setting_env("RAZEDIR_THREADS", value)
        inherited = [os.open(os.devnull, os.O_RDONLY) for _ in range(inherited)]
        try:
            p = complete([os.environ["RAZEDIR_BIN"], "/y", "/q", "a"], cwd=work, env=env,
                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, pass_fds=inherited,
                         preexec_fn=descriptor_limit(limit))
        finally:
            for fd in inherited:
                os.close(fd)
        return p.returncode, p.stdout, sorted(os.listdir(work))

    def test_descriptors_left_open_by_the_caller_leave_the_result_unchanged(self):
        """Limits that would leave room for the workers beside the deepest
        walk if the caller had left only the standard streams open, and
        as many left open by the caller as leave exactly room for one
        thread's walk of the chain (its searches and the one kept): with
        any thread count the run is that of one thread.  Workers that took
        the walk's descriptors would leave directories behind."""
        expected = b"".join(b"Deleting A" + b"\\A" * i + b"...\n" for i in range(1, self.DEPTH))
        cpus = len(os.sched_getaffinity(0))
        for value, workers in ((None, 1), ("2", 1), ("8", 7), ("0", min(cpus, 64) - 1)):
            with self.subTest(threads=value):
                work = self.path("t%s" % value)
                self.chain(work, files=400)
                limit = 3 + self.WALK + max(workers, 1)
                inherited = limit - 3 - (self.DEPTH + 2)
                status, out, left = self.removed(value, work, limit, inherited)
                self.assertEqual((status, left), (0, []), out[-400:])
                self.assertEqual(out, expected)

    def test_a_limit_that_leaves_the_workers_exactly_their_room(self):
        """A limit that leaves, beside the standard streams and the
        deepest walk (every search, the one kept, the one handed out, the
        terminal and a job of the removal's own at each level), exactly
        one descriptor for each worker: the workers remove the chain with
        the walk, and the run is that of one thread."""
        expected = b"".join(b"Deleting A" + b"\\A" * i + b"...\n" for i in range(1, self.DEPTH))
        walk = 2 * 160 + 3
        for value, workers in (("2", 1), ("4", 3), ("8", 7)):
            with self.subTest(threads=value):
                limit = 3 + walk + workers
                if strace_works():
                    # The border: one descriptor less, and the run is alone.
                    # (ThreadSanitizer starts a thread of its own beside
                    # the workers.)
                    self.assertGreaterEqual(self.threads_started(value, limit), workers)
                    self.assertEqual(self.threads_started(value, limit - 1), 0)
                work = self.path("room%s" % value)
                self.chain(work, files=50)
                status, out, left = self.removed(value, work, limit, 0)
                self.assertEqual((status, left), (0, []), out[-400:])
                self.assertEqual(out, expected)

    def threads_started(self, value, limit):
        """The threads razedir /y /q starts on a small tree with the
        descriptor limit, under strace, beyond those of a run alone (a
        sanitizer's own)."""
        return self.clones(value, limit) - self.clones("1", limit)

    def clones(self, value, limit):
        build(self.path("small"), {"a": {"b": {"f": ""}}})
        log = self.path("trace")
        env = traceable_env(clean_env(RAZEDIR_THREADS=value))
        complete(["strace", "-f", "-qq", "-o", log, "-e", "trace=clone,clone3", "--",
                  os.environ["RAZEDIR_BIN"], "/y", "/q", "a"], cwd=self.path("small"), env=env,
                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                 preexec_fn=descriptor_limit(limit))
        with open(log) as f:
            started = sum(1 for line in f if " clone" in line)
        os.unlink(log)
        shutil.rmtree(self.path("small"))
        return started


class WorkerSignalsTest(TreeTest):
    def test_every_worker_blocks_every_signal(self):
        """A signal is the main thread's, as without workers: at the second
        prompt, once the first directory was removed ahead, every other
        thread of the program blocks every signal but those that cannot
        be blocked."""
        build(self.tmp, {"T1": {"f": "x", "d": {"f": "x"}}, "T2": {"f": "x"}})
        term = Terminal()
        self.addCleanup(term.close)
        with mock.patch.dict(os.environ, RAZEDIR_THREADS="4"):
            term.start(("T1", "T2"), self.tmp)
        for answer in (b"y\r", b""):
            self.assertTrue(term.read_until(b"(Y/N) "))
            self.assertTrue(term.wait_for_key_read())
            term.type(answer)
        pid = term.proc.pid
        blocked = {}
        for task in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/status" % (pid, task)) as f:
                fields = dict(line.split(":\t", 1) for line in f if ":\t" in line)
            blocked[int(task)] = int(fields["SigBlk"], 16)
        term.type(b"n\r")
        out = (PROMPT % b"T1" + b"\nDeleting T1...\nDeleting T1\\D...\n" + PROMPT % b"T2" + b"\n")
        self.assertEqual(term.finish(), (0, out, b""))
        # Signals 1 to 31, one bit each from the lowest.
        every = sum(1 << (n - 1) for n in range(1, 32)
                    if n not in (signal.SIGKILL, signal.SIGSTOP))
        workers = {task: mask for task, mask in blocked.items() if task != pid}
        self.assertGreaterEqual(len(workers), 3)
        for task, mask in workers.items():
            self.assertEqual(mask & every, every, "thread %d blocks %#x" % (task, mask))


class UntypedEntriesTest(TreeTest):
    def untyped_mount(self):
        """A directory of razefs --no-types, which lists every entry
        without its type; unmounted at cleanup."""
        if os.geteuid() != 0:
            self.skipTest("mounting needs root")
        if not os.path.exists("/dev/fuse") or shutil.which("fusermount3") is None:
            self.skipTest("no /dev/fuse or no fusermount3")
        if not os.access(RAZEFS, os.X_OK):
            self.skipTest("razefs was not built (it needs libfuse3 and pkg-config)")
        src, mnt = self.path("src"), self.path("mnt")
        os.mkdir(src)
        os.mkdir(mnt)
        server = subprocess.Popen([RAZEFS, "--no-types", src, mnt, "-f"],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL, preexec_fn=dies_with_us)

        def stop():
            unmount(mnt)
            server.terminate()
            server.wait()
        self.addCleanup(stop)
        deadline = time.monotonic() + HANG_LIMIT
        while not os.path.ismount(mnt):
            if server.poll() is not None or time.monotonic() > deadline:
                self.skipTest("razefs did not come up")
            time.sleep(0.01)
        return mnt

    def test_a_file_system_that_lists_no_types(self):
        """Every directory is known by asking for it: with workers the
        whole tree goes, with the lines of a run alone."""
        mnt = self.untyped_mount()
        tree = {"d%d" % i: {"e": {"f": "x", "g": {"h": "y"}}, "f": "x"} for i in range(6)}
        tree["f"] = "x"
        runs = {}
        for value in (None, "4"):
            with self.subTest(threads=value):
                build(os.path.join(mnt, "Tree"), tree)
                env = setting_env("RAZEDIR_THREADS", value)
                p = complete([BIN, "/y", "Tree"], cwd=mnt, env=env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                self.assertEqual((p.returncode, p.stderr), (0, b""))
                self.assertEqual(os.listdir(mnt), [])
                runs[value] = sorted(p.stdout.splitlines())
        self.assertEqual(runs[None], sorted(
            [b"Deleting TREE..."] + [b"Deleting TREE\\D%d%s..." % (i, sub)
                                     for i in range(6) for sub in (b"", b"\\E", b"\\E\\G")]))
        self.assertEqual(runs.get("4"), runs[None])


class SameResultTest(TreeTest):
    def test_what_the_workers_leave_to_the_removal(self):
        """The entries a worker must not delete, beside many it may: a
        read-only file whose other name sits in a directory that refuses
        (deleting it first would make that name read-only, and the removal
        would then change its mode), a name past the path limit and one
        with a backslash; in small directories, in a big one inside the
        tree and in a big confirmed directory, whose batches the threads
        share.  Each run as the owner of the tree."""
        def special(top, sub):
            prefix = "%s\\%s\\" % (top, sub) if sub else top + "\\"
            return {"ro": ("ro", "r"), "L" * (257 - len(prefix)): "x", "back\\slash": "x"}

        big = {"f%04d" % i: "" for i in range(3000)}
        shapes = [
            ("small directories", "Tree", "Deep",
             {"Tree": {"Deep": special("Tree", "Deep"), **wide_tree(dirs=6, files=30)}}),
            ("a big directory inside", "Tree", "Big",
             {"Tree": {"Big": {**big, **special("Tree", "Big")}, **wide_tree(dirs=3, files=30)}}),
            ("a big confirmed directory", "Flat", "", {"Flat": {**big, **special("Flat", "")}}),
        ]
        for what, top, sub, tree in shapes:
            with self.subTest(what):
                results = []
                for value in (None, "2", "4"):
                    work = self.path("%s-%s" % (top + sub, value))
                    build(work, {"Locked": {"keep": "k"}, **tree})
                    os.link(os.path.join(work, top, sub, "ro"), os.path.join(work, "Locked", "ro2"))
                    os.chmod(os.path.join(work, "Locked"), 0o555)
                    hand_over(work, NOBODY)
                    env = setting_env("RAZEDIR_THREADS", value)
                    status, out, _ = self.razedir("/y", top, cwd=work, env=env, user=NOBODY,
                                                  merged=True)
                    results.append((status, out, snapshot(work)))
                self.assertIn(b"is too long", results[0][1])
                self.assertIn(b"holds a backslash", results[0][1])
                for result in results[1:]:
                    self.assertEqual(result, results[0])
                left = results[0][2]
                self.assertEqual(left["Locked/ro2"][0] & 0o777, 0o444)
                self.assertEqual(len(left), 6 + (sub != ""), sorted(left))

    def unreadable_runs(self, after_first, values=(None, "2", "4")):
        """razedir /y, /y /q and /y /v on the tree, whose directories Bad
        and Worse cannot be read, alone (None) and with each number of
        threads in values: for each switch, (status, merged output, what
        stays) of each run."""
        if not os.environ.get("FAILING_READS_LIB"):
            self.skipTest("FAILING_READS_LIB is not set")
        runs = {}
        for switches in (["/y"], ["/y", "/q"], ["/y", "/v"]):
            results = []
            for value in values:
                work = self.path("%s-%s" % ("".join(switches).replace("/", ""), value))
                build(work, unreadable_tree())
                env = failing_reads_env(["Bad", "Worse"], after_first)
                if value is not None:
                    env["RAZEDIR_THREADS"] = value
                status, out, _ = self.razedir(*switches, "Tree", cwd=work, env=env, merged=True)
                results.append((status, out, snapshot(work)))
            runs[" ".join(switches)] = results
        return runs

    def test_directories_that_cannot_be_read(self):
        """Every read of Bad and of Worse fails: their searches find
        nothing, so each stays with all it holds, its ancestors are
        reported as not removed, the rest goes and the run ends as usual.
        The workers, which read them first, leave that to the removal."""
        build(self.path("whole"), unreadable_tree())
        kept = {path for path in snapshot(self.path("whole")) if "/Bad" in path or "/Worse" in path}
        kept |= {"Tree", "Tree/A", "Tree/D", "Tree/D/P", "Tree/D/P/Q"}
        for switches, results in self.unreadable_runs(after_first=False).items():
            with self.subTest(switches):
                status, out, left = results[0]
                self.assertEqual(status, 0, out)
                self.assertEqual(set(left), kept, out)
                for shown in (b"TREE\\A\\BAD", b"TREE\\D\\P\\Q\\WORSE", b"TREE\\A"):
                    self.assertIn(b'   Directory "%s" could not be removed.\n' % shown, out)
                self.assertNotIn(b"DosFindNext", out)
                self.assertEqual(b"Could not fully remove" in out, switches != "/y /q", out)
                for result in results[1:]:
                    self.assertEqual(result, results[0])

    def test_a_directory_whose_reading_breaks_off(self):
        """The first read of Bad and of Worse comes, every later one fails:
        the subdirectory pass that meets the break first ends the run with
        the code of a general failure, once it has removed the
        subdirectory it had found, and leaves that directory's files and
        all it had not reached."""
        for switches, (alone,) in self.unreadable_runs(True, values=(None,)).items():
            with self.subTest(switches):
                status, out, left = alone
                self.assertEqual(status, 31, out)
                lines = out.splitlines()
                self.assertEqual(lines[-1], b"DosFindNext error: return code = 31", out)
                self.assertEqual(out.count(b"DosFindNext"), 1, out)
                self.assertNotIn(b"could not be removed", out)
                broken = [d for d in ("Tree/A/Bad", "Tree/D/P/Q/Worse")
                          if d + "/f0" in left and d + "/C" not in left]
                self.assertEqual(len(broken), 1, sorted(left))
                shown = broken[0].upper().replace("/", "\\").encode()
                verb = b"Deleting directory " if "/v" in switches else b"Deleting "
                self.assertIn(verb + shown + b"\\C...\n", out)

    def test_a_directory_whose_reading_breaks_off_with_workers(self):
        """As above, with two and four threads: the jobs, which read Bad
        and Worse first, leave the break for the removal to meet, which
        reads on where the job's reading broke off, so the run shows and
        ends as alone.  Only what stays may differ: what the jobs removed
        beyond the place where the run ended, never more than alone."""
        for switches, results in self.unreadable_runs(True).items():
            with self.subTest(switches):
                status, out, left = results[0]
                for threaded_status, threaded_out, threaded_left in results[1:]:
                    self.assertEqual((threaded_status, threaded_out), (status, out))
                    self.assertLessEqual(set(threaded_left), set(left))
                    for path in threaded_left:
                        self.assertEqual(threaded_left[path][0], left[path][0], path)


if __name__ == "__main__":
    unittest.main()
