// Removing ahead a tree of hard links: jobs delete files whatever their
// other names, noting each first; the walk's order still decides which
// name of a read-only file it finds as the last, and so makes writable
// where its deletion is refused.  Where the notes are full, jobs leave a
// read-only file of other names to the walk.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "ahead_fixture.h"

namespace {

using namespace ahead_test;

const char *const LINKED_SHAPES[] = {
    "read-only, the refused name first",     "read-only, the refused name last",
    "read-only, beside each other",          "read-only, another name outside",
    "writable, three names across two jobs",
};

class LinksTest : public AheadTest {
  protected:
    // The shapes above, each with its names in directories of their own;
    // O, beside T, holds the names outside it.
    void build(const std::string &shape) override
    {
        remove_all(host("O"));
        make_dir("O");
        stays = {"T"};
        make_dir("T");
        if (shape == "read-only, the refused name first") {
            // The job of Open deletes b before the walk enters Locked,
            // where a, alone, would still have had two names.
            make_dir("T/Open");
            make_dir("T/Open/Locked");
            make_linked("T/Open/Locked/a", "T/Open/b", 0444);
            refuse("T/Open/Locked");
            stays.insert(stays.end(), {"T/Open", "T/Open/Locked", "T/Open/Locked/a", "T/Open/b"});
        } else if (shape == "read-only, the refused name last") {
            make_dir("T/Locked");
            make_dir("T/Locked/Sub");
            make_linked("T/Locked/a", "T/Locked/Sub/b", 0444);
            refuse("T/Locked");
            stays.insert(stays.end(), {"T/Locked", "T/Locked/a", "T/Locked/Sub", "T/Locked/Sub/b"});
        } else if (shape == "read-only, beside each other") {
            // Whichever order the directory lists them in, one pair is
            // met each way.
            for (const char *d : {"T/X", "T/Y", "T/P", "T/Q"})
                make_dir(d);
            make_linked("T/X/one", "T/Y/two", 0444);
            make_linked("T/Q/three", "T/P/four", 0444);
            refuse("T/X");
            refuse("T/Q");
            stays.insert(stays.end(), {"T/X", "T/X/one", "T/Y", "T/Y/two", "T/P", "T/P/four", "T/Q",
                                       "T/Q/three"});
        } else if (shape == "read-only, another name outside") {
            make_dir("T/Locked");
            make_dir("T/Open");
            make_linked("T/Locked/a", "O/b", 0444);
            make_linked("T/Open/c", "O/d", 0444);
            refuse("T/Locked");
            stays.insert(stays.end(), {"T/Locked", "T/Locked/a", "O/b", "T/Open/c", "O/d"});
        } else if (shape == "writable, three names across two jobs") {
            // Write permission alone, so that a mode made writable shows.
            for (const char *d : {"T/P", "T/Q", "T/Q/Locked"})
                make_dir(d);
            make_linked("T/P/w", "T/Q/w2", 0200);
            ASSERT_EQ(link(host("T/P/w").c_str(), host("T/Q/Locked/w3").c_str()), 0);
            for (int i = 0; i < 40; i++)
                make_linked("T/P/" + numbered("f", i), "T/Q/" + numbered("f", i));
            refuse("T/Q/Locked");
            stays.insert(stays.end(), {"T/P/w", "T/Q/w2", "T/Q/Locked", "T/Q/Locked/w3"});
        } else {
            AheadTest::build(shape);
        }
    }

    void refuse(const std::string &rel)
    {
        if (!refuse_unlinks(rel))
            GTEST_SKIP() << "the file system here cannot make a directory refuse unlinks";
    }
};

TEST_F(LinksTest, JobsChangeNothingTheWalkShowsOrLeaves)
{
    if (!workers_on())
        GTEST_SKIP() << "needs workers: runs where RAZEDIR_THREADS is set";
    for (const char *shape : LINKED_SHAPES)
        compare(shape, {{0, 0, 0}, {0, 1, 0}, {2, 0, 0}, {3, 0, 0}, {0, 0, 0, 1}, {0, 2, 0, 3}});
}

TEST_F(LinksTest, ManySchedulesChangeNothing)
{
    if (!workers_on())
        GTEST_SKIP() << "needs workers: runs where RAZEDIR_THREADS is set";
    for (const char *shape : LINKED_SHAPES)
        compare(shape, schedules(shape, seeds_asked()));
}

// Where one thread would find a read-only file's other name still there,
// its refused name keeps its mode, however far the jobs got ahead.
TEST_F(LinksTest, ARefusedNameKeepsItsModeWhereItsOtherNameCameLater)
{
    if (!workers_on())
        GTEST_SKIP() << "needs workers: runs where RAZEDIR_THREADS is set";
    build("read-only, the refused name first");
    std::string log = remove_t(true, "the refused name first");
    EXPECT_NE(log.find("refused T/Open/Locked/a\n"), std::string::npos) << log;
    EXPECT_NE(log.find("stays T/Open/Locked/a 1 292\n"), std::string::npos) << log; // 0444
    EXPECT_NE(log.find("stays T/Open/b 0\n"), std::string::npos) << log;
}

// The files of P all have other names, in Q and outside T; being
// writable, they are gone by the time the walk first reads P.
TEST_F(LinksTest, JobsDeleteWritableFilesOfOtherNames)
{
    if (!workers_on())
        GTEST_SKIP() << "needs workers: runs where RAZEDIR_THREADS is set";
    build("writable, three names across two jobs");
    for (int i = 0; i < 40; i++)
        make_linked("T/P/" + numbered("g", i), "O/" + numbered("g", i), 0600);
    std::vector<std::string> left;
    after_first_read = [&](const std::string &shown) {
        if (shown != "T/P")
            return;
        for (int i = 0; i < 40; i++)
            for (const char *stem : {"f", "g"})
                if (exists("T/P/" + numbered(stem, i)))
                    left.push_back(numbered(stem, i));
    };
    remove_t(true, "writable files of other names");
    EXPECT_EQ(left, std::vector<std::string>{});
    EXPECT_TRUE(exists("O/" + numbered("g", 0)));
}

// Read-only files of other names go ahead too, noted, where the notes
// have room for a batch; where they have not, they wait for the walk.
TEST_F(LinksTest, JobsDeleteReadOnlyFilesOfOtherNamesWhereTheNotesHaveRoom)
{
    if (!workers_on())
        GTEST_SKIP() << "needs workers: runs where RAZEDIR_THREADS is set";
    for (int notes : {0, 10}) {
        SCOPED_TRACE(notes == 0 ? "all the notes" : "10 notes");
        remove_all(host("O"));
        make_dir("O");
        make_dir("T");
        make_dir("T/P");
        for (int i = 0; i < 40; i++)
            make_linked("T/P/" + numbered("r", i), "O/" + numbered("r", i), 0444);
        std::size_t left = 0;
        after_first_read = [&](const std::string &shown) {
            if (shown == "T/P")
                for (int i = 0; i < 40; i++)
                    if (exists("T/P/" + numbered("r", i)))
                        left++;
        };
        host::ahead::limit_notes(notes);
        remove_t(true, "read-only files of other names");
        host::ahead::limit_notes(0);
        EXPECT_EQ(left, notes == 0 ? 0u : 40u);
        EXPECT_TRUE(exists("O/" + numbered("r", 0)));
        EXPECT_FALSE(exists("T"));
    }
}

} // namespace
