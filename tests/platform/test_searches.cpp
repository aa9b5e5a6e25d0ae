// The host's searches on real directories: a search that survives the
// deletion of what it returns, nested and interleaved searches that keep
// their own positions, and what a search sees of a directory that changed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "host_fixture.h"
#include "platform.h"

namespace {

using namespace host_test;

// Each entry is deleted between the call that returned it and the next one, so the directory
// shrinks under a search that is still being read. An entry skipped would be missing from the
// names seen and would keep the directory from being removed; one returned twice would fail its
// insertion.
TEST_F(HostTest, DeletingEachEntryAsItIsReturnedStillReachesEveryEntry)
{
    struct Case {
        const char *what;
        int entries;
        ULONG filter;
        // The operation has to fit the filter: DosDelete for files, DosDeleteDir for directories.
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
            // The number is padded with zeros, so names sort in the order they are made and the
            // last of the set is the one just added.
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
            // A directory search also returns "." and "..", which are neither counted nor deleted.
            if (!is_dot_name(buf.achName)) {
                EXPECT_TRUE(seen.insert(buf.achName).second) << buf.achName;
                EXPECT_EQ(c.remove((dos(dir) + "\\" + buf.achName).c_str()), NO_ERROR);
            }
            rc = next(h, &buf);
        }
        EXPECT_EQ(rc, ERR_NO_FILES);
        // Asking again past the end must give the same code, not start over or fail differently.
        EXPECT_EQ(next(h, &buf), ERR_NO_FILES);
        close_search(h);
        EXPECT_EQ(seen, made);
        // The host's own rmdir succeeds only on an empty directory, which checks the deletions
        // without relying on the searches under test.
        EXPECT_EQ(rmdir(host(dir).c_str()), 0) << "entries were left behind";
    }
}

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

    // Each level has its own buffer and handle, so the outer entry's name stays usable while the
    // inner search runs.
    FILEFINDBUF3 outer, inner;
    HDIR ho, hi;
    Names seen;
    // Stays open throughout: it is the search that makes each subdirectory's path acceptable to
    // DosDeleteDir.
    APIRET rc = first(dos("top") + "\\*", DIRECTORIES, &outer, &ho);
    for (; rc == NO_ERROR; rc = next(ho, &outer)) {
        if (is_dot_name(outer.achName))
            continue;
        std::string sub = dos("top") + "\\" + outer.achName;
        seen.insert(outer.achName);
        Names files;
        APIRET rci = first(sub + "\\*", FILES, &inner, &hi);
        for (; rci == NO_ERROR; rci = next(hi, &inner)) {
            files.insert(inner.achName);
            EXPECT_EQ(DosDelete((sub + "\\" + inner.achName).c_str()), NO_ERROR);
        }
        // Tells a search that reached its end from one that stopped on some other error.
        EXPECT_EQ(rci, ERR_NO_FILES);
        close_search(hi);
        EXPECT_EQ(files, (Names{"f00000", "f00001", "f00002"})) << sub;
        // Succeeds only if the inner loop emptied the subdirectory, and removes an entry from
        // under the outer search before that moves on.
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
    names.clear();
    // With "." and ".." not matching the pattern either, nothing is left, and that is an error
    // code, not an empty success.
    EXPECT_EQ(list(dos("d") + "\\s*", DIRECTORIES, &names), ERR_NO_FILES);
    names.clear();
    // The question mark stands for one character here, so ".." matches and "." does not.
    EXPECT_EQ(list(dos("d") + "\\.?", DIRECTORIES, &names), NO_ERROR);
    EXPECT_EQ(names, (Names{".."}));

    make_dir("d/sub");
    names.clear();
    EXPECT_EQ(list(all, DIRECTORIES, &names), NO_ERROR);
    EXPECT_EQ(names, (Names{".", "..", "sub"}));

    // The change is tried in both directions: a subdirectory that appears must be found, and one
    // that is gone must not linger in the answer.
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
    // An open search over the parent lets d be searched again and again, and lets DosDeleteDir
    // take its path later on.
    ASSERT_EQ(first(dos("*"), DIRECTORIES, &parent, &hp), NO_ERROR);
    const std::string all = dos("d") + "\\*";
    Names names;
    EXPECT_EQ(list(all, FILES, &names), NO_ERROR);
    EXPECT_EQ(names, (Names{"old", "gone"}));

    // Read to its end, then changed: the next search reads it again.
    ASSERT_EQ(unlink(host("d/gone").c_str()), 0);
    // One file goes and one comes, so the number of entries stays at two and only the names tell
    // the change.
    make_file("d/new");
    names.clear();
    EXPECT_EQ(list(all, FILES, &names), NO_ERROR);
    EXPECT_EQ(names, (Names{"old", "new"}));

    // Removed and made anew under the same name: the new one is read.
    names.clear();
    // Reads d once more just before it is removed; the names found are not compared.
    EXPECT_EQ(list(all, DIRECTORIES, &names), NO_ERROR);
    ASSERT_EQ(unlink(host("d/old").c_str()), 0);
    ASSERT_EQ(unlink(host("d/new").c_str()), 0);
    // Both files had to go first, as only an empty directory can be deleted.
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
        // Gives p 700 files and q 1000, so the two searches end at different times.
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
    // Takes one entry from each search in turn; after 700 rounds p is finished and q goes on alone
    // for its last 300.
    while (rc[0] == NO_ERROR || rc[1] == NO_ERROR)
        for (int d = 0; d < 2; d++)
            if (rc[d] == NO_ERROR) {
                // The name is kept before the next call, which fills the same buffer again.
                seen[d].insert(buf[d].achName);
                rc[d] = next(h[d], &buf[d]);
            }
    for (int d = 0; d < 2; d++) {
        EXPECT_EQ(rc[d], ERR_NO_FILES);
        EXPECT_EQ(seen[d], made[d]) << dirs[d];
    }
}

} // namespace
