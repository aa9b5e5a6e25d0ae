"""Every pass over a directory sees what the directory holds, on whatever
file system the tree lives on (the suite runs on each, see tests/fs): a
file system that serves a directory read again on the same handle as
empty, as some network ones do, must not leave the files behind.  One
thread and four threads give the same lines, status and end state.  Also a
tree of an overlay's lower layer, removed through the merged directory."""
import os
import unittest

from fixtures import mount, unmount
from harness import TreeTest, build, chain, clean_env, remove_tree


def deep(depth):
    """The contents of T/d/d/..., depth levels below T, two files in T and
    in each."""
    return chain(["d"] * depth, {"f1": "1", "f2": "2"})


def modules(count, fanout, files):
    """A tree shaped like a package manager's: count directories, each
    level's directories holding fanout more, every directory a few files of
    up to 2 KiB; depth stays small enough for the path limit."""
    tree, level, made = {}, [{}], 0
    tree["node_modules"] = level[0]
    while made < count:
        below = []
        for d in level:
            for i in range(fanout):
                if made == count:
                    break
                sub = {"f%d.js" % j: "x" * (j * 700 % 2049) for j in range(files)}
                d["p%d" % made] = sub
                below.append(sub)
                made += 1
        level = below
    return tree


SHAPES = [
    # (what, the tree T)
    ("two files and two subdirectories",
     {"f1": "1", "f2": "2", "a": {"x": "x"}, "b": {"y": "y"}}),
    ("a deep chain", deep(12)),
    ("like node_modules", modules(60, 4, 3)),
    ("wide", {"d%02d" % d: {"f%02d" % f: "" for f in range(40)} for d in range(25)}),
]


def directories(tree, shown):
    """The progress line of every directory of tree, shown as shown."""
    lines = [b"Deleting %s..." % shown]
    for name, item in tree.items():
        if isinstance(item, dict):
            lines += directories(item, shown + b"\\" + name.upper().encode())
    return lines


class PassesTest(TreeTest):
    def test_every_shape_goes_whole_in_both_modes(self):
        for what, tree in SHAPES:
            for threads in ("", "4"):
                with self.subTest(what, threads=threads or "1"):
                    build(self.path("T"), tree)
                    status, out, err = self.razedir(
                        "/y", "T", env=clean_env(RAZEDIR_THREADS=threads))
                    self.assertEqual((status, err), (0, b""))
                    self.assertEqual(sorted(out.splitlines()), sorted(directories(tree, b"T")))
                    self.assertEqual(os.listdir(self.tmp), [])
                    remove_tree(self.path("T"))


class OverlayLowerTest(TreeTest):
    """The merged directory of two layers, the tree in the lower one: its
    removal leaves whiteouts in the upper layer and the lower untouched."""

    def test_a_tree_of_the_lower_layer_goes_from_the_merged_view(self):
        if os.geteuid() != 0:
            self.skipTest("mounting an overlay needs root")
        tree = {"f1": "1", "ro": ("ro", "r"), "a": {"x": "x", "deep": deep(3)}, "b": {"y": "y"}}
        for threads in ("", "4"):
            with self.subTest(threads=threads or "1"):
                top = self.path("layers" + threads)
                for d in ("lower", "upper", "work", "merged"):
                    os.makedirs(os.path.join(top, d))
                build(os.path.join(top, "lower", "T"), tree)
                build(os.path.join(top, "lower"), {"keep": "k"})
                lower = sorted(os.walk(os.path.join(top, "lower")))
                merged = os.path.join(top, "merged")
                options = "lowerdir={0}/lower,upperdir={0}/upper,workdir={0}/work".format(top)
                if not mount("-t", "overlay", "razedir-test", "-o", options, merged):
                    self.skipTest("an overlay cannot be mounted on this file system")
                self.addCleanup(unmount, merged)
                status, out, err = self.razedir("/y", "T", cwd=merged,
                                                env=clean_env(RAZEDIR_THREADS=threads))
                self.assertEqual((status, err), (0, b""))
                self.assertEqual(sorted(out.splitlines()), sorted(directories(tree, b"T")))
                self.assertEqual(os.listdir(merged), ["keep"])
                self.assertEqual(sorted(os.walk(os.path.join(top, "lower"))), lower)


if __name__ == "__main__":
    unittest.main()
