#!/usr/bin/env python3
"""Whether two builds of razedir make the same system calls: a developer's
check that a change meant to leave the behaviour as it was does so.

    python3 tests/tools/same_calls.py BEFORE AFTER [--trees N] [--seed S] [--repeat R]

Builds N random trees (nested directories, files, read-only files,
symbolic links inside and out of the tree, dangling ones, a file of two
names, a name with a backslash; every fourth one a directory of 3000
files too), and removes an identical copy of each
with each program under strace -f, for /y /q, /y /v and /y, alone and
with RAZEDIR_THREADS=4.  Alone, the calls must come in the same order
(descriptor numbers, addresses, process ids, random bytes, the free room
of the file system and the run's own directory left out); with threads,
which interleave and share the work as they meet, each call (so
normalised) is counted over all threads, and the counts of R runs of one
program (taken in turns with the other's) must meet those of R runs of
the other: a call that every run of one makes more often than every run
of the other is a difference (the calls of the thread machinery, waits
on the lock, stacks and signal masks, left out).  The statuses and both outputs must be the same too.

Prints each difference and exits 1; exits 0 where every run agrees.  It
times nothing and is no test of the suite: run it by hand, with BEFORE
built from the tree before the change.
"""
import argparse
import collections
import difflib
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

SWITCHES = (("/y", "/q"), ("/y", "/v"), ("/y",))
THREADED = "4"
BIG = 3000  # files in the big directory of every fourth tree
# Calls that the threads' machinery makes, as many as the schedule asks:
# waits on the lock, stacks, signal masks.
MACHINERY = {"futex", "clone", "clone3", "mmap", "munmap", "mprotect", "madvise",
             "set_robust_list", "rseq", "rt_sigprocmask", "sched_yield", "exit",
             "gettid", "getpid"}
HEX = re.compile(r"0x[0-9a-f]+")
DESCRIPTOR = re.compile(r"\b\d+<")
RESULT_DESCRIPTOR = re.compile(r"= \d+<")
PIPE = re.compile(r"(pipe|socket):\[\d+\]")
PROC = re.compile(r"/proc/\d+/")
RANDOM = re.compile(r'getrandom\("[^"]*"')
TID = re.compile(r"^(set_tid_address\(.*=) \d+$")
FREE = re.compile(r"\b(f_bfree|f_bavail|f_ffree)=\d+")
CALL = re.compile(r"^([a-z_0-9]+)\(")


def random_tree(rng, big):
    """Steps that make a tree, as (kind, relative path, argument): the
    same steps make the same tree wherever they are applied.  A big one
    also holds a directory of BIG files, whose batches the threads share."""
    steps, dirs = [("dir", "T", None)], ["T"]
    if big:
        steps.append(("dir", "T/big", None))
        steps += [("file", "T/big/f%04d" % i, 0) for i in range(BIG)]
    files = []
    for _ in range(rng.randint(8, 40)):
        parent = rng.choice(dirs)
        if parent.count("/") >= 6:
            parent = "T"
        name = "".join(rng.choice("abcXYZ01 _.-") for _ in range(rng.randint(1, 12)))
        path = parent + "/" + name
        if name in (".", "..") or any(path == p for _, p, _ in steps):
            continue
        kind = rng.choices(["dir", "file", "ro", "link_in", "link_out", "dangling"],
                           [5, 8, 3, 1, 1, 1])[0]
        if kind == "dir":
            dirs.append(path)
            steps.append(("dir", path, None))
        elif kind in ("file", "ro"):
            files.append(path)
            steps.append((kind, path, rng.randint(0, 3000)))
        elif kind == "link_in" and files:
            steps.append(("link", path, os.path.relpath(rng.choice(files), parent)))
        elif kind == "link_out":
            steps.append(("link", path, "../" * (parent.count("/") + 1) + "outside"))
        else:
            steps.append(("link", path, "nowhere"))
    if files:
        # A file of two names, in two directories of the tree.
        steps.append(("hard", rng.choice(dirs) + "/second name", rng.choice(files)))
    steps.append(("file", rng.choice(dirs) + "/back\\slash", 1))
    return steps


def make(root, steps):
    """Makes the tree of steps below root, and the directory outside that
    some links lead to."""
    os.makedirs(os.path.join(root, "outside"))
    with open(os.path.join(root, "outside", "keep"), "w") as f:
        f.write("k")
    for kind, path, arg in steps:
        full = os.path.join(root, path)
        if kind == "dir":
            os.mkdir(full)
        elif kind in ("file", "ro"):
            with open(full, "wb") as f:
                f.write(b"x" * arg)
            if kind == "ro":
                os.chmod(full, 0o444)
        elif kind == "link":
            os.symlink(arg, full)
        elif kind == "hard" and not os.path.lexists(full):
            os.link(os.path.join(root, arg), full)


def remove(root):
    def loosen(func, path, _):
        os.chmod(os.path.dirname(path), 0o700)
        func(path)
    shutil.rmtree(root, onerror=loosen)


