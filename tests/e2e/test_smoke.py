import os
import unittest

from harness import NOBODY, TreeTest, build, snapshot


class SmokeTest(TreeTest):
    def test_removes_a_tree_and_keeps_what_its_links_reach(self):
        build(self.tmp, {
            "outside": {"keep": "k", "ro": ("ro", "r")},
            "Tree": {"f.txt": "x", "Sub": {"g": ("ro", "y"), "Deep": {},
                                          "dlink": ("link", "../../outside"),
                                          "flink": ("link", "../../outside/keep")}},
        })
        os.link(self.path("outside", "ro"), self.path("Tree", "hard"))
        before = snapshot(self.path("outside"))
        status, out, err = self.razedir("/y", "Tree")
        self.assertEqual((status, err), (0, b""))
        self.assertEqual(out, b"Deleting TREE...\nDeleting TREE\\SUB...\n"
                              b"Deleting TREE\\SUB\\DEEP...\n")
        self.assertFalse(os.path.lexists(self.path("Tree")))
        after = snapshot(self.path("outside"))
        self.assertEqual(before.keys(), after.keys())
        self.assertEqual(after["ro"][0] & 0o777, 0o444)
        self.assertEqual(after["ro"][2], 1)

    def test_no_path_argument(self):
        self.assertEqual(self.razedir("/y"), (1, b"Required parameter missing.\n", b""))


    def test_unprivileged_user_is_refused_a_directory_it_cannot_write(self):
        build(self.tmp, {"Tree": {"Locked": {"f": "x"}}})
        if os.geteuid() == 0:
            for p in ("Tree", "Tree/Locked", "Tree/Locked/f"):
                os.chown(self.path(p), NOBODY, NOBODY)
        os.chmod(self.path("Tree", "Locked"), 0o555)
        status, out, err = self.razedir("/y", "Tree", user=NOBODY)
        self.assertEqual(status, 0)
        self.assertEqual(err, b'   File "TREE\\LOCKED\\F" cannot be deleted.\n'
                              b'   Directory "TREE\\LOCKED" could not be removed.\n'
                              b'Could not fully remove directory "TREE".  Sorry.\n')
        self.assertTrue(os.path.exists(self.path("Tree", "Locked", "f")))


if __name__ == "__main__":
    unittest.main()
