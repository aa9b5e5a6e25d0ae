"""The manual page, the bash completion's installation, `cmake --install`
and the Debian package.

The build directory is the one that holds RAZEDIR_BIN.  Installing writes
install_manifest.txt there; each test puts it back as it was.
"""
import collections
import email.utils
import gzip
import io
import json
import os
import re
import shutil
import stat
import subprocess
import tarfile
import unittest

from harness import BIN, TreeTest, build, clean_env, complete, reachable_tempdir, remove_tree

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MANUAL = os.path.join(SOURCE, "docs", "razedir.1")
BUILD = os.path.dirname(os.path.abspath(BIN)) if BIN else ""
DOC = "share/doc/razedir/"
# What is installed below the prefix, each with the source file it holds
# (compressed where the name ends in .gz); the copyright file is made.
INSTALLED = {
    "bin/razedir": None,
    "share/man/man1/razedir.1.gz": "docs/razedir.1",
    "share/bash-completion/completions/razedir": "completions/razedir.bash",
    DOC + "README.md.gz": "README.md",
    DOC + "changelog.gz": "docs/changelog",
    DOC + "copyright": None,
}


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


def read(path):
    with open(path, "rb") as f:
        return f.read()


def shown_version():
    """The version on the program's help screen."""
    help_text = complete([BIN, "/h"], stdout=subprocess.PIPE, env=clean_env(),
                         stdin=subprocess.DEVNULL).stdout.decode()
    return re.search(r"ver\. (\S+)", help_text).group(1)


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
        version = shown_version()
        with open(MANUAL) as f:
            title = f.readline()
        self.assertIn('"razedir %s"' % version, title)
        with open(os.path.join(SOURCE, "docs", "changelog")) as f:
            self.assertTrue(f.readline().startswith("razedir (%s) " % version))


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
        """prefix holds the program, the manual page, the completion and
        the documentation, and nothing else."""
        self.assertEqual(files_below(prefix), set(INSTALLED))
        self.assertTrue(os.access(os.path.join(prefix, "bin", "razedir"), os.X_OK))
        for name, source in INSTALLED.items():
            if source is None:
                continue
            with self.subTest(name=name):
                data = read(os.path.join(prefix, name))
                if name.endswith(".gz"):
                    # gzip -9n: the best compression, no name and no time.
                    flags, mtime, extra = data[3], data[4:8], data[8]
                    self.assertEqual((flags & 0x08, mtime, extra), (0, b"\0\0\0\0", 2))
                    data = gzip.decompress(data)
                self.assertEqual(data, read(os.path.join(SOURCE, source)))
        self.assert_copyright(os.path.join(prefix, DOC + "copyright"))

    def assert_copyright(self, path):
        """The machine-readable copyright file carries LICENSE's holder
        and its terms, word for word."""
        with open(path) as f:
            fields = f.read()
        with open(os.path.join(SOURCE, "LICENSE")) as f:
            licence = f.read()
        self.assertRegex(fields, r"^Format: https://www\.debian\.org/doc/packaging-manuals/"
                                 r"copyright-format/1\.0/\n")
        holder = re.search(r"Copyright \(c\) (.*)", licence).group(1)
        self.assertIn("\nFiles: *\nCopyright: %s\nLicense: Expat\n" % holder, fields)
        body = fields.split("License: Expat\n", 1)[1]
        text = "\n".join("" if line == " ." else line[1:] for line in body.splitlines())
        self.assertEqual(text, licence[licence.index("Permission"):].rstrip("\n"))

    def assert_removes_a_tree(self, program):
        work = self.path("work")
        build(work, {"Tree": {"f": "x", "Sub": {"g": ("ro", "y")}}, "keep": {}})
        p = complete([program, "/y", "Tree"], cwd=work, env=clean_env(),
                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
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

    def test_a_build_holding_the_run_time_is_not_packaged(self):
        # The package's control and copyright files name no embedded code.
        if cache_entry("RAZEDIR_STATIC_RUNTIME") != "ON":
            self.skipTest("this build uses the shared C++ run-time")
        out = self.path("package")
        with self.assertRaisesRegex(AssertionError,
                                    r"(?s)RAZEDIR_STATIC_RUNTIME=ON.*cmake\s+--preset\s+package"):
            pack(BUILD, out)
        self.assertFalse(os.path.isdir(out) and
                         [n for n in os.listdir(out) if n.endswith("deb")])


# What the machines that build the package may differ in without the
# package showing it: the umask (002 leaves what it makes writable by the
# group), the time zone and the locale, in whose language the tools then
# write what the build reads of them.  Every build and package here is
# made on HOST unless a test names the other host (other_host), which
# differs in each.
Host = collections.namedtuple("Host", "umask env")
HOST = Host(0o022, {"TZ": "UTC0", "LC_ALL": "C", "LANG": "C"})
# Made where the machine has no locale of another language: the tools
# that the packaging reads (readelf, dpkg) speak French.
MADE_LOCALE = ("fr_FR", "UTF-8")


def other_host(tmp):
    """The other host and, where its locale could not be of another
    language than English, why (else None).  Its locale is the first of
    another language, in UTF-8, that the machine has, else MADE_LOCALE,
    made with localedef in tmp, else C.UTF-8."""
    def host(name, **extra):
        return Host(0o002, dict(TZ="NPT-5:45", LC_ALL=name, LANG=name, **extra))
    listed = subprocess.run(["locale", "-a"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            env=clean_env(**HOST.env)).stdout.decode(errors="replace").split()
    for name in sorted(listed):
        if re.match(r"(?!en_)[a-z]{2,3}(_[A-Z]{2})?\.(?i:utf-?8)$", name) and usable(host(name)):
            return host(name), None
    made = os.path.join(tmp, "locales")
    os.makedirs(made, exist_ok=True)
    name = "%s.%s" % MADE_LOCALE
    p = subprocess.run(["localedef", "-i", MADE_LOCALE[0], "-f", MADE_LOCALE[1],
                        os.path.join(made, name)], stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       env=clean_env(**HOST.env))
    if usable(host(name, LOCPATH=made)):
        return host(name, LOCPATH=made), None
    return host("C.UTF-8"), (
        "the machine has no locale of another language than English, and localedef could not "
        "make %s (the package locales holds its sources): %s" % (
            name, p.stdout.decode(errors="replace").strip()))


def usable(host):
    """Whether the C library takes host's locale."""
    p = subprocess.run(["locale", "charmap"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, env=clean_env(**host.env))
    return p.stdout.strip() == b"UTF-8" and not p.stderr


def pack(build_dir, out, host=HOST):
    """The .deb that cpack makes of build_dir in out."""
    cpack = cache_entry("CMAKE_CPACK_COMMAND")
    config = os.path.join(build_dir, "CPackConfig.cmake")
    if shutil.which("dpkg-deb") is None:
        raise unittest.SkipTest("dpkg-deb is not installed (package dpkg)")
    if not cpack or not os.path.exists(config):
        raise unittest.SkipTest("the build directory has no CPack configuration")
    run_tool([cpack, "-G", "DEB", "--config", config, "-B", out], build_dir, host)
    debs = [n for n in os.listdir(out) if n.endswith(".deb")]
    if len(debs) != 1:
        raise AssertionError("cpack made %s" % debs)
    return os.path.join(out, debs[0])


def run_tool(args, cwd, host=HOST):
    """Runs a tool on host; the packages it makes are dated as by default,
    from the source, whatever SOURCE_DATE_EPOCH the suite was given."""
    env = clean_env(**host.env)
    env.pop("SOURCE_DATE_EPOCH", None)
    p = subprocess.run(args, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       preexec_fn=lambda: os.umask(host.umask))
    if p.returncode != 0:
        raise AssertionError("%s failed:\n%s" % (" ".join(args), p.stdout.decode(errors="replace")))
    return p.stdout.decode(errors="replace")


def preset_cache(name):
    """The cache variables of a configure preset, its parents' included."""
    with open(os.path.join(SOURCE, "CMakePresets.json")) as f:
        presets = {p["name"]: p for p in json.load(f)["configurePresets"]}
    values = {}
    while name:
        preset = presets[name]
        values = dict(preset.get("cacheVariables", {}), **values)
        name = preset.get("inherits")
    return values


# One entry of a package: a member of its ar archive (archive "ar"), or an
# entry of the tar archive that member holds (archive the member's name).
# The mode is the permissions in octal; owner and group are the numbers an
# ar member has and "name:number" for a tar entry.
Entry = collections.namedtuple("Entry", "archive name kind mode owner group mtime")


def package_entries(path):
    """Everything the package at path holds, in its order: each member of
    its ar archive, followed by the entries of its tar archive."""
    entries = []
    for member, data in ar_members(path):
        entries.append(member)
        if ".tar" in member.name:
            with tarfile.open(fileobj=io.BytesIO(data)) as archive:
                entries += [Entry(member.name, t.name, tar_kind(t), "%04o" % t.mode,
                                  "%s:%d" % (t.uname, t.uid), "%s:%d" % (t.gname, t.gid),
                                  t.mtime) for t in archive.getmembers()]
    return entries


def ar_members(path):
    """The members of the ar archive at path, in their order, each as
    (Entry, data)."""
    data = read(path)
    if not data.startswith(b"!<arch>\n"):
        raise AssertionError("%s is not an ar archive" % path)
    members, at = [], 8
    while at < len(data):
        header = data[at:at + 60].decode("ascii")
        mode, size = int(header[40:48], 8), int(header[48:58])
        kind = "file" if stat.S_ISREG(mode) else "other"
        members.append((Entry("ar", header[:16].rstrip(), kind, "%04o" % stat.S_IMODE(mode),
                              header[28:34].rstrip(), header[34:40].rstrip(),
                              int(header[16:28])),
                        data[at + 60:at + 60 + size]))
        at += 60 + size + size % 2  # each member starts on an even offset
    return members


# The programs of the package: its only files that anyone may run.
PROGRAMS = {"./usr/bin/razedir"}


def debian_mode(entry):
    """The mode, owner and group Debian's policy wants for an entry: root's
    and 0755 for a directory and a program, 0777 for a symbolic link
    (whose mode nothing reads), 0644 for every other file, and nothing
    else in a package."""
    if entry.archive == "ar":
        return "0644", "0", "0"
    modes = {"directory": "0755", "link": "0777",
             "file": "0755" if entry.name in PROGRAMS else "0644"}
    return modes.get(entry.kind), "root:0", "root:0"


def tar_kind(member):
    if member.isdir():
        return "directory"
    if member.issym():
        return "link"
    return "file" if member.isfile() else "other"


def debian_fields(deb, *names):
    return run_tool(["dpkg-deb", "-f", deb] + list(names), os.path.dirname(deb))


class ReleasePackageTest(unittest.TestCase):
    """The package of the program as the package preset builds it, made once
    from the source in a scratch directory, as a packager makes it."""

    maxDiff = None  # where two packages differ, every entry that does

    @classmethod
    def setUpClass(cls):
        cls.cmake = cache_entry("CMAKE_COMMAND")
        if not cls.cmake:
            raise unittest.SkipTest("RAZEDIR_BIN is not in a CMake build directory")
        if shutil.which("dpkg-deb") is None:
            raise unittest.SkipTest("dpkg-deb is not installed (package dpkg)")
        cls.tmp = reachable_tempdir()
        cls.build_dir = os.path.join(cls.tmp, "build")
        try:
            cls.other_host, cls.no_other_language = other_host(cls.tmp)
            cls.rebuild()
        except BaseException:
            remove_tree(cls.tmp)
            raise

    @classmethod
    def tearDownClass(cls):
        remove_tree(cls.tmp)

    @classmethod
    def rebuild(cls, *options, source=SOURCE, build_dir=None, host=HOST):
        """Configures a scratch build of source on host with the package
        preset's settings and options on top of those it has, and builds
        it."""
        settings = ["-D%s=%s" % item for item in sorted(preset_cache("package").items())]
        build_dir = build_dir or cls.build_dir
        run_tool([cls.cmake, "-S", source, "-B", build_dir,
                  "-DCMAKE_CXX_COMPILER=%s" % cache_entry("CMAKE_CXX_COMPILER")]
                 + settings + list(options), cls.tmp, host)
        run_tool([cls.cmake, "--build", build_dir, "-j", "8"], cls.tmp, host)

    def out(self, name):
        path = os.path.join(self.tmp, name)
        self.addCleanup(remove_tree, path)
        return path

    def test_debian_package(self):
        out = self.out("package")
        deb = pack(self.build_dir, out)
        fields = debian_fields(deb)
        self.assertRegex(fields, r"(?m)^Package: razedir$")
        self.assertRegex(fields, r"(?m)^Version: %s$" % re.escape(shown_version()))
        self.assertRegex(fields, r"(?m)^Section: utils$")
        # The project itself, with an address that is plainly no one's.
        self.assertRegex(fields, r"(?m)^Maintainer: RAZEDIR authors <\S+@placeholder\.invalid>$")
        self.assertRegex(fields, r"(?m)^Depends: (.*, )?libc6 \(>= \d+(\.\d+)+\)(,|$)")
        self.assertRegex(fields, r"(?m)^Depends: (.*, )?libstdc\+\+6 \(>= \d+(\.\d+)*\)(,|$)")
        self.assertRegex(fields, r"(?m)^Description: \S")
        self.assertNotRegex(fields, r"(?m)^Homepage:")
        self.assertNotIn(";", fields, "a CMake list leaked into the control file")

        root = os.path.join(out, "unpacked")
        run_tool(["dpkg-deb", "-x", deb, root], out)
        program = os.path.join(root, "usr", "bin", "razedir")
        sections = run_tool(["readelf", "-S", "-W", program], out)
        self.assertNotRegex(sections, r"\.(comment|debug_\w+|symtab) ")
        with open(os.path.join(root, "usr", "share", "doc", "razedir", "copyright")) as f:
            self.assertNotRegex(f.read(), r"(?m)^Source:")
        signoff = gzip.decompress(read(os.path.join(root, "usr", "share", "doc", "razedir",
                                                    "changelog.gz"))).decode()
        maintainer = re.search(r"(?m)^Maintainer: (.*)$", fields).group(1)
        self.assertIn("\n -- %s  " % maintainer, signoff)

        # The debug symbols, found by the program's build ID.
        ddeb = os.path.join(out, "razedir-dbgsym_%s_%s.ddeb" % (
            shown_version(), run_tool(["dpkg", "--print-architecture"], out).strip()))
        build_id = re.search(r"Build ID: (\w+)", run_tool(["readelf", "-n", program], out)).group(1)
        self.assertRegex(debian_fields(ddeb), r"(?m)^Build-Ids: %s$" % build_id)
        self.assertRegex(debian_fields(ddeb), r"(?m)^Depends: razedir \(= %s\)$"
                         % re.escape(shown_version()))
        symbols = os.path.join(out, "symbols")
        run_tool(["dpkg-deb", "-x", ddeb, symbols], out)
        debug = os.path.join(symbols, "usr", "lib", "debug", ".build-id", build_id[:2],
                             build_id[2:] + ".debug")
        self.assertRegex(run_tool(["readelf", "-S", "-W", debug], out), r"\.debug_info ")

    def test_maintainer_homepage_and_source_are_the_packagers(self):
        options = ["-DRAZEDIR_MAINTAINER=Jane Packager <jane@packagers.invalid>",
                   "-DRAZEDIR_HOMEPAGE=https://razedir.invalid/",
                   "-DRAZEDIR_SOURCE_URL=https://razedir.invalid/source"]
        self.addCleanup(self.rebuild, *["-U" + o[2:o.index("=")] for o in options])
        self.rebuild(*options)
        out = self.out("package")
        deb = pack(self.build_dir, out)
        self.assertEqual(debian_fields(deb, "Maintainer", "Homepage"),
                         "Maintainer: Jane Packager <jane@packagers.invalid>\n"
                         "Homepage: https://razedir.invalid/\n")
        root = os.path.join(out, "unpacked")
        run_tool(["dpkg-deb", "-x", deb, root], out)
        doc = os.path.join(root, "usr", "share", "doc", "razedir")
        with open(os.path.join(doc, "copyright")) as f:
            self.assertIn("\nUpstream-Name: razedir\nSource: https://razedir.invalid/source\n\n",
                          f.read())
        self.assertIn(b"\n -- Jane Packager <jane@packagers.invalid>  ",
                      gzip.decompress(read(os.path.join(doc, "changelog.gz"))))

    def test_lintian_reports_no_tag_at_all(self):
        if shutil.which("lintian") is None:
            self.skipTest("lintian is not installed")
        # Packed on the other host, whose umask would leave the group
        # writing the package's directories.
        out = self.out("package")
        pack(self.build_dir, out, self.other_host)
        packages = sorted(os.path.join(out, n) for n in os.listdir(out) if n.endswith("deb"))
        self.assertEqual(len(packages), 2, packages)
        p = subprocess.run(["lintian", "-i", "-I", "-E", "--pedantic", "--fail-on", "none"]
                           + packages, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, env=clean_env())
        tags = p.stdout.decode(errors="replace")
        self.assertEqual(p.returncode, 0, tags + p.stderr.decode(errors="replace"))
        self.assertNotRegex(tags, r"(?m)^[A-Z]: ", tags)

    def test_two_clones_give_the_same_bytes(self):
        # A second copy of the source at another path, with the same last
        # commit and files dated an hour later, built without
        # SOURCE_DATE_EPOCH in another build directory on the other host,
        # with another umask, time zone and locale: the packages match
        # byte for byte.
        if shutil.which("git") is None or not os.path.exists(os.path.join(SOURCE, ".git")):
            self.skipTest("the source is not a git checkout")
        if self.no_other_language:
            with self.subTest("a locale of another language"):
                self.skipTest(self.no_other_language)
        clone = self.out("clone")
        run_tool(["git", "clone", "--quiet", "--no-local", "--no-checkout", SOURCE, clone],
                 self.tmp, self.other_host)
        head = run_tool(["git", "-C", SOURCE, "rev-parse", "HEAD"], self.tmp).strip()
        run_tool(["git", "-C", clone, "checkout", "--quiet", "--detach", head], self.tmp,
                 self.other_host)
        files = run_tool(["git", "-C", SOURCE, "ls-files", "-co", "--exclude-standard", "-z"],
                         self.tmp).split("\0")
        for name in filter(None, files):
            target = os.path.join(clone, name)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copyfile(os.path.join(SOURCE, name), target)
            shutil.copymode(os.path.join(SOURCE, name), target)
            st = os.stat(target)
            os.utime(target, (st.st_atime + 3600, st.st_mtime + 3600))
        other_build = self.out("clone-build")
        self.rebuild(source=clone, build_dir=other_build, host=self.other_host)
        first, second = self.out("first"), self.out("second")
        pack(self.build_dir, first)
        pack(other_build, second, self.other_host)
        names = sorted(n for n in os.listdir(first) if n.endswith("deb"))
        self.assertEqual(sorted(n for n in os.listdir(second) if n.endswith("deb")), names)
        self.assertEqual(len(names), 2, names)
        for name in names:
            with self.subTest(name):
                # What they hold first, which shows where they differ.
                packages = os.path.join(first, name), os.path.join(second, name)
                self.assertEqual(*map(package_entries, packages))
                self.assertEqual(*map(read, packages))

        # Without git history, every entry is dated by the changelog.
        shutil.rmtree(os.path.join(clone, ".git"))
        deb = pack(other_build, self.out("third"))
        with open(os.path.join(SOURCE, "docs", "changelog")) as f:
            signed = re.search(r"(?m)^ -- .*>  (.*)$", f.read()).group(1)
        tar = subprocess.run(["dpkg-deb", "--fsys-tarfile", deb], stdout=subprocess.PIPE,
                             check=True).stdout
        with tarfile.open(fileobj=io.BytesIO(tar)) as archive:
            times = {member.mtime for member in archive.getmembers()}
        self.assertEqual(times, {int(email.utils.parsedate_to_datetime(signed).timestamp())})

    def test_every_entry_has_debians_mode_owner_and_time(self):
        # Packed on the other host, whose umask lets the group write what
        # it makes.  Every member of both packages is root's, has the mode
        # Debian's policy wants and the one time of the package, and each
        # archive holds its entries in the order of their names, each
        # directory's after it.
        out = self.out("package")
        pack(self.build_dir, out, self.other_host)
        packages = sorted(n for n in os.listdir(out) if n.endswith("deb"))
        self.assertEqual(len(packages), 2, packages)
        times = set()
        for package in packages:
            with self.subTest(package):
                entries = package_entries(os.path.join(out, package))
                times |= {e.mtime for e in entries}
                members = [e.name for e in entries if e.archive == "ar"]
                self.assertRegex(" ".join(members),
                                 r"^debian-binary control\.tar\.\w+ data\.tar\.\w+$")
                wrong = [e for e in entries if (e.mode, e.owner, e.group) != debian_mode(e)]
                self.assertEqual(wrong, [])
                for member in members[1:]:
                    names = [e.name for e in entries if e.archive == member]
                    self.assertEqual(names, sorted(names, key=lambda n: n.split("/")))
        self.assertEqual(len(times), 1, times)

    def test_depends_named_by_hand_cover_what_dpkg_shlibdeps_finds(self):
        # Without dpkg-shlibdeps the build names the packages itself.
        self.addCleanup(self.rebuild, "-UDPKG_SHLIBDEPS")
        self.rebuild("-DDPKG_SHLIBDEPS=OFF")
        deb = pack(self.build_dir, self.out("package"))
        depends = run_tool(["dpkg-deb", "-f", deb, "Depends"], self.tmp).strip()
        named = dict(re.match(r"(\S+)(?: \(>= (\S+)\))?$", d).groups()
                     for d in depends.split(", "))
        self.assertRegex(named.get("libc6") or "", r"^\d+(\.\d+)+$", depends)
        if shutil.which("dpkg-shlibdeps") is None:
            self.skipTest("dpkg-shlibdeps is not installed (package dpkg-dev) to compare with")
        program = os.path.join(self.build_dir, "razedir")
        os.makedirs(os.path.join(self.tmp, "debian"), exist_ok=True)
        open(os.path.join(self.tmp, "debian", "control"), "w").close()
        found = run_tool(["dpkg-shlibdeps", "-O", program], self.tmp)
        for dep in re.search(r"shlibs:Depends=(.*)", found).group(1).split(", "):
            package, version = re.match(r"(\S+)(?: \(>= (\S+)\))?$", dep).groups()
            with self.subTest(package=package):
                self.assertIn(package, named, depends)
                if version:
                    self.assertEqual(subprocess.call(
                        ["dpkg", "--compare-versions", named[package] or "0", "ge", version]), 0,
                        "%s against %s" % (depends, found))


class PlainBuildTest(unittest.TestCase):
    """The program as a configure with no preset and no option builds it,
    as a distribution's build tools do."""

    def test_is_on_the_shared_cpp_run_time(self):
        cmake = cache_entry("CMAKE_COMMAND")
        if not cmake:
            self.skipTest("RAZEDIR_BIN is not in a CMake build directory")
        tmp = reachable_tempdir()
        self.addCleanup(remove_tree, tmp)
        build_dir = os.path.join(tmp, "build")
        # The suite's compiler, as the environment names one to CMake.
        host = Host(HOST.umask, dict(HOST.env, CXX=cache_entry("CMAKE_CXX_COMPILER")))
        run_tool([cmake, "-S", SOURCE, "-B", build_dir], tmp, host)
        run_tool([cmake, "--build", build_dir, "--target", "razedir", "-j", "6"], tmp, host)
        dynamic = run_tool(["readelf", "-d", os.path.join(build_dir, "razedir")], tmp)
        needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.*)\]", dynamic)
        self.assertIn("libstdc++.so.6", needed)


if __name__ == "__main__":
    unittest.main()
