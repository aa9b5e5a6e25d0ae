"""While razedir removes a tree, another process keeps swapping entries of
that tree for links to an outside victim and back.  However the swaps fall,
the victim keeps every entry and every mode bit."""
import os
import unittest

from harness import NOBODY, TreeTest, build, remove_tree, run, snapshot, without_link_counts
from hostile import Swapper, hand_over

# Rounds per variant: fewer where each run is slow, as under
# ThreadSanitizer.
ROUNDS = int(os.environ.get("RAZEDIR_RACE_ROUNDS", "30"))

VICTIM = {"keep": "k", "ro": ("ro", "r"), "sub": {"deep": "d", "ro2": ("ro", "s")}}


def files(n, item="x"):
    return {"f%d" % i: item for i in range(n)}


def swap_dirs(root, victim, places):
    """Tree T with a full directory at each place, and for each a symbolic
    link to the victim waiting outside the tree."""
    content = dict(files(40), ro=("ro", "r"), inner=files(20))
    tree = {"a": {"b": dict(files(60))}, "c": files(60)}
    build(os.path.join(root, "T"), tree)
    os.makedirs(os.path.join(root, "stage"))
    pairs = []
    for i, place in enumerate(places):
        build(os.path.join(root, place), content)
        link = os.path.join(root, "stage", "l%d" % i)
        os.symlink(victim, link)
        pairs.append((link, os.path.join(root, place)))
    return pairs


def swap_files(root, victim, link, locked=False):
    """Tree T whose directory d holds read-only files, each with a link to
    the victim's read-only file waiting outside the tree.  When d is
    locked, deleting its files is refused, and each read-only one is made
    writable for another try."""
    build(os.path.join(root, "T"), {"d": files(80), "e": files(80)})
    os.makedirs(os.path.join(root, "stage"))
    pairs = []
    for i in range(8):
        mine = os.path.join(root, "T", "d", "r%d" % i)
        build(os.path.dirname(mine), {"r%d" % i: ("ro", "mine")})
        other = os.path.join(root, "stage", "k%d" % i)
        link(os.path.join(victim, "ro"), other)
        pairs.append((other, mine))
    if locked:
        hand_over(root, NOBODY)
        os.chmod(os.path.join(root, "T", "d"), 0o555)
    return pairs


# (what, switches, the user the program runs as, how the tree is made)
CASES = [
    ("the argument's directory", ("/y", "/q"), None,
     lambda root, victim: swap_dirs(root, victim, ["T"])),
    ("directories inside", ("/y", "/q"), None,
     lambda root, victim: swap_dirs(root, victim, ["T/s1", "T/a/b/s3"])),
    ("directories inside, verbose", ("/y", "/v"), None,
     lambda root, victim: swap_dirs(root, victim, ["T/s1", "T/a/b/s3"])),
    ("read-only files for symbolic links", ("/y", "/v"), None,
     lambda root, victim: swap_files(root, victim, os.symlink)),
    ("read-only files for hard links", ("/y", "/v"), None,
     lambda root, victim: swap_files(root, victim, os.link)),
    # The victim is the unprivileged user's own, so that only the program's
    # care keeps it read-only while a refused file is made writable.
    ("refused read-only files for symbolic links", ("/y",), NOBODY,
     lambda root, victim: swap_files(root, victim, os.symlink, locked=True)),
    ("refused read-only files for hard links", ("/y",), NOBODY,
     lambda root, victim: swap_files(root, victim, os.link, locked=True)),
]


class SwapRaceTest(TreeTest):
    def test_victim_survives_every_round(self):
        for what, switches, user, make in CASES:
            if user is not None and os.geteuid() != 0:
                continue  # only root may swap entries of a directory it cannot write
            for n in range(ROUNDS):
                with self.subTest(what=what, round=n):
                    root = self.path("round%d" % n)
                    victim = os.path.join(root, "victim")
                    build(victim, VICTIM)
                    pairs = make(root, victim)
                    before = without_link_counts(snapshot(victim))
                    swapper = Swapper(pairs).start()
                    try:
                        status, _, _ = run(switches + ("T",), cwd=root, user=user)
                    finally:
                        swapper.stop()
                    self.assertEqual(status, 0)
                    self.assertEqual(without_link_counts(snapshot(victim)), before)
                    remove_tree(root)


if __name__ == "__main__":
    unittest.main()
