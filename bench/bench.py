#!/usr/bin/env python3
"""Times razedir against rm -rf, find -delete and per-directory parallel
removers on freshly built trees, on the file system --fs names.

Every timed run gets a tree built just before it (not timed) in a scratch
directory, and is checked afterwards: exit status 0, nothing on standard
error, the tree gone and everything else in the scratch directory as it
was, including the outside files and directories that the tree's symbolic
links point to.  The commands take turns within each round, so that a slow
spell of the machine falls on all of them alike.

Peak memory comes from os.wait4's rusage.  A child forked by this
interpreter would carry the interpreter's own size into that figure, so
each command is started by a small shell in the background instead and
reaped here as an orphan (this process is a child subreaper).

--fs mounts a new file system of that kind for the run, in a mount
namespace of the benchmark's own, so that nothing stays mounted however the
run ends; on the FUSE file system (razefs, built with the tests) every
request waits --fuse-delay-us and the report counts them.
"""
import argparse
import ctypes
import os
import random
import shutil
import signal
import stat
import statistics
import subprocess
import sys
import tempfile
import time

# Removing a tree and the mount namespace are shared with the tests:
# tests/e2e/fixtures.py says why it lives there.  No bytecode of it is
# written into the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from fixtures import (MAKE_PRIVATE, NoPrivateMounts, dies_with_us,  # noqa: E402
                      private_mounts, remove_tree, unmount)

PR_SET_CHILD_SUBREAPER = 36

COMMANDS = [
    ("razedir /y /q", lambda b, t: [b, "/y", "/q", t]),
    ("razedir /y /v", lambda b, t: [b, "/y", "/v", t]),
    ("rm -rf", lambda b, t: ["rm", "-rf", t]),
    ("find -delete", lambda b, t: ["find", t, "-delete"]),
    ("threads /y /q", lambda b, t: [b, "/y", "/q", t]),
]
RAZEDIR_Q, RAZEDIR_V = COMMANDS[0][0], COMMANDS[1][0]
OTHERS = [COMMANDS[2][0], COMMANDS[3][0]]
# razedir /y /q again with RAZEDIR_THREADS (--threads, 0 by default); every
# other command runs without it.
THREADED = COMMANDS[4][0]

# The per-directory parallel remover (bench/perdir.cpp), built with the
# C++ compiler before the first round: a peer of the threaded run.  It
# needs nothing of the C++ library, which is then left out of its start.
PERDIR = "per-dir"
PERDIR_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "perdir.cpp")
PERDIR_FLAGS = ["-std=c++17", "-O2", "-fno-exceptions", "-pthread", "-Wl,--as-needed"]
# Every per-directory remover of the run: perdir, and those of --peer-c.
# The threaded run is measured against the fastest of them in each round.
PER_DIRECTORY = [PERDIR]

# With --rust, one more peer: a remover on Rust's std::fs::remove_dir_all,
# built with rustc before the first round.
RUST = "rust rm_dir_all"
RUST_SOURCE = """\
use std::{env, fs, process};

fn main() {
    let mut status = 0;
    for path in env::args_os().skip(1) {
        if let Err(e) = fs::remove_dir_all(&path) {
            eprintln!("{}: {}", path.to_string_lossy(), e);
            status = 1;
        }
    }
    process::exit(status);
}
"""

NAME_CHARS = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-."


class BenchError(Exception):
    pass


# Tree shapes.  Each builder makes the tree at root and returns the number
# of entries below it; root itself is one more to remove.

def empty_files(dirfd, count, fmt="f%07d"):
    for i in range(count):
        os.close(os.open(fmt % i, os.O_CREAT | os.O_WRONLY | os.O_EXCL, 0o644, dir_fd=dirfd))


def build_flat(root, files):
    os.mkdir(root)
    fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    try:
        empty_files(fd, files)
    finally:
        os.close(fd)
    return files


def build_wide(root, dirs, files):
    os.mkdir(root)
    for d in range(dirs):
        build_flat(os.path.join(root, "d%03d" % d), files)
    return dirs * (files + 1)


def build_deep(root, depth, files):
    # One-letter names keep the deepest file within 256 characters.
    path = root
    os.mkdir(path)
    for level in range(depth + 1):
        fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY)
        try:
            empty_files(fd, files, "f%02d")
        finally:
            os.close(fd)
        if level < depth:
            path = os.path.join(path, "d")
            os.mkdir(path)
    return depth + (depth + 1) * files


def unique_name(rng, taken):
    while True:
        name = "".join(rng.choice(NAME_CHARS) for _ in range(rng.randint(4, 20)))
        if name not in taken:
            taken.add(name)
            return name


def random_dirs(rng, top, dirs, depth):
    """dirs directories of random depth 1 to depth below the path top:
    {path: the names taken in it}, top first and each parent before what
    it holds."""
    names = {top: set()}
    levels = [[top]]
    for _ in range(dirs):
        level = min(rng.randint(1, depth), len(levels))
        parent = rng.choice(levels[level - 1])
        path = os.path.join(parent, unique_name(rng, names[parent]))
        names[path] = set()
        if level == len(levels):
            levels.append([])
        levels[level].append(path)
    return names


