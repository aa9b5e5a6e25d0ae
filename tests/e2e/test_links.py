"""Trees of hard links removed with workers: a writable file goes whatever
its other names, and a read-only one of other names is made writable where
its deletion is refused only where one thread would find it the last of
its names there.  The status, the output and what stays, modes and link
counts included, are those of the run alone."""
import os

from harness import NOBODY, TreeTest, build, setting_env, snapshot
from hostile import hand_over

# Each case: the tree below the work directory, the links (existing name,
# new name), the mode given to the linked files, the directories that
# refuse unlinks, and modes that stay as the run alone leaves them.
CASES = [
    # Open's job gets ahead of the removal's walk into Locked, where a,
    # alone, still had its other name.
    ("the refused name first",
     {"Tree": {"Open": {"Locked": {"a": "a"}}}},
     [("Tree/Open/Locked/a", "Tree/Open/b")], 0o444, ["Tree/Open/Locked"],
     {"Tree/Open/Locked/a": 0o444}),
    ("the refused name last",
     {"Tree": {"Locked": {"a": "a", "Sub": {}}}},
     [("Tree/Locked/a", "Tree/Locked/Sub/b")], 0o444, ["Tree/Locked"],
     {"Tree/Locked/a": 0o644}),
    ("beside each other",
     {"Tree": {"X": {"one": "1"}, "Y": {}, "P": {}, "Q": {"three": "3"}}},
     [("Tree/X/one", "Tree/Y/two"), ("Tree/Q/three", "Tree/P/four")], 0o444, ["Tree/X", "Tree/Q"],
     {}),
    ("another name outside",
     {"Tree": {"Locked": {"a": "a"}, "Open": {"c": "c"}}, "Outside": {}},
     [("Tree/Locked/a", "Outside/b"), ("Tree/Open/c", "Outside/d")], 0o444, ["Tree/Locked"],
     {"Tree/Locked/a": 0o444, "Outside/b": 0o444, "Outside/d": 0o444}),
    # Write permission alone, so that a mode made writable would show.
    ("writable, three names across two jobs",
     {"Tree": {"P": {"w": "w", **{"f%02d" % i: "" for i in range(40)}}, "Q": {"Locked": {}}}},
     [("Tree/P/w", "Tree/Q/w2"), ("Tree/P/w", "Tree/Q/Locked/w3")]
     + [("Tree/P/f%02d" % i, "Tree/Q/f%02d" % i) for i in range(40)], 0o200, ["Tree/Q/Locked"],
     {"Tree/Q/Locked/w3": 0o200}),
]


class LinkedTreeTest(TreeTest):
    def removed(self, case, value):
        """(status, merged output, what stays) of razedir /y Tree on the
        case's tree as nobody, with RAZEDIR_THREADS=value (None: unset)."""
        name, tree, links, mode, refusing, _ = case
        work = self.path("%s-%s" % (name.replace(" ", "_").replace(",", ""), value))
        build(work, tree)
        for existing, new in links:
            os.link(os.path.join(work, existing), os.path.join(work, new))
            os.chmod(os.path.join(work, existing), mode)
        for d in refusing:
            os.chmod(os.path.join(work, d), 0o555)
        hand_over(work, NOBODY)
        env = setting_env("RAZEDIR_THREADS", value)
        status, out, _ = self.razedir("/y", "Tree", cwd=work, env=env, user=NOBODY, merged=True)
        return status, out, snapshot(work)

    def test_the_same_as_alone(self):
        for case in CASES:
            with self.subTest(case[0]):
                alone = self.removed(case, None)
                for path, mode in case[5].items():
                    self.assertEqual(alone[2][path][0] & 0o777, mode, path)
                self.assertIn(b"cannot be deleted", alone[1])
                for value in ("2", "4"):
                    self.assertEqual(self.removed(case, value), alone, value)