def normalised(line, work, binary):
    """A line of strace's without what differs from run to run: the run's
    directory, the program's path, descriptor numbers, addresses."""
    line = line.replace(work, "$W").replace(binary, "$RAZEDIR")
    line = RESULT_DESCRIPTOR.sub("= <", line)
    line = DESCRIPTOR.sub("<", line)
    line = PIPE.sub(r"\1:[]", line)
    line = PROC.sub("/proc/$PID/", line)
    line = RANDOM.sub('getrandom("$RANDOM"', line)
    line = TID.sub(r"\1 $PID", line)
    line = FREE.sub(r"\1=$FREE", line)
    return HEX.sub("0x", line)


def traced(binary, steps, switches, threads, scratch):
    """Runs binary on a fresh copy of the tree under strace; gives (status,
    stdout, stderr, the calls of each thread, in order, normalised)."""
    work = tempfile.mkdtemp(dir=scratch)
    try:
        make(work, steps)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": "C"}
        if threads:
            env["RAZEDIR_THREADS"] = threads
        log = os.path.join(scratch, "trace")
        with open(os.path.join(work, "out"), "wb") as out, \
                open(os.path.join(work, "err"), "wb") as err:
            p = subprocess.run(["strace", "-f", "-ff", "-qq", "-y", "-s", "4096", "-o", log,
                                "--", binary] + list(switches) + ["T"], cwd=work, env=env,
                               stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        threads_calls = []
        for name in sorted(os.listdir(scratch)):
            if name.startswith("trace."):
                with open(os.path.join(scratch, name), errors="replace") as f:
                    threads_calls.append([normalised(line.rstrip("\n"), work, binary)
                                          for line in f])
                os.unlink(os.path.join(scratch, name))
        with open(os.path.join(work, "out"), "rb") as f:
            stdout = f.read()
        with open(os.path.join(work, "err"), "rb") as f:
            stderr = f.read()
        return p.returncode, stdout, stderr, threads_calls
    finally:
        remove(work)


def counts(threads_calls):
    """How many times each call was made, the thread machinery's left out."""
    c = collections.Counter()
    for calls in threads_calls:
        for line in calls:
            m = CALL.match(line)
            if m and m.group(1) not in MACHINERY:
                c[line] += 1
    return c


def apart(before, after):
    """The calls whose counts in the runs before and those in the runs
    after do not meet: every run of one program makes the call more
    often than every run of the other.  Each with the two ranges."""
    wrong = []
    for call in sorted(set().union(*before, *after)):
        b = [r[call] for r in before]
        a = [r[call] for r in after]
        if min(a) > max(b) or max(a) < min(b):
            wrong.append("%s: %d..%d times before, %d..%d after"
                         % (call, min(b), max(b), min(a), max(a)))
    return wrong


def compare_alone(what, before, after):
    """Differences between two runs alone: results, then calls in order."""
    wrong = []
    if before[:3] != after[:3]:
        wrong.append("%s: status or output differs: %r against %r"
                     % (what, before[:3], after[:3]))
    if len(before[3]) != 1 or len(after[3]) != 1:
        wrong.append("%s: %d and %d threads traced, 1 expected"
                     % (what, len(before[3]), len(after[3])))
        return wrong
    if before[3][0] != after[3][0]:
        diff = difflib.unified_diff(before[3][0], after[3][0], "before", "after", lineterm="", n=2)
        wrong.append("%s: the calls differ:\n%s" % (what, "\n".join(list(diff)[:60])))
    return wrong


def compare_threaded(what, before, after):
    """Differences between the runs with threads of each program."""
    wrong = []
    results = {r[:3] for r in before + after}
    if len(results) != 1:
        wrong.append("%s: status or output differs between runs: %r" % (what, sorted(results)))
    for line in apart([counts(r[3]) for r in before], [counts(r[3]) for r in after]):
        wrong.append("%s: %s" % (what, line))
    return wrong


def main():
    parser = argparse.ArgumentParser(description=__doc__.strip().splitlines()[0])
    parser.add_argument("before")
    parser.add_argument("after")
    parser.add_argument("--trees", type=int, default=6)
    parser.add_argument("--seed", type=int, default=37)
    parser.add_argument("--repeat", type=int, default=6,
                        help="runs of each program with threads (default 6)")
    args = parser.parse_args()
    if shutil.which("strace") is None:
        print("same_calls: needs strace", file=sys.stderr)
        return 2
    binaries = [os.path.abspath(b) for b in (args.before, args.after)]
    rng = random.Random(args.seed)
    scratch = tempfile.mkdtemp(prefix="same-calls-")
    wrong, compared = [], 0
    try:
        for n in range(args.trees):
            steps = random_tree(rng, big=n % 4 == 3)
            for switches in SWITCHES:
                what = "tree %d, %s" % (n, " ".join(switches))
                alone = [traced(b, steps, switches, None, scratch) for b in binaries]
                wrong += compare_alone(what + ", alone", *alone)
                # Taken in turns, so that a change in the machine's load
                # falls on both programs alike.
                threaded = ([], [])
                for _ in range(args.repeat):
                    for runs, b in zip(threaded, binaries):
                        runs.append(traced(b, steps, switches, THREADED, scratch))
                wrong += compare_threaded(what + ", RAZEDIR_THREADS=" + THREADED, *threaded)
                compared += 1
    finally:
        remove(scratch)
    for line in wrong:
        print(line)
    print("%d trees, %d runs of each kind: %s"
          % (args.trees, compared, "%d differences" % len(wrong) if wrong else "the same calls"))
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