def build_mixed(root, outside, rng, dirs, files, depth=8, size=4096, odd=True):
    """Directories of random depth 1 to depth, files of 0 to size bytes;
    where odd, 5% of them read-only and 1% symbolic links to files and
    directories of outside."""
    content = bytes(rng.getrandbits(8) for _ in range(size))
    names = random_dirs(rng, root, dirs, depth)
    for path in names:
        os.mkdir(path)
    places = list(names)
    targets = sorted(os.path.join(outside, n) for n in os.listdir(outside))
    for _ in range(files):
        parent = rng.choice(places)
        path = os.path.join(parent, unique_name(rng, names[parent]))
        kind = rng.random() if odd else 1
        if kind < 0.01:
            os.symlink(rng.choice(targets), path)
            continue
        with open(path, "wb") as f:
            f.write(content[:rng.randint(0, size)])
        if kind < 0.06:
            os.chmod(path, 0o444)
    return dirs + files


def build_outside(outside):
    """What the links of the mixed tree point to: files, some read-only,
    and directories with files in them."""
    os.mkdir(outside)
    for i in range(10):
        with open(os.path.join(outside, "file%d" % i), "wb") as f:
            f.write(b"keep\n")
        if i % 3 == 0:
            os.chmod(os.path.join(outside, "file%d" % i), 0o444)
        sub = os.path.join(outside, "dir%d" % i)
        os.mkdir(sub)
        for j in range(3):
            with open(os.path.join(sub, "keep%d" % j), "wb") as f:
                f.write(b"keep\n")


# The shapes of hard links.  Each is laid out from the run's seed; its
# other names (a store, older snapshots, the repository cloned) live beside
# the tree, are made once before the first round, and are as they were
# after each removal: the tree's names only add to their link counts.

def make_file(path, data, mode=0o644):
    with open(path, "wb") as f:
        f.write(data)
    if mode != 0o644:
        os.chmod(path, mode)


def pnpm_layout(rng, packages):
    """A pnpm node_modules: for each package (name, version, its files as
    (path below the package, size), the packages it depends on)."""
    taken, packaged = set(), set()
    layout = []
    for k in range(packages):
        name = ""
        while not name or name in packaged:
            name = unique_name(rng, taken).lower().strip(".")
        packaged.add(name)
        files = [("package.json", rng.randint(300, 2048))]
        for _ in range(rng.randint(2, 24)):
            sub = rng.choice(("", "", "lib", "dist", "lib/utils", "types"))
            files.append((os.path.join(sub, "%s.js" % unique_name(rng, taken)), rng.randint(0, 2048)))
        deps = rng.sample(range(packages), min(packages, rng.randint(0, 4)))
        layout.append((name, "%d.%d.%d" % (rng.randint(0, 9), rng.randint(0, 30), rng.randint(0, 9)),
                       files, [d for d in deps if d != k]))
    return layout


def pnpm_stored(k, path):
    """The store's name for a package's file: content addressed."""
    digest = "%040x" % (hash_of("%d/%s" % (k, path)))
    return os.path.join("files", digest[:2], digest[2:])


def hash_of(text):
    value = 1469598103934665603
    for c in text.encode():
        value = ((value ^ c) * 1099511628211) % (1 << 160)
    return value


def build_pnpm_store(store, rng, packages):
    os.mkdir(store)
    layout = pnpm_layout(rng, packages)
    content = bytes(rng.getrandbits(8) for _ in range(2048))
    for k, (_, _, files, _) in enumerate(layout):
        for path, size in files:
            stored = os.path.join(store, pnpm_stored(k, path))
            os.makedirs(os.path.dirname(stored), exist_ok=True)
            make_file(stored, content[:size])


