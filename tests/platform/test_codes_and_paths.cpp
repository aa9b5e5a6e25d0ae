// The codes of a first search where the search contract cannot reach
// (symbolic links, the host's absolute paths, a directory the caller may
// not read), which paths name a directory with no search open, and the
// paths outside every open search that each path operation refuses.
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "host_fixture.h"
#include "platform.h"

namespace {

using namespace host_test;

TEST_F(HostTest, FirstSearchCodesOfLinksAndAbsolutePaths)
{
    make_dir("d");
    make_dir("d/e");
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
            EXPECT_EQ(got.size(), 1u);
        }
    }
}

// names_directory reads a path as an argument's first search would: the
// directory part walked by the host, links in it followed, the entry
// itself a directory and no link.
TEST_F(HostTest, NamesDirectoryAsAFirstSearchFindsIt)
{
    make_dir("d");
    make_dir("d/e");
    make_file("d/f");
    ASSERT_EQ(symlink("d", host("to_d").c_str()), 0);
    ASSERT_EQ(chdir(root.c_str()), 0);
    struct Case {
        std::string path;
        bool directory;
    } cases[] = {
        {"C:" + root + "/d", true},
        {dos("d\\e"), true},
        {"c:d/e", true},
        {"./d", true},
        {"to_d/e", true},
        {"to_d", false},
        {"d/f", false},
        {"C:" + root + "/x", false},
        {"d/f/e", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(names_directory(c.path.c_str()), c.directory) << c.path;
}

// The code of a first search over a directory that its caller may not
// read, from a child that holds the test's directory as its working
// directory and drops root where it has it.
TEST_F(HostTest, UnreadableDirectoryGivesAccessDenied)
{
    make_dir("locked", 0);
    make_dir("open", 0755);
    ASSERT_EQ(chmod(root.c_str(), 0711), 0);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[0]);
        bool ok = chdir(root.c_str()) == 0;
        if (ok && geteuid() == 0)
            ok = setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0;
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
        _exit(write(fds[1], rc, sizeof rc) == sizeof rc ? 0 : 1);
    }
    close(fds[1]);
    APIRET rc[2] = {0, 0};
    ssize_t n = read(fds[0], rc, sizeof rc);
    close(fds[0]);
    int status;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_EQ(n, static_cast<ssize_t>(sizeof rc));
    EXPECT_EQ(rc[0], ERR_ACCESS_DENIED);
    EXPECT_EQ(rc[1], NO_ERROR);
}

// Each path operation with a path, and the code it gives when it refuses
// the path: _chmod says only -1.
struct PathOp {
    const char *what;
    APIRET (*call)(const char *);
    APIRET refused;
};

APIRET query(const char *path)
{
    FILESTATUS3 info;
    return DosQueryPathInfo(path, FIL_STANDARD, &info, sizeof info);
}

APIRET make_writable(const char *path)
{
    return _chmod(path, 0x180) == 0 ? NO_ERROR : ERR_GEN_FAILURE;
}

const PathOp path_ops[] = {
    {"DosDelete", DosDelete, ERR_PATH_NOT_FOUND},
    {"DosForceDelete", DosForceDelete, ERR_PATH_NOT_FOUND},
    {"DosDeleteDir", DosDeleteDir, ERR_PATH_NOT_FOUND},
    {"DosQueryPathInfo", query, ERR_PATH_NOT_FOUND},
    {"_chmod", make_writable, ERR_GEN_FAILURE},
};

TEST_F(HostTest, PathsOutsideEveryOpenSearchAreRefused)
{
    make_dir("r");
    make_dir("r/sub");
    make_file("r/sub/f", 0444);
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
    for (const PathOp &op : path_ops)
        for (const std::string &p : refused)
            EXPECT_EQ(op.call(p.c_str()), op.refused) << op.what << " " << p;

    // Only an argument's first search, with no other open, goes by path.
    EXPECT_EQ(first(dos("other\\*"), EVERYTHING, &buf, &hs), ERR_PATH_NOT_FOUND);
    EXPECT_EQ(first(dos("r\\sub\\*"), FILES, &buf, &hs), NO_ERROR);

    for (const char *rel : {"r/f", "r/sub/f", "other/f"})
        EXPECT_EQ(mode_of(rel), 0444u) << rel;
    EXPECT_TRUE(exists("r/sub"));
    EXPECT_TRUE(exists("other"));
    FILESTATUS3 info;
    EXPECT_EQ(DosQueryPathInfo(dos("r\\f").c_str(), FIL_STANDARD, &info, sizeof info), NO_ERROR);
    EXPECT_EQ(info.attrFile, FILE_READONLY);
}

} // namespace
