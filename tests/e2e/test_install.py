"""The manual page, `cmake --install` and the Debian package.

The build directory is the one that holds RAZEDIR_BIN.  Installing writes
install_manifest.txt there; each test puts it back as it was.
"""
import os
import re
import shutil
import subprocess
import unittest

from harness import BIN, TreeTest, build, clean_env

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MANUAL = os.path.join(SOURCE, "docs", "razedir.1")
BUILD = os.path.dirname(os.path.abspath(BIN)) if BIN else ""
INSTALLED = {"bin/razedir", "share/man/man1/razedir.1"}


def cache_entry(name):
    """A value from the build directory's CMakeCache.txt, or None."""
    try:
        with open(os.path.join(BUILD, "CMakeCache.txt")) as f:
            for line in f:
                m = re.match(r"%s:\w+=(.*)$" % name, line)
                if m:
                    return m.group(1)
    except OSError:
        pass
    return None


def files_below(root):
    found = set()
    for dirpath, _, filenames in os.walk(root):
        for name in filenames:
            found.add(os.path.relpath(os.path.join(dirpath, name), root))
    return found


class ManualTest(unittest.TestCase):
    def test_renders_without_warnings(self):
        if shutil.which("groff") is None:
            self.skipTest("groff is not installed (package groff-base)")
        p = subprocess.run(["groff", "-man", "-ww", "-z", MANUAL],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual((p.returncode, p.stderr.decode()), (0, ""))

    def test_names_the_version_the_program_shows(self):
        if not BIN:
            self.skipTest("RAZEDIR_BIN is not set")
        help_text = subprocess.run([BIN, "/h"], stdout=subprocess.PIPE, env=clean_env(),
                                   stdin=subprocess.DEVNULL).stdout.decode()
        version = re.search(r"ver\. (\S+)", help_text).group(1)
        with open(MANUAL) as f:
            title = f.readline()
        self.assertIn('"razedir %s"' % version, title)


class InstalledProgramTest(TreeTest):
    """Installs from the build directory into self.tmp and runs the result."""

    def setUp(self):
        super().setUp()
        self.cmake = cache_entry("CMAKE_COMMAND")
        if not self.cmake or not os.path.exists(os.path.join(BUILD, "cmake_install.cmake")):
            self.skipTest("RAZEDIR_BIN is not in a CMake build directory")
        self.keep_manifest()

    def keep_manifest(self):
        path = os.path.join(BUILD, "install_manifest.txt")
        try:
            with open(path, "rb") as f:
                saved = f.read()
        except FileNotFoundError:
            saved = None

        def restore():
            if saved is None:
                if os.path.exists(path):
                    os.remove(path)
            else:
                with open(path, "wb") as f:
                    f.write(saved)
        self.addCleanup(restore)

    def tool(self, args, cwd=None, env=None):
        p = subprocess.run(args, cwd=cwd or self.tmp, env=env or clean_env(),
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE)
        self.assertEqual(p.returncode, 0, p.stderr.decode(errors="replace"))
        return p.stdout.decode(errors="replace")

    def assert_installed(self, prefix):
        """prefix holds the program and the manual page, and nothing else."""
        self.assertEqual(files_below(prefix), INSTALLED)
        self.assertTrue(os.access(os.path.join(prefix, "bin", "razedir"), os.X_OK))
        with open(os.path.join(prefix, "share", "man", "man1", "razedir.1"), "rb") as a, \
                open(MANUAL, "rb") as b:
            self.assertEqual(a.read(), b.read())

    def assert_removes_a_tree(self, program):
        work = self.path("work")
        build(work, {"Tree": {"f": "x", "Sub": {"g": ("ro", "y")}}, "keep": {}})
        p = subprocess.run([program, "/y", "Tree"], cwd=work, env=clean_env(),
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, start_new_session=True)
        self.assertEqual((p.returncode, p.stdout, p.stderr),
                         (0, b"Deleting TREE...\nDeleting TREE\\SUB...\n", b""))
        self.assertEqual(os.listdir(work), ["keep"])

    def test_cmake_install_honours_destdir(self):
        # The prefix lies inside the test's directory too, so that an
        # install that ignored DESTDIR would still stay there.
        stage, prefix = self.path("stage"), self.path("prefix")
        self.tool([self.cmake, "--install", BUILD, "--prefix", prefix],
                  env=clean_env(DESTDIR=stage))
        self.assertFalse(os.path.exists(prefix))
        staged = stage + prefix
        self.assert_installed(staged)
        self.assert_removes_a_tree(os.path.join(staged, "bin", "razedir"))

    def test_debian_package(self):
        cpack = cache_entry("CMAKE_CPACK_COMMAND")
        config = os.path.join(BUILD, "CPackConfig.cmake")
        if shutil.which("dpkg-deb") is None:
            self.skipTest("dpkg-deb is not installed")
        if not cpack or not os.path.exists(config):
            self.skipTest("the build directory has no CPack configuration")
        out = self.path("package")
        self.tool([cpack, "-G", "DEB", "--config", config, "-B", out])
        debs = [n for n in os.listdir(out) if n.endswith(".deb")]
        self.assertEqual(len(debs), 1, debs)
        deb = os.path.join(out, debs[0])

        fields = self.tool(["dpkg-deb", "-f", deb, "Package", "Section", "Maintainer",
                            "Depends", "Description"])
        self.assertRegex(fields, r"(?m)^Package: razedir$")
        self.assertRegex(fields, r"(?m)^Section: utils$")
        self.assertRegex(fields, r"(?m)^Maintainer: \S.*<\S+@\S+>$")
        self.assertRegex(fields, r"(?m)^Depends: .*\blibc6\b")
        self.assertRegex(fields, r"(?m)^Description: \S")
        self.assertNotIn(";", fields, "a CMake list leaked into the control file")

        root = self.path("unpacked")
        self.tool(["dpkg-deb", "-x", deb, root])
        self.assert_installed(os.path.join(root, "usr"))
        self.assert_removes_a_tree(os.path.join(root, "usr", "bin", "razedir"))


if __name__ == "__main__":
    unittest.main()