def build_pnpm(root, store, rng, packages):
    """node_modules/.pnpm/NAME@VERSION/node_modules/NAME holds the package,
    each file a link into the store; its dependencies are symbolic links
    beside it, and the first tenth of the packages are linked from the
    top."""
    os.mkdir(root)
    layout = pnpm_layout(rng, packages)
    make_file(os.path.join(root, ".modules.yaml"), b"layoutVersion: 5\n")
    pnpm = os.path.join(root, ".pnpm")
    os.mkdir(pnpm)
    make_file(os.path.join(pnpm, "lock.yaml"), b"lockfileVersion: '6.0'\n")
    for k, (name, version, files, deps) in enumerate(layout):
        modules = os.path.join(pnpm, "%s@%s" % (name, version), "node_modules")
        package = os.path.join(modules, name)
        os.makedirs(package)
        for path, _ in files:
            target = os.path.join(package, path)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            os.link(os.path.join(store, pnpm_stored(k, path)), target)
        for d in deps:
            dep, dep_version = layout[d][0], layout[d][1]
            os.symlink(os.path.join("..", "..", "%s@%s" % (dep, dep_version), "node_modules", dep),
                       os.path.join(modules, dep))
        if k < max(1, packages // 10):
            os.symlink(os.path.join(".pnpm", "%s@%s" % (name, version), "node_modules", name),
                       os.path.join(root, name))
    return entries_below(root)


def snapshots_layout(rng, dirs, files):
    """The snapshot's directories, then its files as (path, size, changed):
    a changed file has a name of its own in each snapshot."""
    names = random_dirs(rng, "", dirs, 6)
    places = list(names)
    listed = []
    for _ in range(files):
        parent = rng.choice(places)
        listed.append((os.path.join(parent, unique_name(rng, names[parent])), rng.randint(0, 4096),
                       rng.random() < 0.1))
    return [d for d in names if d], listed


SNAPSHOTS_KEPT = 3


def build_kept_snapshots(store, rng, dirs, files):
    """The snapshots kept: every unchanged file one file of as many names."""
    content = bytes(rng.getrandbits(8) for _ in range(4096))
    made, listed = snapshots_layout(rng, dirs, files)
    os.mkdir(store)
    for n in range(SNAPSHOTS_KEPT):
        top = os.path.join(store, "daily.%d" % n)
        os.mkdir(top)
        for d in made:
            os.mkdir(os.path.join(top, d))
        for path, size, changed in listed:
            if changed or n == 0:
                make_file(os.path.join(top, path), content[:size])
            else:
                os.link(os.path.join(store, "daily.0", path), os.path.join(top, path))


def build_snapshot(root, store, rng, dirs, files):
    """The oldest snapshot, as a backup that links unchanged files to the
    snapshot before it makes it."""
    content = bytes(rng.getrandbits(8) for _ in range(4096))
    made, listed = snapshots_layout(rng, dirs, files)
    os.mkdir(root)
    for d in made:
        os.mkdir(os.path.join(root, d))
    for path, size, changed in listed:
        if changed:
            make_file(os.path.join(root, path), content[:size])
        else:
            os.link(os.path.join(store, "daily.0", path), os.path.join(root, path))
    return entries_below(root)


def clone_objects(rng, objects):
    return [("%02x" % rng.randrange(256), "%038x" % rng.getrandbits(152), rng.randint(60, 4000))
            for _ in range(objects)]


def build_origin(store, rng, objects):
    """The repository cloned: its loose objects, read-only as git makes
    them."""
    content = bytes(rng.getrandbits(8) for _ in range(4096))
    for fan, name, size in clone_objects(rng, objects):
        os.makedirs(os.path.join(store, "objects", fan), exist_ok=True)
        make_file(os.path.join(store, "objects", fan, name), content[:size], 0o444)


def build_clone(root, store, rng, objects, dirs, files):
    """A local clone: .git with its objects linked to the origin's, and a
    checked-out working tree of files of its own."""
    content = bytes(rng.getrandbits(8) for _ in range(4096))
    git = os.path.join(root, ".git")
    for d in ("refs/heads", "refs/tags", "refs/remotes/origin", "info", "hooks", "logs/refs/heads",
              "objects/info", "objects/pack"):
        os.makedirs(os.path.join(git, d), exist_ok=True)
    for name in ("HEAD", "config", "description", "index", "packed-refs", "refs/heads/main",
                 "refs/remotes/origin/HEAD", "info/exclude", "logs/HEAD", "logs/refs/heads/main"):
        make_file(os.path.join(git, name), content[:200])
    for i in range(13):
        make_file(os.path.join(git, "hooks", "hook%02d.sample" % i), content[:1500], 0o755)
    fans = set()
    for fan, name, _ in clone_objects(rng, objects):
        if fan not in fans:
            os.mkdir(os.path.join(git, "objects", fan))
            fans.add(fan)
        os.link(os.path.join(store, "objects", fan, name), os.path.join(git, "objects", fan, name))
    names = random_dirs(rng, root, dirs, 5)
    for d in names:
        if d != root:
            os.mkdir(d)
    places = list(names)
    for _ in range(files):
        parent = rng.choice(places)
        make_file(os.path.join(parent, unique_name(rng, names[parent])),
                  content[:rng.randint(0, 4096)])
    return entries_below(root)


def with_store(builder, store):
    """builder(root, store, rng) of a shape whose other names store(path,
    rng) makes once, beside the tree."""
    shape = lambda r, o, g: builder(r, store_of(o, r), g)  # noqa: E731
    shape.store = store
    return shape


def store_of(outside, root):
    """Where the other names of the tree root live."""
    return os.path.join(os.path.dirname(outside), os.path.basename(root) + ".store")


def copy_tree(source, root):
    """A copy of a real tree, made with cp -a so that modes, links and
    times stay as they are; every name gets a link count of its own, as in
    the source."""
    p = subprocess.run(["cp", "-a", "--", source, root], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if p.returncode != 0:
        raise BenchError("cp -a %s: %s" % (source, p.stderr.decode(errors="replace").strip()))
    return entries_below(root)


def entries_below(root):
    return sum(len(dirs) + len(files) for _, dirs, files in os.walk(root))


def shapes(smoke, huge, trees=()):
    """(name, builder(root, outside, rng)) in the order they run; the
    copies of real trees (name, source) come last."""
    big = not smoke
    table = [
        ("wide", lambda r, o, g: build_wide(r, 100 if big else 3, 1000 if big else 20)),
        # Wide at a tenth of the scale, where starting up weighs more.
        ("tenth", lambda r, o, g: build_wide(r, 100 if big else 3, 100 if big else 5)),
        ("flat", lambda r, o, g: build_flat(r, 200_000 if big else 100)),
        ("deep", lambda r, o, g: build_deep(r, 120 if big else 10, 50 if big else 5)),
        ("mixed", lambda r, o, g: build_mixed(r, o, g, 5000 if big else 20,
                                             50_000 if big else 200)),
        # Like a package manager's node_modules.
        ("npm", lambda r, o, g: build_mixed(r, o, g, 1000 if big else 20, 10_000 if big else 200,
                                           depth=9, size=2048, odd=False)),
        # A pnpm project's node_modules, linked into its store.
        ("pnpm", with_store(lambda r, st, g: build_pnpm(r, st, g, 700 if big else 6),
                            lambda st, g: build_pnpm_store(st, g, 700 if big else 6))),
        # The oldest of four backups that link what did not change.
        ("snapshots", with_store(lambda r, st, g: build_snapshot(r, st, g, 2000 if big else 10,
                                                                 20_000 if big else 60),
                                 lambda st, g: build_kept_snapshots(st, g, 2000 if big else 10,
                                                                    20_000 if big else 60))),
        # A local clone of a repository of loose objects.
        ("clone", with_store(lambda r, st, g: build_clone(r, st, g, 6000 if big else 30,
                                                          300 if big else 4, 3000 if big else 20),
                             lambda st, g: build_origin(st, g, 6000 if big else 30))),
    ]
    if huge:
        table.append(("huge", lambda r, o, g: build_flat(r, 1_000_000 if big else 1000)))
    for name, source in trees:
        table.append((name, lambda r, o, g, source=source: copy_tree(source, r)))
    return table


# The scratch directory and its checks.

def snapshot(scratch, tree):
    """Every entry of scratch outside tree, with what a removal or a mode
    change would alter."""
    seen = {}
    for dirpath, dirnames, filenames in os.walk(scratch):
        if dirpath == scratch and tree in dirnames:
            dirnames.remove(tree)
        for name in dirnames + filenames:
            path = os.path.join(dirpath, name)
            if path == os.path.join(scratch, tree):
                continue
            st = os.lstat(path)
            target = os.readlink(path) if stat.S_ISLNK(st.st_mode) else None
            seen[os.path.relpath(path, scratch)] = (
                st.st_mode, st.st_size, st.st_nlink, st.st_mtime_ns, target)
    return seen


# The file system under the trees.

FS_KINDS = ("tmpfs", "xfs", "btrfs", "overlay", "fuse")
IMAGE_SIZE = 8 << 30  # sparse: room for the flat tree and the mixed tree's data
REQUESTS = "user.razefs.requests"


class Place:
    """Where the trees go: scratch, where they are built and checked, and
    run, where the commands remove them (scratch itself, or on FUSE the
    mounted view of it, so that building costs no requests)."""

    def __init__(self, scratch, run=None, counter=None):
        self.scratch = scratch
        self.run = run or scratch
        self.counter = counter

    def requests(self):
        """The requests the FUSE file system served so far, or None."""
        return int(os.getxattr(self.counter, REQUESTS)) if self.counter else None


def must(argv):
    p = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT)
    if p.returncode != 0:
        raise BenchError(failed(argv, p.stdout.decode(errors="replace")))


def failed(argv, output):
    return "%s failed: %s" % (" ".join(argv), output[:500])


def own_mounts():
    """A mount namespace of the benchmark's own: what it mounts goes away
    with its last process, however the run ends."""
    try:
        private_mounts()
    except NoPrivateMounts as e:
        if e.output is None:
            raise BenchError("--fs needs root (%s)" % e)
        raise BenchError(failed(MAKE_PRIVATE, e.output))


def mkdirs(top, *names):
    paths = [os.path.join(top, n) for n in names]
    for path in paths:
        os.mkdir(path)
    return paths


def start_razefs(args, top, undo):
    """Mounts razefs with the delay at top/mnt over top/src; returns the
    two."""
    razefs = args.razefs or os.path.join(os.path.dirname(os.path.abspath(args.bin)),
                                         "tests", "razefs")
    if not os.access(razefs, os.X_OK):
        raise BenchError("--fs fuse needs razefs (built with the tests where libfuse3 is "
                         "found), not at %s: name it with --razefs" % razefs)
    src, mnt = mkdirs(top, "src", "mnt")
    log = open(os.path.join(top, "razefs.log"), "wb")
    server = subprocess.Popen([razefs, "--delay-us", str(args.fuse_delay_us), src, mnt, "-f"],
                              stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                              preexec_fn=dies_with_us)
    log.close()

    def stop():
        unmount(mnt)
        if server.poll() is None:
            server.terminate()
        server.wait()
    undo.append(stop)
    deadline = time.monotonic() + 20
    while not os.path.ismount(mnt):
        if server.poll() is not None or time.monotonic() > deadline:
            with open(os.path.join(top, "razefs.log"), "rb") as f:
                raise BenchError("razefs did not mount: %s" % f.read().decode(errors="replace"))
        time.sleep(0.05)
    return src, mnt


def mount_fs(args, top, undo):
    """Mounts a new file system of kind args.fs below top, each step
    undone by undo in reverse order; returns the Place on it."""
    own_mounts()
    if args.fs == "fuse":
        src, mnt = start_razefs(args, top, undo)
        scratch, run = mkdirs(src, "scratch")[0], os.path.join(mnt, "scratch")
        return Place(scratch, run, counter=mnt)
    mnt, = mkdirs(top, "mnt")
    if args.fs == "tmpfs":
        must(["mount", "-t", "tmpfs", "-o", "size=8g", "razedir-bench", mnt])
    elif args.fs == "overlay":
        lower, upper, work = mkdirs(top, "lower", "upper", "work")
        must(["mount", "-t", "overlay", "razedir-bench", "-o",
              "lowerdir=%s,upperdir=%s,workdir=%s" % (lower, upper, work), mnt])
    else:
        image = os.path.join(top, "image")
        with open(image, "wb") as f:
            f.truncate(IMAGE_SIZE)
        must(["mkfs." + args.fs, "-q", "-f", image])
        must(["mount", "-o", "loop", image, mnt])
    undo.append(lambda: unmount(mnt))
    return Place(mkdirs(mnt, "scratch")[0])


def fs_type(path):
    p = subprocess.run(["stat", "-f", "-c", "%T", path], stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    kind = p.stdout.decode().strip() or "unknown"
    # stat names the one magic number that ext2, ext3 and ext4 share so.
    return "ext2/ext3/ext4" if kind == "ext2/ext3" else kind


# Running one command.

def become_subreaper():
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        raise BenchError("cannot become a child subreaper: %s"
                         % os.strerror(ctypes.get_errno()))


def add_perdir_peer(workdir, threads):
    """Builds the per-directory remover in workdir and adds it as a peer of
    the threaded run."""
    compiler = shutil.which("c++") or shutil.which("g++")
    if compiler is None:
        raise BenchError("the per-directory peer needs a C++ compiler (c++)")
    program = os.path.join(workdir, "perdir")
    p = subprocess.run([compiler] + PERDIR_FLAGS + ["-o", program, PERDIR_SOURCE],
                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if p.returncode != 0:
        raise BenchError("building perdir failed: %s" % p.stdout.decode(errors="replace")[:500])
    COMMANDS.append((PERDIR, lambda b, t: [program, t, str(threads)]))


def peer_label(source):
    """The report's name of the peer built from source: its file name
    without .c."""
    name = os.path.basename(source)
    return name[:-2] if name.endswith(".c") else name


def add_c_peer(workdir, source, threads):
    """Builds the per-directory remover of the C source file source in
    workdir and adds it beside perdir: run as PROGRAM TREE THREADS, it is to
    remove the tree and exit with 0."""
    compiler = shutil.which("cc") or shutil.which("gcc") or shutil.which("clang")
    if compiler is None:
        raise BenchError("--peer-c needs a C compiler (cc)")
    label = peer_label(source)
    program = os.path.join(workdir, "peer-" + label)
    p = subprocess.run([compiler, "-O2", "-pthread", "-o", program, source],
                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if p.returncode != 0:
        raise BenchError("building %s failed: %s"
                         % (source, p.stdout.decode(errors="replace")[:500]))
    COMMANDS.append((label, lambda b, t: [program, t, str(threads)]))
    PER_DIRECTORY.append(label)


def add_rust_peer(workdir):
    """Builds the Rust remover in workdir and makes it a peer of rm and
    find in every ratio."""
    rustc = shutil.which("rustc")
    if rustc is None:
        raise BenchError("--rust needs rustc")
    source = os.path.join(workdir, "rm_dir_all.rs")
    program = os.path.join(workdir, "rm_dir_all")
    with open(source, "w") as f:
        f.write(RUST_SOURCE)
    p = subprocess.run([rustc, "-O", "-o", program, source], stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if p.returncode != 0:
        raise BenchError("rustc failed: %s" % p.stdout.decode(errors="replace")[:500])
    COMMANDS.append((RUST, lambda b, t: [program, t]))
    OTHERS.append(RUST)


def environment(label, threads):
    """The environment of the command label: RAZEDIR_THREADS only for the
    threaded run of razedir."""
    env = {k: v for k, v in os.environ.items() if k not in ("RAZEDIR", "RAZEDIR_THREADS")}
    if label == THREADED:
        env["RAZEDIR_THREADS"] = threads
    return env


def timed_run(argv, cwd, env):
    """Runs argv in cwd with env and stdout to /dev/null; returns (wall
    seconds, CPU seconds, peak RSS in KiB, wait status, stderr bytes)."""
    report_r, report_w = os.pipe()
    # The command waits until the shell has ended (the end of the pipe on
    # fd 5 is the shell's alone), so the shell cannot reap it: it is this
    # process's orphan whenever it ends.
    hold_r, hold_w = os.pipe()
    with tempfile.TemporaryFile() as err, open(os.devnull, "r+b") as null:
        script = '{ exec 5>&-; read _ <&4; exec 4<&- "$@"; } 3>&- & echo $! >&3'
        actions = [(os.POSIX_SPAWN_DUP2, null.fileno(), 0),
                   (os.POSIX_SPAWN_DUP2, null.fileno(), 1),
                   (os.POSIX_SPAWN_DUP2, err.fileno(), 2),
                   (os.POSIX_SPAWN_DUP2, report_w, 3),
                   (os.POSIX_SPAWN_DUP2, hold_r, 4),
                   (os.POSIX_SPAWN_DUP2, hold_w, 5)]
        start = time.perf_counter()
        old_cwd = os.getcwd()
        os.chdir(cwd)
        try:
            shell = os.posix_spawn("/bin/sh", ["sh", "-c", script, "sh"] + argv,
                                   env, file_actions=actions)
        finally:
            os.chdir(old_cwd)
        os.close(report_w)
        os.close(hold_r)
        os.close(hold_w)
        pid_text = b""
        while not pid_text.endswith(b"\n"):
            chunk = os.read(report_r, 64)
            if not chunk:
                break
            pid_text += chunk
        os.close(report_r)
        os.waitpid(shell, 0)
        if not pid_text.strip():
            raise BenchError("the shell did not start %s" % argv[0])
        _, status, usage = os.wait4(int(pid_text), 0)
        wall = time.perf_counter() - start
        err.seek(0)
        errors = err.read()
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss, status, errors


def strace_calls(argv, cwd, env):
    """System calls of argv and its children, counted by strace -c -f."""
    with tempfile.NamedTemporaryFile("r") as out:
        p = subprocess.run(["strace", "-f", "-c", "-o", out.name, "--"] + argv, cwd=cwd, env=env,
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE)
        if p.returncode != 0:
            raise BenchError("strace %s failed: %s" % (argv[0], p.stderr.decode().strip()))
        for line in out:
            parts = line.split()
            if parts and parts[-1] == "total":
                return int(parts[3])
    raise BenchError("strace gave no total for %s" % argv[0])


def check(shape, label, scratch, tree, before, status, errors):
    where = "%s, %s" % (shape, label)
    if os.WIFSIGNALED(status):
        raise BenchError("%s: killed by signal %d" % (where, os.WTERMSIG(status)))
    if os.WEXITSTATUS(status) != 0:
        raise BenchError("%s: exit status %d" % (where, os.WEXITSTATUS(status)))
    if errors:
        raise BenchError("%s: standard error: %s" % (where, errors[:500].decode(errors="replace")))
    if os.path.lexists(os.path.join(scratch, tree)):
        raise BenchError("%s: the tree is still there" % where)
    if snapshot(scratch, tree) != before:
        raise BenchError("%s: something outside the tree changed" % where)


def prepare(scratch, name, builder, seed):
    """Builds the tree and flushes it to disk, so that no run pays for the
    building; returns (entries to remove, snapshot of the rest)."""
    before = snapshot(scratch, name)
    entries = builder(os.path.join(scratch, name), os.path.join(scratch, "outside"),
                      random.Random(seed)) + 1
    os.sync()
    return entries, before


def measure(args, place, razedir):
    """Runs every shape and command for every round; returns {shape:
    {"entries": n, "runs": {label: [(wall, cpu, rss)] per round},
    "requests": {label: [requests] per round} where they are counted}}.
    The trees are built and checked in place.scratch, and the commands run
    in place.run: the same directory, or on FUSE its mounted view."""
    scratch = place.scratch
    results = {}
    table = shapes(args.smoke, args.huge, args.tree)
    # Copies of real trees alone run without the built shapes.
    if args.shape or args.tree:
        table = [s for s in table if s[0] in (args.shape or []) or s[0] in dict(args.tree)]
    for name, builder in table:
        if hasattr(builder, "store"):
            builder.store(store_of(os.path.join(scratch, "outside"), name), random.Random(args.seed))
    for rnd in range(args.rounds):
        for name, builder in table:
            shape = results.setdefault(name, {"entries": 0, "runs": {}, "requests": {}})
            # A different first command each round, so that no command
            # always follows the same one.
            order = COMMANDS[rnd % len(COMMANDS):] + COMMANDS[:rnd % len(COMMANDS)]
            for label, make_argv in order:
                entries, before = prepare(scratch, name, builder, args.seed)
                shape["entries"] = entries
                served = place.requests()
                wall, cpu, rss, status, errors = timed_run(make_argv(razedir, name), place.run,
                                                           environment(label, args.threads))
                if served is not None:
                    # The second count is a request too.
                    shape["requests"].setdefault(label, []).append(place.requests() - served - 1)
                check(name, label, scratch, name, before, status, errors)
                shape["runs"].setdefault(label, []).append((wall, cpu, rss))
            progress("round %d/%d: %s done" % (rnd + 1, args.rounds, name), args)
    if args.syscalls:
        for name, builder in table:
            shape = results[name]
            shape["calls"] = {}
            for label, make_argv in COMMANDS:
                entries, before = prepare(scratch, name, builder, args.seed)
                calls = strace_calls(make_argv(razedir, name), place.run,
                                     environment(label, args.threads))
                check(name, label + " under strace", scratch, name, before, 0, b"")
                shape["calls"][label] = calls / entries
            progress("system calls: %s done" % name, args)
    return results


def progress(text, args):
    if not args.quiet:
        print(text, file=sys.stderr, flush=True)


# The report.

def round_ratios(runs, label, against):
    """label's wall time over the fastest of against, round by round."""
    ratios = []
    for i, (wall, _, _) in enumerate(runs[label]):
        ratios.append(wall / min(runs[other][i][0] for other in against))
    return ratios


def spread(ratios):
    """The median of ratios with their range, which shows how much of a
    difference from 1 the machine's noise alone could make."""
    return "%.3f [%.3f, %.3f]" % (statistics.median(ratios), min(ratios), max(ratios))


def runtime_setting(razedir):
    """How the program holds the C++ run-time, which moves its peak RSS by
    about a mebibyte: linked in, or mapped from the shared library."""
    with open(razedir, "rb") as f:
        shared = b"libstdc++.so" in f.read()
    if shared:
        return "shared C++ run-time (RAZEDIR_STATIC_RUNTIME=OFF)"
    return "C++ run-time linked in (RAZEDIR_STATIC_RUNTIME=ON)"


def report(results, razedir, args, where):
    lines = ["razedir: %s, %s" % (razedir, runtime_setting(razedir)), "file system: %s" % where]
    # The first column is as wide as the longest shape name (a copy of a
    # real tree may have a long one).
    width = max([6] + [len(name) for name in results])

    def col(name):
        return name.ljust(width)
    head = "%s %9s  %-14s %10s %10s %10s %9s" % (
        col("shape"), "entries", "command", "wall med", "wall min", "CPU med", "peak RSS")
    lines += [head, "-" * len(head)]
    for name, shape in results.items():
        for label, _ in COMMANDS:
            runs = shape["runs"][label]
            walls = [r[0] for r in runs]
            lines.append("%s %9d  %-14s %9.3fs %9.3fs %9.3fs %6.2f MiB" % (
                col(name), shape["entries"], label, statistics.median(walls), min(walls),
                statistics.median(r[1] for r in runs), max(r[2] for r in runs) / 1024))
    lines.append("")
    head = "%s %22s %22s %14s %11s" % (
        col("shape"), "/q : faster of", "/v : /q", "/q per entry", "/q peak RSS")
    lines += ["Ratios, per round: the median over rounds [lowest, highest];"
              " \"faster of\" is the fastest of %s:" % ", ".join(OTHERS),
              head, "-" * len(head)]
    for name, shape in results.items():
        runs = shape["runs"]
        per_entry = statistics.median(r[0] for r in runs[RAZEDIR_Q]) / shape["entries"]
        lines.append("%s %22s %22s %12.2fus %7.2f MiB" % (
            col(name), spread(round_ratios(runs, RAZEDIR_Q, OTHERS)),
            spread(round_ratios(runs, RAZEDIR_V, [RAZEDIR_Q])),
            per_entry * 1e6, max(r[2] for r in runs[RAZEDIR_Q]) / 1024))
    lines.append("")
    head = "%s %22s %22s %22s %22s %11s" % (
        col("shape"), "threads : faster of", "threads : /q", "threads : per-dir best",
        "per-dir : faster of", "peak RSS")
    if len(PER_DIRECTORY) > 1:
        removers = "removers (%s; %d threads each), the same way; \"per-dir best\" is the " \
            "fastest of them in each round:" % (", ".join(PER_DIRECTORY), args.perdir_threads)
    else:
        removers = "remover (%d threads), the same way; \"per-dir best\" is per-dir," \
            " the only one:" % args.perdir_threads
    lines += ["Threads (RAZEDIR_THREADS=%s) and the per-directory %s" % (args.threads, removers),
              head, "-" * len(head)]
    for name, shape in results.items():
        runs = shape["runs"]
        lines.append("%s %22s %22s %22s %22s %7.2f MiB" % (
            col(name), spread(round_ratios(runs, THREADED, OTHERS)),
            spread(round_ratios(runs, THREADED, [RAZEDIR_Q])),
            spread(round_ratios(runs, THREADED, PER_DIRECTORY)),
            spread(round_ratios(runs, PERDIR, OTHERS)),
            max(r[2] for r in runs[THREADED]) / 1024))
    peers = PER_DIRECTORY[1:]
    if peers:
        head = col("shape") + "".join(
            " %22s %22s" % ("threads : " + p, "per-dir : " + p) for p in peers)
        lines += ["", "The threaded run and per-dir against each peer of --peer-c, the same way:",
                  head, "-" * len(head)]
        for name, shape in results.items():
            runs = shape["runs"]
            lines.append(col(name) + "".join(" %22s %22s" % (
                spread(round_ratios(runs, THREADED, [p])), spread(round_ratios(runs, PERDIR, [p])))
                for p in peers))
    if any(shape["requests"] for shape in results.values()):
        lines.append("")
        head = col("shape") + "".join(" %14s" % label for label, _ in COMMANDS)
        lines += ["Requests the file system served per run (median):", head, "-" * len(head)]
        for name, shape in results.items():
            lines.append(col(name) + "".join(
                " %14d" % statistics.median(shape["requests"][label]) for label, _ in COMMANDS))
    if "huge" in results and "flat" in results:
        flat, huge = results["flat"], results["huge"]

        def per_entry(shape):
            return statistics.median(r[0] for r in shape["runs"][RAZEDIR_Q]) / shape["entries"]

        def peak(shape):
            return max(r[2] for r in shape["runs"][RAZEDIR_Q])
        lines.append("huge : flat, /q time per entry %.3f, peak RSS %.3f" % (
            per_entry(huge) / per_entry(flat), peak(huge) / peak(flat)))
    if any("calls" in shape for shape in results.values()):
        lines.append("")
        head = col("shape") + "".join(" %14s" % label for label, _ in COMMANDS)
        lines += ["System calls per removed entry (strace -c -f):", head, "-" * len(head)]
        for name, shape in results.items():
            lines.append(col(name) + "".join(
                " %14.3f" % shape["calls"][label] for label, _ in COMMANDS))
    return "\n".join(lines)


# The names of the shapes the benchmark builds itself, from their table.
BUILT_SHAPES = [name for name, _ in shapes(smoke=True, huge=True)]


def tree_arg(text):
    name, sep, source = text.partition("=")
    if not sep or not name or not source:
        raise argparse.ArgumentTypeError("%r is not NAME=DIR" % text)
    if not os.path.isdir(source):
        raise argparse.ArgumentTypeError("no directory %s" % source)
    return name, os.path.abspath(source)


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--bin", default="build/program/razedir", help="the razedir program")
    p.add_argument("--rounds", type=int, default=5, help="rounds of every command on every shape")
    p.add_argument("--dir", help="where the scratch directory goes (default: the temp dir)")
    p.add_argument("--huge", action="store_true", help="add one directory of 1,000,000 files")
    p.add_argument("--syscalls", action="store_true",
                   help="count system calls per removed entry with strace")
    p.add_argument("--smoke", action="store_true", help="tiny trees and one round")
    p.add_argument("--shape", action="append",
                   choices=BUILT_SHAPES,
                   help="run only this shape (repeatable)")
    p.add_argument("--seed", type=int, default=1, help="seed of the mixed and the linked trees")
    p.add_argument("--threads", default="0",
                   help="RAZEDIR_THREADS of the threaded run (default 0: one per CPU)")
    p.add_argument("--rust", action="store_true",
                   help="add a peer on Rust's std::fs::remove_dir_all (needs rustc)")
    p.add_argument("--perdir-threads", type=int, default=15,
                   help="threads of the per-directory removers (default 15)")
    p.add_argument("--peer-c", action="append", default=[], metavar="SOURCE",
                   help="build this C source of a per-directory remover (run as PROGRAM "
                   "TREE THREADS) and add it beside per-dir (repeatable)")
    p.add_argument("--tree", action="append", default=[], metavar="NAME=DIR", type=tree_arg,
                   help="a shape named NAME: a copy of the real tree DIR, made with cp -a "
                   "before every run (repeatable)")
    p.add_argument("--fs", choices=FS_KINDS,
                   help="mount a new file system of this kind for the trees (needs root)")
    p.add_argument("--fuse-delay-us", type=int, default=200,
                   help="with --fs fuse: microseconds every request waits (default 200)")
    p.add_argument("--razefs", help="with --fs fuse: the razefs program (default: "
                   "tests/razefs in the build directory of --bin)")
    p.add_argument("--quiet", action="store_true", help="no progress lines on stderr")
    args = p.parse_args(argv)
    if args.smoke:
        args.rounds = 1
    if args.rounds < 1:
        p.error("--rounds must be at least 1")
    if args.perdir_threads < 1:
        p.error("--perdir-threads must be at least 1")
    if args.shape and "huge" in args.shape:
        args.huge = True
    names = [name for name, _ in args.tree]
    for name in names:
        if name in BUILT_SHAPES or names.count(name) > 1:
            p.error("--tree: the shape name %s is taken" % name)
    labels = [label for label, _ in COMMANDS] + [PERDIR, RUST]
    for source in args.peer_c:
        if not os.path.isfile(source):
            p.error("--peer-c: no file %s" % source)
        if peer_label(source) in labels:
            p.error("--peer-c: a second command named %s" % peer_label(source))
        labels.append(peer_label(source))
    return args


def main(argv):
    args = parse_args(argv)
    razedir = os.path.abspath(args.bin)
    if not os.access(razedir, os.X_OK):
        print("bench: %s is not an executable program" % razedir, file=sys.stderr)
        return 2
    if args.syscalls and shutil.which("strace") is None:
        print("bench: --syscalls needs strace", file=sys.stderr)
        return 2
    # Ended by a signal, the run still unmounts and removes what it made.
    for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        signal.signal(sig, lambda n, _: sys.exit(128 + n))
    top = tempfile.mkdtemp(prefix="razedir-bench-", dir=args.dir)
    undo = []
    try:
        tools, = mkdirs(top, "tools")
        add_perdir_peer(tools, args.perdir_threads)
        for source in args.peer_c:
            add_c_peer(tools, os.path.abspath(source), args.perdir_threads)
        if args.rust:
            add_rust_peer(tools)
        become_subreaper()
        place = mount_fs(args, top, undo) if args.fs else Place(mkdirs(top, "scratch")[0])
        if args.fs == "fuse":
            where = "fuse (razefs, %d us a request)" % args.fuse_delay_us
        else:
            where = "%s (%s)" % (args.fs or "the scratch directory's", fs_type(place.run))
        build_outside(os.path.join(place.scratch, "outside"))
        results = measure(args, place, razedir)
    except BenchError as e:
        print("bench: %s" % e, file=sys.stderr)
        return 1
    finally:
        while undo:
            undo.pop()()
        remove_tree(top)
    print(report(results, razedir, args, where))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
