// The host services on real directories: searches that survive the
// removal of what they return, nesting, the codes of a first search,
// wildcards, attributes and the refusal of paths outside every open
// search.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "platform.h"
#include "search_contract.h"

namespace {

using namespace host_test;

// Removes each entry between the call that returned it and the next one, so the search has to keep
// its place in a directory that shrinks under it. No entry may be missed or returned twice.
TEST_F(HostTest, DeletingEachEntryAsItIsReturnedStillReachesEveryEntry)
{
    struct Case {
        const char *what;
        int entries;
        ULONG filter;
        APIRET (*remove)(const char *);
    } cases[] = {
        // Over half a megabyte of entries: several reads, whichever buffer
        // the search reads them into.
        {"files", 10000, FILES, DosDelete},
        {"directories", 1500, DIRECTORIES, DosDeleteDir},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string dir = c.what;
        make_dir(dir);
        Names made;
        for (int i = 0; i < c.entries; i++) {
            // The five-digit padding makes the set's order the numeric order, so made.rbegin() is
            // the name just inserted: entry 00010 sorts after 00009, where 10 would sort before 9.
            made.insert(numbered("entry-with-a-longish-name-", i));
            if (c.filter == FILES)
                make_file(dir + "/" + *made.rbegin());
            else
                make_dir(dir + "/" + *made.rbegin());
        }

        FILEFINDBUF3 buf;
        HDIR h;
        Names seen;
        APIRET rc = first(dos(dir) + "\\*", c.filter, &buf, &h);
        while (rc == NO_ERROR) {
            // A directory search also returns "." and "..", which must not be handed to the remove
            // call.
            if (!dot(buf.achName)) {
                // insert gives false in second when the name is already there, which catches an
                // entry returned twice.
                EXPECT_TRUE(seen.insert(buf.achName).second) << buf.achName;
                EXPECT_EQ(c.remove((dos(dir) + "\\" + buf.achName).c_str()), NO_ERROR);
            }
            rc = next(h, &buf);
        }
        EXPECT_EQ(rc, ERR_NO_FILES);
        // A search that has reached its end keeps answering ERR_NO_FILES until it is closed.
        EXPECT_EQ(next(h, &buf), ERR_NO_FILES);
        close_search(h);
        EXPECT_EQ(seen, made);
        // rmdir fails on a directory that still holds something, so the host confirms the result
        // without relying on the search.
        EXPECT_EQ(rmdir(host(dir).c_str()), 0) << "entries were left behind";
    }
}

// While the outer search stands at a subdirectory, an inner search opens over it, empties it and
// closes, and then the subdirectory itself goes. The outer search must still reach all 300.
TEST_F(HostTest, NestedSearchesKeepTheirOwnPositions)
{
    make_dir("top");
    Names made;
    for (int i = 0; i < 300; i++) {
        std::string sub = numbered("sub", i);
        made.insert(sub);
        make_dir("top/" + sub);
        for (int k = 0; k < 3; k++)
            make_file("top/" + sub + "/" + numbered("f", k));
    }

    FILEFINDBUF3 outer, inner;
    HDIR ho, hi;
    Names seen;
    APIRET rc = first(dos("top") + "\\*", DIRECTORIES, &outer, &ho);
    for (; rc == NO_ERROR; rc = next(ho, &outer)) {
        // continue still runs the loop's next call, so skipping a dot entry moves the outer search
        // on.
        if (dot(outer.achName))
            continue;
        std::string sub = dos("top") + "\\" + outer.achName;
        seen.insert(outer.achName);
        Names files;
        // The inner search has its own code, rci. Sharing rc would let the inner ERR_NO_FILES end
        // the outer loop after one subdirectory.
        APIRET rci = first(sub + "\\*", FILES, &inner, &hi);
        for (; rci == NO_ERROR; rci = next(hi, &inner)) {
            files.insert(inner.achName);
            EXPECT_EQ(DosDelete((sub + "\\" + inner.achName).c_str()), NO_ERROR);
        }
        EXPECT_EQ(rci, ERR_NO_FILES);
        close_search(hi);
        EXPECT_EQ(files, (Names{"f00000", "f00001", "f00002"})) << sub;
        // This path is accepted because the outer search over top is still open; the inner one has
        // just been closed.
        EXPECT_EQ(DosDeleteDir(sub.c_str()), NO_ERROR) << sub;
    }
    EXPECT_EQ(rc, ERR_NO_FILES);
    EXPECT_EQ(seen, made);
}

// A directory of files is not read for subdirectories; the answer must
// still follow the directory as it is now.
TEST_F(HostTest, DirectorySearchesSeeExactlyTheSubdirectoriesThereAre)
{
    make_dir("d");
    for (int i = 0; i < 50; i++)
        make_file("d/" + numbered("f", i));
    const std::string all = dos("d") + "\\*";
    Names names;
    EXPECT_EQ(list(all, DIRECTORIES, &names), NO_ERROR);
    EXPECT_EQ(names, (Names{".", ".."}));
    // list adds to the set it is given and does not empty it, so names is cleared before each
    // reuse.
    names.clear();
    // Neither dot entry begins with s, so nothing matches and the first search itself gives the
    // code.
    EXPECT_EQ(list(dos("d") + "\\s*", DIRECTORIES, &names), ERR_NO_FILES);
    names.clear();
    // The ? has to stand for one character here: ".." matches and "." does not.
    EXPECT_EQ(list(dos("d") + "\\.?", DIRECTORIES, &names), NO_ERROR);
    EXPECT_EQ(names, (Names{".."}));

    // Made and later removed by plain host calls, not by the program's services, so the search can
    // learn of the change only from the directory.
    make_dir("d/sub");
    names.clear();
    EXPECT_EQ(list(all, DIRECTORIES, &names), NO_ERROR);
    EXPECT_EQ(names, (Names{".", "..", "sub"}));

    ASSERT_EQ(rmdir(host("d/sub").c_str()), 0);
    names.clear();
    EXPECT_EQ(list(all, DIRECTORIES, &names), NO_ERROR);
    EXPECT_EQ(names, (Names{".", ".."}));
    names.clear();
    EXPECT_EQ(list(all, FILES, &names), NO_ERROR);
    EXPECT_EQ(names.size(), 50u);
}

TEST_F(HostTest, ASearchSeesWhatChangedSinceTheLastSearchOfItsDirectory)
{
    make_dir("d");
    make_file("d/old");
    make_file("d/gone");
    FILEFINDBUF3 parent;
    HDIR hp;
    // Stays open to the end of the test. The searches over d and the DosDeleteDir of d are reached
    // through it, and TearDown closes it.
    ASSERT_EQ(first(dos("*"), DIRECTORIES, &parent, &hp), NO_ERROR);
    const std::string all = dos("d") + "\\*";
    Names names;
    EXPECT_EQ(list(all, FILES, &names), NO_ERROR);
    EXPECT_EQ(names, (Names{"old", "gone"}));

    // Read to its end, then changed: the next search reads it again.
    ASSERT_EQ(unlink(host("d/gone").c_str()), 0);
    make_file("d/new");
    names.clear();
    EXPECT_EQ(list(all, FILES, &names), NO_ERROR);
    EXPECT_EQ(names, (Names{"old", "new"}));

    // Removed and made anew under the same name: the new one is read.
    names.clear();
    // Searches the old d once more just before it is replaced, so an answer kept from it would
    // show up in the last check.
    EXPECT_EQ(list(all, DIRECTORIES, &names), NO_ERROR);
    ASSERT_EQ(unlink(host("d/old").c_str()), 0);
    ASSERT_EQ(unlink(host("d/new").c_str()), 0);
    // The directory goes through the program's own call, after host calls have emptied it.
    EXPECT_EQ(DosDeleteDir(dos("d").c_str()), NO_ERROR);
    make_dir("d");
    make_file("d/other");
    names.clear();
    EXPECT_EQ(list(all, FILES, &names), NO_ERROR);
    EXPECT_EQ(names, (Names{"other"}));
}

TEST_F(HostTest, InterleavedSearchesOverTwoDirectoriesDoNotDisturbEachOther)
{
    const std::string dirs[2] = {"p", "q"};
    Names made[2], seen[2];
    for (int d = 0; d < 2; d++) {
        make_dir(dirs[d]);
        // p gets 700 files and q 1000, so p's search ends first and q's has to go on alone for the
        // last 300.
        for (int i = 0; i < 700 + d * 300; i++) {
            made[d].insert(numbered(dirs[d].c_str(), i));
            make_file(dirs[d] + "/" + *made[d].rbegin());
        }
    }
    // Both directories are reached through the search over their parent.
    FILEFINDBUF3 parent, buf[2];
    HDIR hp, h[2];
    ASSERT_EQ(first(dos("*"), DIRECTORIES, &parent, &hp), NO_ERROR);
    APIRET rc[2];
    for (int d = 0; d < 2; d++)
        rc[d] = first(dos(dirs[d]) + "\\*", FILES, &buf[d], &h[d]);
    // Takes one entry from each search in turn. A search that has ended is left out, so its final
    // code stays in rc for the check below.
    while (rc[0] == NO_ERROR || rc[1] == NO_ERROR)
        for (int d = 0; d < 2; d++)
            if (rc[d] == NO_ERROR) {
                // The name is stored before next, which fills the same buffer again.
                seen[d].insert(buf[d].achName);
                rc[d] = next(h[d], &buf[d]);
            }
    for (int d = 0; d < 2; d++) {
        EXPECT_EQ(rc[d], ERR_NO_FILES);
        EXPECT_EQ(seen[d], made[d]) << dirs[d];
    }
}

// Builds the contract's tree on disk and runs each of its cases against it, comparing both the
// code of the search and the names.
TEST_F(HostTest, AnswersTheSearchContract)
{
    for (const contract::Entry &e : contract::tree) {
        std::string path = e.path;
        // Makes the missing parents from the top down: for a/b/c, first a, then a/b. The exists
        // test is needed because make_dir fails on a directory that is already there.
        for (std::size_t at = path.find('/'); at != std::string::npos; at = path.find('/', at + 1))
            if (!exists(path.substr(0, at)))
                make_dir(path.substr(0, at));
        // An entry that is itself a directory has no such test, so the tree must list it before
        // anything below it.
        if (e.directory)
            make_dir(path);
        else
            make_file(path, e.read_only ? 0444 : 0644);
    }
    // The contract's patterns are taken relative to the working directory. TearDown changes back
    // before it removes root.
    ASSERT_EQ(chdir(root.c_str()), 0);
    for (const contract::Case &c : contract::cases) {
        SCOPED_TRACE(std::string(c.pattern) + " " + std::to_string(c.filter));
        Names got;
        // list turns the normal end of a search into NO_ERROR, so a failure code here comes from
        // the start of the search or from a later step that broke off.
        EXPECT_EQ(list(c.pattern, c.filter, &got), c.first);
        EXPECT_EQ(got, c.names);
    }
}

TEST_F(HostTest, FirstSearchCodesOfLinksAndAbsolutePaths)
{
    make_dir("d");
    make_dir("d/e");
    // The link points to itself, so the host cannot resolve it to a directory.
    ASSERT_EQ(symlink("loop", host("loop").c_str()), 0);
    ASSERT_EQ(chdir(root.c_str()), 0);
    struct Case {
        std::string pattern;
        APIRET code;
    } cases[] = {
        // What the search contract cannot hold: a symbolic link, and the
        // host's own absolute paths.
        {"loop\\*", ERR_NO_FILES}, {"loop", ERR_NO_FILES},         {"C:" + root + "/d", NO_ERROR},
        {dos("d\\*e"), NO_ERROR},  {"c:" + dos("d\\e"), NO_ERROR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("pattern \"" + c.pattern + "\"");
        Names got;
        EXPECT_EQ(list(c.pattern, DIRECTORIES, &got), c.code);
        if (c.code == NO_ERROR) {
            // Each successful pattern picks out one directory: d by its path, or e by name or
            // through *e.
            EXPECT_EQ(got.size(), 1u);
        }
    }
}

// The code of a first search over a directory that its caller may not
// read, from a child that holds the test's directory as its working
// directory and drops root where it has it.
TEST_F(HostTest, UnreadableDirectoryGivesAccessDenied)
{
    // locked is the case under test. open is the control: it shows that the child can search a
    // readable directory after dropping root.
    make_dir("locked", 0);
    make_dir("open", 0755);
    // mkdtemp makes root with mode 0700. The child needs execute permission on it to reach locked
    // and open once it runs under another user id.
    ASSERT_EQ(chmod(root.c_str(), 0711), 0);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child makes no test assertions. It sends its two codes through the pipe, and the parent
    // judges them.
    if (pid == 0) {
        close(fds[0]);
        bool ok = chdir(root.c_str()) == 0;
        // The user id goes last, because after giving up root the process could no longer change
        // its groups or group id.
        if (ok && geteuid() == 0)
            ok = setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0;
        // Neither expected code is ERR_GEN_FAILURE, so a child whose setup failed cannot pass for
        // a good one.
        APIRET rc[2] = {ERR_GEN_FAILURE, ERR_GEN_FAILURE};
        const char *patterns[2] = {"locked\\*", "open\\*"};
        for (int i = 0; ok && i < 2; i++) {
            HDIR h = HDIR_CREATE;
            ULONG count = 1;
            FILEFINDBUF3 buf;
            rc[i] =
                DosFindFirst(patterns[i], &h, EVERYTHING, &buf, sizeof buf, &count, FIL_STANDARD);
            if (rc[i] == NO_ERROR)
                DosFindClose(h);
        }
        // _exit ends the child here. Returning would run TearDown in it and remove the directory
        // the parent is still using.
        _exit(write(fds[1], rc, sizeof rc) == sizeof rc ? 0 : 1);
    }
    // With the parent's write end closed, read returns at end of file if the child dies without
    // writing, instead of waiting for ever.
    close(fds[1]);
    APIRET rc[2] = {0, 0};
    ssize_t n = read(fds[0], rc, sizeof rc);
    close(fds[0]);
    int status;
    // The child is reaped before n is checked, so a short read does not leave it behind.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_EQ(n, static_cast<ssize_t>(sizeof rc));
    EXPECT_EQ(rc[0], ERR_ACCESS_DENIED);
    EXPECT_EQ(rc[1], NO_ERROR);
}

// The mode alone decides for a file with one name: no owner write bit means read-only. Files with
// a second name and symbolic links are left out of the search and left unchanged by _chmod.
TEST_F(HostTest, ReadOnlyFilesAndWhatMakingThemWritableChanges)
{
    make_dir("c");
    make_dir("elsewhere");
    // after is mode with 0600 added, so 0000 becomes 0600 and 0200 becomes 0600 too, though the
    // latter was not read-only.
    struct Case {
        const char *name;
        mode_t mode;
        bool read_only;
        mode_t after;
    } cases[] = {
        {"plain", 0444, true, 0644},     {"others", 0405, true, 0605},
        {"none", 0000, true, 0600},      {"exec", 0555, true, 0755},
        {"special", 02545, true, 02745}, {"writable", 0640, false, 0640},
        {"wonly", 0200, false, 0600},
    };
    for (const Case &c : cases)
        make_file(std::string("c/") + c.name, c.mode);
    // A second name for a file, and links, never count and never change.
    make_file("elsewhere/shared", 0444);
    ASSERT_EQ(link(host("elsewhere/shared").c_str(), host("c/shared").c_str()), 0);
    make_file("elsewhere/target", 0444);
    ASSERT_EQ(symlink(host("elsewhere/target").c_str(), host("c/link").c_str()), 0);
    ASSERT_EQ(symlink("../elsewhere", host("c/dirlink").c_str()), 0);
    // Comes after the files in elsewhere are made, and gives the directory a mode that a _chmod
    // through dirlink would alter.
    ASSERT_EQ(chmod(host("elsewhere").c_str(), 0555), 0);

    Names read_only, expected;
    for (const Case &c : cases)
        if (c.read_only)
            expected.insert(c.name);
    ASSERT_EQ(list(dos("c\\*"), READ_ONLY, &read_only), NO_ERROR);
    EXPECT_EQ(read_only, expected);

    FILEFINDBUF3 buf;
    HDIR h;
    // Open only so that the _chmod calls below are accepted; the entry it returns is not used.
    ASSERT_EQ(first(dos("c\\*"), FILES, &buf, &h), NO_ERROR);
    for (const Case &c : cases)
        _chmod((dos("c") + "\\" + c.name).c_str(), 0x180);
    // The return values are not looked at; what counts is that the three modes under elsewhere are
    // unchanged.
    for (const char *name : {"shared", "link", "dirlink"})
        _chmod((dos("c") + "\\" + name).c_str(), 0x180);
    close_search(h);

    for (const Case &c : cases)
        EXPECT_EQ(mode_of(std::string("c/") + c.name), c.after) << c.name;
    EXPECT_EQ(mode_of("elsewhere/shared"), 0444u);
    EXPECT_EQ(mode_of("elsewhere/target"), 0444u);
    EXPECT_EQ(mode_of("elsewhere"), 0555u);
    Names none;
    EXPECT_EQ(list(dos("c\\*"), READ_ONLY, &none), ERR_NO_FILES);
}

// A link to a directory is listed among the files, cannot be removed as a directory or searched
// through, and is deleted like a file without touching its target.
TEST_F(HostTest, SymbolicLinksAreNeverDirectories)
{
    make_dir("s");
    make_dir("target");
    make_file("target/keep");
    ASSERT_EQ(symlink("../target", host("s/dl").c_str()), 0);
    ASSERT_EQ(symlink("../target/keep", host("s/fl").c_str()), 0);

    Names dirs, files;
    EXPECT_EQ(list(dos("s\\*"), DIRECTORIES, &dirs), NO_ERROR);
    EXPECT_EQ(dirs, (Names{".", ".."}));
    EXPECT_EQ(list(dos("s\\*"), FILES, &files), NO_ERROR);
    EXPECT_EQ(files, (Names{"dl", "fl"}));

    FILEFINDBUF3 buf;
    HDIR h;
    // The deletions need an open search over s, and this one stays open until TearDown.
    ASSERT_EQ(first(dos("s\\*"), FILES, &buf, &h), NO_ERROR);
    EXPECT_NE(DosDeleteDir((dos("s") + "\\dl").c_str()), NO_ERROR);
    HDIR through;
    // Gives ERR_NO_FILES although target holds keep, so the link was not followed.
    EXPECT_EQ(first(dos("s\\dl\\*"), FILES, &buf, &through), ERR_NO_FILES);
    EXPECT_EQ(DosDelete((dos("s") + "\\dl").c_str()), NO_ERROR);
    EXPECT_EQ(DosForceDelete((dos("s") + "\\fl").c_str()), NO_ERROR);
    EXPECT_FALSE(exists("s/dl"));
    EXPECT_FALSE(exists("s/fl"));
    EXPECT_TRUE(exists("target/keep"));
}

// Each path operation with a path, and the code it gives when it refuses
// the path: _chmod says only -1.
struct PathOp {
    const char *what;
    // One signature for all the operations lets the test run each of them over the same list of
    // paths.
    APIRET (*call)(const char *);
    APIRET refused;
};

// Fits DosQueryPathInfo to PathOp; only the code is kept.
APIRET query(const char *path)
{
    FILESTATUS3 info;
    return DosQueryPathInfo(path, FIL_STANDARD, &info, sizeof info);
}

APIRET make_writable(const char *path)
{
    // 0x180 is 0600 in octal, read and write for the owner. Any failure becomes ERR_GEN_FAILURE,
    // which is the code the table lists for _chmod.
    return _chmod(path, 0x180) == 0 ? NO_ERROR : ERR_GEN_FAILURE;
}

const PathOp path_ops[] = {
    {"DosDelete", DosDelete, ERR_PATH_NOT_FOUND},
    {"DosForceDelete", DosForceDelete, ERR_PATH_NOT_FOUND},
    {"DosDeleteDir", DosDeleteDir, ERR_PATH_NOT_FOUND},
    {"DosQueryPathInfo", query, ERR_PATH_NOT_FOUND},
    {"_chmod", make_writable, ERR_GEN_FAILURE},
};

// A path is accepted only when it is the directory of an open search exactly as written, one
// backslash and an entry's name. The test tries near misses with each operation, then checks that
// nothing changed.
TEST_F(HostTest, PathsOutsideEveryOpenSearchAreRefused)
{
    make_dir("r");
    make_dir("r/sub");
    make_file("r/sub/f", 0444);
    // Mode 0444 makes a _chmod that should have been refused visible in the final checks.
    make_file("r/f", 0444);
    make_dir("other");
    make_file("other/f", 0444);
    for (const PathOp &op : path_ops)
        EXPECT_EQ(op.call(dos("r\\f").c_str()), op.refused) << op.what << " with no search open";

    FILEFINDBUF3 buf;
    HDIR h, hs;
    ASSERT_EQ(first(dos("r\\*"), EVERYTHING, &buf, &h), NO_ERROR);
    const std::string refused[] = {
        host("r/f"),        // the same place, other separators
        dos("R\\f"),        // the same letters, other case
        dos("r\\\\f"),      // a doubled separator
        dos("r\\sub\\f"),   // a directory no search is open over
        dos("other\\f"),    // a sibling of the search's directory
        "C:" + dos("r\\f"), // the same place with its drive
        dos("r\\."),        // the directory itself
        dos("r\\.."),
    };
    // Five operations with eight paths each. They share one tree, so a deletion that got through
    // would show in the checks at the end.
    for (const PathOp &op : path_ops)
        for (const std::string &p : refused)
            EXPECT_EQ(op.call(p.c_str()), op.refused) << op.what << " " << p;

    // Only an argument's first search, with no other open, goes by path.
    EXPECT_EQ(first(dos("other\\*"), EVERYTHING, &buf, &hs), ERR_PATH_NOT_FOUND);
    // sub is an entry of r, whose search is open, so this start is allowed where other, outside
    // it, was not.
    EXPECT_EQ(first(dos("r\\sub\\*"), FILES, &buf, &hs), NO_ERROR);

    // mode_of gives 01000000 for a missing file, so this catches a deletion as well as a changed
    // mode.
    for (const char *rel : {"r/f", "r/sub/f", "other/f"})
        EXPECT_EQ(mode_of(rel), 0444u) << rel;
    EXPECT_TRUE(exists("r/sub"));
    EXPECT_TRUE(exists("other"));
    FILESTATUS3 info;
    // The same file under its proper path is accepted, so the refusals above came from the form of
    // the paths.
    EXPECT_EQ(DosQueryPathInfo(dos("r\\f").c_str(), FIL_STANDARD, &info, sizeof info), NO_ERROR);
    EXPECT_EQ(info.attrFile, FILE_READONLY);
}

TEST_F(HostTest, NamesWithABackslashAreSkippedAndShownOnce)
{
    make_dir("b");
    make_file("b/x\\y", 0444);
    make_dir("b/p\\q");
    make_file("b/plain");
    std::string where = dos("b");
    // The message shows the directory in capitals, so the expected text needs its ASCII letters
    // raised too.
    for (char &ch : where)
        if (ch >= 'a' && ch <= 'z')
            ch = static_cast<char>(ch - 'a' + 'A');
    auto shown = [&](const char *name) {
        return "   Name \"" + std::string(name) + "\" in \"" + where +
               "\" holds a backslash and is skipped.\n";
    };
    // x\y is read-only and so fits two of the filters, but only the file search may report it.
    struct Case {
        const char *what;
        ULONG filter;
        Names expected;
        std::string message;
    } cases[] = {
        {"directories", DIRECTORIES, {".", ".."}, shown("p\\q")},
        {"read-only files", READ_ONLY, {}, ""},
        {"files", FILES, {"plain"}, shown("x\\y")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::ostringstream err;
        std::streambuf *saved = std::cerr.rdbuf(err.rdbuf());
        Names got;
        APIRET rc = list(dos("b\\*"), c.filter, &got);
        std::cerr.rdbuf(saved);
        // list gives NO_ERROR once a name has been returned and the search has run out, and
        // ERR_NO_FILES when the first search finds nothing it can return.
        EXPECT_EQ(rc, c.expected.empty() ? ERR_NO_FILES : NO_ERROR);
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(err.str(), c.message);
    }
}

} // namespace
