// The host tests' fixture: a temporary directory of the test's own,
// the search filters the program uses, and searches that the test closes
// unless it does.
#ifndef RAZEDIR_HOST_FIXTURE_H
#define RAZEDIR_HOST_FIXTURE_H

#include <gtest/gtest.h>

#include <fcntl.h>
#include <ftw.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "platform.h"
#include "search_filters.h"

namespace host_test {

// The filters of the walk's passes.
using contract::DIRECTORIES;
using contract::EVERYTHING;
using contract::FILES;
using contract::READ_ONLY;

using Names = std::set<std::string>;

// A directory that refuses unlinks even to root (refuse_unlinks) lets
// them again.
inline void allow_unlinks(const char *path)
{
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    int flags = 0;
    if (ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_APPEND_FL) != 0) {
        flags &= ~FS_APPEND_FL;
        ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    close(fd);
}

inline int loosen(const char *path, const struct stat *, int type, struct FTW *)
{
    if (type == FTW_D || type == FTW_DNR) {
        chmod(path, 0700);
        allow_unlinks(path);
    }
    return 0;
}

inline int remove_entry(const char *path, const struct stat *, int, struct FTW *)
{
    return std::remove(path);
}

// Removes path and everything below it, whatever the modes in it.
inline void remove_all(const std::string &path)
{
    nftw(path.c_str(), loosen, 16, FTW_PHYS);
    nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

// A temporary directory of the test's own, removed with everything in it;
// every search the test opens is closed and the working directory is
// given back.
class HostTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        const char *tmp = std::getenv("TMPDIR");
        std::string tmpl =
            std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/razedir-platform-XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        ASSERT_NE(mkdtemp(buf.data()), nullptr);
        root = buf.data();
        saved_cwd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }

    void TearDown() override
    {
        for (HDIR h : handles)
            DosFindClose(h);
        if (saved_cwd >= 0) {
            EXPECT_EQ(fchdir(saved_cwd), 0);
            close(saved_cwd);
        }
        remove_all(root);
    }

    // The host path of rel, below the test's directory.
    std::string host(const std::string &rel) const { return root + "/" + rel; }

    // rel as the program writes it: the test's directory, then "\" between
    // the components.
    std::string dos(const std::string &rel) const
    {
        std::string p = root + "\\" + rel;
        for (std::size_t i = root.size(); i < p.size(); i++)
            if (p[i] == '/')
                p[i] = '\\';
        return p;
    }

    void make_dir(const std::string &rel, mode_t mode = 0755)
    {
        ASSERT_EQ(mkdir(host(rel).c_str(), mode), 0) << rel;
        ASSERT_EQ(chmod(host(rel).c_str(), mode), 0);
    }

    void make_file(const std::string &rel, mode_t mode = 0644)
    {
        int fd = open(host(rel).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        ASSERT_GE(fd, 0) << rel;
        close(fd);
        ASSERT_EQ(chmod(host(rel).c_str(), mode), 0);
    }

    // The trees of the mount tests: outside, holding keep, to be mounted on
    // T/m, beside T/f.
    void make_mount_shape()
    {
        make_dir("outside");
        make_file("outside/keep");
        make_dir("T");
        make_dir("T/m");
        make_file("T/f");
    }

    // Makes the directory rel refuse to unlink what it holds while its
    // files' modes may still change: without write permission, or as root
    // append-only.  False where the file system cannot.
    bool refuse_unlinks(const std::string &rel)
    {
        if (geteuid() != 0)
            return chmod(host(rel).c_str(), 0555) == 0;
        int fd = open(host(rel).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int flags = 0;
        bool done = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                    (flags |= FS_APPEND_FL, ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
        if (fd >= 0)
            close(fd);
        return done;
    }

    mode_t mode_of(const std::string &rel) const
    {
        struct stat st;
        return lstat(host(rel).c_str(), &st) == 0 ? st.st_mode & 07777 : 01000000;
    }

    bool exists(const std::string &rel) const
    {
        struct stat st;
        return lstat(host(rel).c_str(), &st) == 0;
    }

    // Starts a search; the test's TearDown closes it unless the test does.
    APIRET first(const std::string &pattern, ULONG filter, FILEFINDBUF3 *buf, HDIR *h)
    {
        ULONG count = 1;
        *h = HDIR_CREATE;
        APIRET rc =
            DosFindFirst(pattern.c_str(), h, filter, buf, sizeof *buf, &count, FIL_STANDARD);
        if (rc == NO_ERROR)
            handles.push_back(*h);
        return rc;
    }

    APIRET next(HDIR h, FILEFINDBUF3 *buf)
    {
        ULONG count = 1;
        return DosFindNext(h, buf, sizeof *buf, &count);
    }

    void close_search(HDIR h)
    {
        for (auto it = handles.begin(); it != handles.end(); ++it)
            if (*it == h) {
                handles.erase(it);
                break;
            }
        EXPECT_EQ(DosFindClose(h), NO_ERROR);
    }

    // Every name a search returns, or the code of its failed start.
    APIRET list(const std::string &pattern, ULONG filter, Names *names)
    {
        FILEFINDBUF3 buf;
        HDIR h;
        APIRET rc = first(pattern, filter, &buf, &h);
        if (rc != NO_ERROR)
            return rc;
        do
            names->insert(buf.achName);
        while ((rc = next(h, &buf)) == NO_ERROR);
        close_search(h);
        return rc == ERR_NO_FILES ? NO_ERROR : rc;
    }

    std::string root;
    std::vector<HDIR> handles;
    int saved_cwd = -1;
};

inline std::string numbered(const char *stem, int i)
{
    std::string digits = std::to_string(i);
    return stem + std::string(digits.size() < 5 ? 5 - digits.size() : 0, '0') + digits;
}

} // namespace host_test

#endif
