// Attributes on the host: which files are read-only, what _chmod makes
// writable and what it leaves alone (second names, links), and symbolic
// links, which are never directories.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "host_fixture.h"
#include "platform.h"

namespace {

using namespace host_test;

// The table shows the rule by its modes: a file is read-only when its owner's write bit is clear,
// whatever group or others may do, so 0464 and 0446 count and 0200 does not. Making it writable
// adds owner read and write and keeps every other bit: 02545 becomes 02745, and 0000 becomes 0600.
TEST_F(HostTest, ReadOnlyFilesAndWhatMakingThemWritableChanges)
{
    make_dir("c");
    make_dir("elsewhere");
    struct Case {
        const char *name;
        mode_t mode;
        bool read_only;
        mode_t after;
    } cases[] = {
        {"plain", 0444, true, 0644},     {"others", 0405, true, 0605},
        {"none", 0000, true, 0600},      {"exec", 0555, true, 0755},
        {"special", 02545, true, 02745}, {"writable", 0640, false, 0640},
        {"wonly", 0200, false, 0600},    {"group", 0464, true, 0664},
        {"world", 0446, true, 0646},
    };
    for (const Case &c : cases)
        make_file(std::string("c/") + c.name, c.mode);
    // A second name for a file, and links, never count and never change.
    make_file("elsewhere/shared", 0444);
    ASSERT_EQ(link(host("elsewhere/shared").c_str(), host("c/shared").c_str()), 0);
    make_file("elsewhere/target", 0444);
    ASSERT_EQ(symlink(host("elsewhere/target").c_str(), host("c/link").c_str()), 0);
    ASSERT_EQ(symlink("../elsewhere", host("c/dirlink").c_str()), 0);
    // Closed to writing only now, since the files and the second name above had to be made first.
    ASSERT_EQ(chmod(host("elsewhere").c_str(), 0555), 0);

    Names read_only, expected;
    for (const Case &c : cases)
        if (c.read_only)
            expected.insert(c.name);
    // The sets must be equal, so "shared" turning up here would fail the test although its mode is
    // 0444.
    ASSERT_EQ(list(dos("c\\*"), READ_ONLY, &read_only), NO_ERROR);
    EXPECT_EQ(read_only, expected);

    FILEFINDBUF3 buf;
    HDIR h;
    // Held open across the _chmod calls, which refuse a path outside every open search.
    ASSERT_EQ(first(dos("c\\*"), FILES, &buf, &h), NO_ERROR);
    for (const Case &c : cases)
        _chmod((dos("c") + "\\" + c.name).c_str(), 0x180);
    // What these calls return is not looked at; the modes read below through the original names
    // tell whether anything changed.
    for (const char *name : {"shared", "link", "dirlink"})
        _chmod((dos("c") + "\\" + name).c_str(), 0x180);
    close_search(h);

    for (const Case &c : cases)
        EXPECT_EQ(mode_of(std::string("c/") + c.name), c.after) << c.name;
    EXPECT_EQ(mode_of("elsewhere/shared"), 0444u);
    EXPECT_EQ(mode_of("elsewhere/target"), 0444u);
    EXPECT_EQ(mode_of("elsewhere"), 0555u);
    Names none;
    // "shared" is still 0444 in this directory, yet the search ends with no match.
    EXPECT_EQ(list(dos("c\\*"), READ_ONLY, &none), ERR_NO_FILES);
}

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
    // This search over s is what lets the deletions below name its entries by path.
    ASSERT_EQ(first(dos("s\\*"), FILES, &buf, &h), NO_ERROR);
    // Both attempts to treat the link as a directory come before DosDelete, while the link still
    // exists.
    EXPECT_NE(DosDeleteDir((dos("s") + "\\dl").c_str()), NO_ERROR);
    HDIR through;
    EXPECT_EQ(first(dos("s\\dl\\*"), FILES, &buf, &through), ERR_NO_FILES);
    EXPECT_EQ(DosDelete((dos("s") + "\\dl").c_str()), NO_ERROR);
    EXPECT_EQ(DosForceDelete((dos("s") + "\\fl").c_str()), NO_ERROR);
    EXPECT_FALSE(exists("s/dl"));
    EXPECT_FALSE(exists("s/fl"));
    // Deleting both links must remove the links themselves and leave what they point to.
    EXPECT_TRUE(exists("target/keep"));
}

} // namespace
