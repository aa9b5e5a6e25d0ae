// The tree removal below one matched directory: what it enters, the order
// of its work and of its lines, its messages, the paths it gives the
// platform, and the paths that do not fit.
#include "module_test.h"

#include <string>

namespace {

class Tree : public ModuleTest {};

// Hidden and system subdirectories are neither entered nor removed; every
// kind of file is deleted.
struct HiddenCase {
    std::vector<std::string> args;
    std::string out, err, left;
};

const std::string HIDDEN_LEFT = "Tree/\nTree/Hid/\nTree/Hid/f\nTree/Sys/\nTree/Sys/g\n";

const HiddenCase hidden_cases[] = {
    {{"/y", "Tree"},
     "Deleting TREE...\nDeleting TREE\\PLAIN...\n",
     "Could not fully remove directory \"TREE\".  Sorry.\n",
     HIDDEN_LEFT},
    {{"/y", "Tree\\*"},
     "Deleting TREE\\PLAIN...\n",
     "",
     "Tree/\nTree/Hid/\nTree/Hid/f\nTree/Sys/\nTree/Sys/g\nTree/a.txt\nTree/h.txt\nTree/r.txt\n"
     "Tree/s.txt\n"},
    {{"/y", "Tree\\Hid", "Tree\\Sys"},
     "",
     "Unable to find directory \"TREE\\HID\"\nUnable to find directory \"TREE\\SYS\"\n",
     "Tree/\nTree/Hid/\nTree/Hid/f\nTree/Sys/\nTree/Sys/g\nTree/a.txt\nTree/h.txt\nTree/plain/\n"
     "Tree/r.txt\nTree/s.txt\n"},
    {{"/y", "/q", "Tree"}, "Deleting TREE\\PLAIN...\n", "", HIDDEN_LEFT},
};

TEST_F(Tree, HiddenAndSystemDirectoriesStayWithTheirParents)
{
    for (const HiddenCase &c : hidden_cases) {
        SCOPED_TRACE(c.args.back());
        fresh();
        fake::add_file("Tree/Hid/f");
        fake::add_dir("Tree/Hid", FILE_HIDDEN);
        fake::add_file("Tree/Sys/g");
        fake::add_dir("Tree/Sys", FILE_SYSTEM);
        fake::add_dir("Tree/plain");
        fake::add_file("Tree/a.txt", FILE_ARCHIVED);
        fake::add_file("Tree/h.txt", FILE_HIDDEN);
        fake::add_file("Tree/s.txt", FILE_SYSTEM);
        fake::add_file("Tree/r.txt", FILE_READONLY | FILE_HIDDEN | FILE_SYSTEM);
        EXPECT_EQ(run(c.args), 0);
        EXPECT_EQ(out.str(), c.out);
        EXPECT_EQ(err.str(), c.err);
        EXPECT_EQ(fake::listing(), c.left);
    }
}

// A refusal deep in the tree: its message, then each enclosing directory's,
// innermost first, in order with the progress lines.
struct RefusalCase {
    const char *refused;
    std::vector<std::string> args;
    std::string shown, left;
};

const RefusalCase refusal_cases[] = {
    {"Tree/A/B/f",
     {"/y", "Tree"},
     "Deleting TREE...\nDeleting TREE\\A...\nDeleting TREE\\A\\B...\n"
     "   File \"TREE\\A\\B\\F\" cannot be deleted.\n"
     "   Directory \"TREE\\A\\B\" could not be removed.\n"
     "   Directory \"TREE\\A\" could not be removed.\n"
     "Could not fully remove directory \"TREE\".  Sorry.\n",
     "Tree/\nTree/A/\nTree/A/B/\nTree/A/B/f\n"},
    {"Tree/A/B",
     {"/y", "Tree"},
     "Deleting TREE...\nDeleting TREE\\A...\nDeleting TREE\\A\\B...\n"
     "   Directory \"TREE\\A\\B\" could not be removed.\n"
     "   Directory \"TREE\\A\" could not be removed.\n"
     "Could not fully remove directory \"TREE\".  Sorry.\n",
     "Tree/\nTree/A/\nTree/A/B/\n"},
    {"Tree/A/B/f",
     {"/y", "/q", "Tree"},
     "Deleting TREE\\A...\nDeleting TREE\\A\\B...\n"
     "   File \"TREE\\A\\B\\F\" cannot be deleted.\n"
     "   Directory \"TREE\\A\\B\" could not be removed.\n"
     "   Directory \"TREE\\A\" could not be removed.\n",
     "Tree/\nTree/A/\nTree/A/B/\nTree/A/B/f\n"},
    {"Tree/A/B/f",
     {"/y", "/v", "Tree"},
     "Deleting directory TREE...\nDeleting directory TREE\\A...\nDeleting directory TREE\\A\\B...\n"
     "Deleting file TREE\\A\\B\\f\n"
     "   File \"TREE\\A\\B\\F\" cannot be deleted.\n"
     "   Directory \"TREE\\A\\B\" could not be removed.\n"
     "Deleting file TREE\\A\\g\n"
     "   Directory \"TREE\\A\" could not be removed.\n"
     "Deleting file TREE\\h\n"
     "Could not fully remove directory \"TREE\".  Sorry.\n",
     "Tree/\nTree/A/\nTree/A/B/\nTree/A/B/f\n"},
};

TEST_F(Tree, RefusalsAreReportedInnermostFirst)
{
    for (const RefusalCase &c : refusal_cases) {
        SCOPED_TRACE(c.refused);
        fresh();
        share_streams();
        fake::add_file("Tree/A/B/f");
        fake::add_file("Tree/A/g");
        fake::add_file("Tree/h");
        fake::refuse(c.refused);
        EXPECT_EQ(run(c.args), 0);
        EXPECT_EQ(both.str(), c.shown);
        EXPECT_EQ(fake::listing(), c.left);
    }
}

// Names in mixed case are shown in upper case, while every call gets the
// path in its real case; a tree whose names are the upper-case ones is
// another tree and stays.
TEST_F(Tree, MixedCaseNamesAreShownUpperCaseAndReachedAsTheyAre)
{
    fake::add_file("Tree/Sub/f.txt");
    fake::add_file("Tree/Sub/Deep/G.Txt", FILE_READONLY);
    fake::add_file("TREE/SUB/F.TXT");
    fake::add_file("TREE/SUB/DEEP/G.TXT");
    fake::queue_keys({'y', 13});
    EXPECT_EQ(run({"/v", "Tree"}), 0);
    // TREE beside it: the question alone names it as built.
    EXPECT_EQ(out.str(), "Delete \"Tree\" and all its subdirectories? (Y/N) \n"
                         "Deleting directory TREE...\n"
                         "Deleting directory TREE\\SUB...\n"
                         "Deleting directory TREE\\SUB\\DEEP...\n"
                         "Changing read-only attribute of TREE\\SUB\\DEEP\\G.Txt\n"
                         "Deleting file TREE\\SUB\\DEEP\\G.Txt\n"
                         "Deleting file TREE\\SUB\\f.txt\n");
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(fake::paths_of(fake::Op::Chmod),
              std::vector<std::string>({"Tree\\Sub\\Deep\\G.Txt"}));
    EXPECT_EQ(fake::paths_of(fake::Op::Delete),
              std::vector<std::string>({"Tree\\Sub\\Deep\\G.Txt", "Tree\\Sub\\f.txt"}));
    EXPECT_EQ(fake::paths_of(fake::Op::DeleteDir),
              std::vector<std::string>({"Tree\\Sub\\Deep", "Tree\\Sub", "Tree"}));
    for (const fake::Call &call : fake::calls())
        EXPECT_EQ(call.path.find("TREE"), std::string::npos) << call.path;
    EXPECT_EQ(fake::listing(), "TREE/\nTREE/SUB/\nTREE/SUB/DEEP/\nTREE/SUB/DEEP/G.TXT\n"
                               "TREE/SUB/F.TXT\n");
}

// Subdirectories first, then every read-only file made writable, then
// every file deleted, whatever order the search returns the names in.
TEST_F(Tree, SubdirectoriesComeFirstThenReadOnlyFilesThenAllFiles)
{
    fake::add_file("Tree/A.txt", FILE_READONLY);
    fake::add_file("Tree/B.txt");
    fake::add_file("Tree/C.txt", FILE_READONLY | FILE_HIDDEN);
    fake::add_file("Tree/sub/x", FILE_READONLY);
    fake::add_dir("Tree/zed");
    EXPECT_EQ(run({"/y", "/v", "Tree"}), 0);
    EXPECT_EQ(out.str(), "Deleting directory TREE...\n"
                         "Deleting directory TREE\\SUB...\n"
                         "Changing read-only attribute of TREE\\SUB\\x\n"
                         "Deleting file TREE\\SUB\\x\n"
                         "Deleting directory TREE\\ZED...\n"
                         "Changing read-only attribute of TREE\\A.txt\n"
                         "Changing read-only attribute of TREE\\C.txt\n"
                         "Deleting file TREE\\A.txt\n"
                         "Deleting file TREE\\B.txt\n"
                         "Deleting file TREE\\C.txt\n");
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(fake::listing(), "");
}

// Without /v a read-only file gets no line of its own: its refused
// deletion makes it writable and tries once more.
TEST_F(Tree, ReadOnlyFilesGoWithoutVerboseLines)
{
    fake::add_file("Tree/r.txt", FILE_READONLY);
    fake::add_file("Tree/w.txt");
    EXPECT_EQ(run({"/y", "Tree"}), 0);
    EXPECT_EQ(out.str(), "Deleting TREE...\n");
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(fake::listing(), "");
    EXPECT_EQ(fake::paths_of(fake::Op::Chmod), std::vector<std::string>({"Tree\\r.txt"}));
}

// /F changes the deletion of files only, the retried read-only one included.
TEST_F(Tree, ForcedDeletionReachesEveryFile)
{
    struct {
        std::vector<std::string> args;
        fake::Op used, unused;
        std::vector<std::string> files;
    } const cases[] = {
        {{"/y", "Tree"},
         fake::Op::Delete,
         fake::Op::ForceDelete,
         {"Tree\\Sub\\f", "Tree\\r", "Tree\\r"}},
        {{"/y", "/f", "Tree"},
         fake::Op::ForceDelete,
         fake::Op::Delete,
         {"Tree\\Sub\\f", "Tree\\r", "Tree\\r"}},
        {{"/y", "/v", "/f", "Tree"},
         fake::Op::ForceDelete,
         fake::Op::Delete,
         {"Tree\\Sub\\f", "Tree\\r"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.size());
        fresh();
        fake::add_file("Tree/Sub/f");
        fake::add_file("Tree/r", FILE_READONLY);
        EXPECT_EQ(run(c.args), 0);
        EXPECT_EQ(fake::listing(), "");
        EXPECT_EQ(fake::paths_of(c.used), c.files);
        EXPECT_EQ(fake::paths_of(c.unused), std::vector<std::string>());
        EXPECT_EQ(fake::paths_of(fake::Op::DeleteDir),
                  std::vector<std::string>({"Tree\\Sub", "Tree"}));
    }
}

// One search per level of the path being worked on, next to the run
// sequence's own, and every one closed at the end.
TEST_F(Tree, OneSearchIsOpenPerLevel)
{
    fake::add_file("Tree/A/B/C/f");
    fake::add_file("Tree/A/g");
    fake::add_dir("Tree/Z");
    EXPECT_EQ(run({"/y", "Tree"}), 0);
    EXPECT_EQ(fake::listing(), "");
    EXPECT_EQ(fake::max_open_searches(), 5);
    EXPECT_EQ(fake::open_searches(), 0);
}

// Paths that do not fit MAXDIR are reported and skipped, whatever the
// settings, so their directories stay; those that just fit are handled.
TEST_F(Tree, PathsTooLongAreReportedAndSkipped)
{
    // d/ holds a file whose path just fits, one a character too long, and
    // a directory whose path just fits but whose entries do not.
    const std::string d(200, 'd'), fits(55, 'f'), over(56, 'g'), sub(55, 's');
    const std::string D(200, 'D'), OVER(56, 'G'), SUB(55, 'S');
    const std::string inner = "   Path \"" + D + "\\" + SUB + "\\X\" is too long.\n" +
                              "   Directory \"" + D + "\\" + SUB + "\" could not be removed.\n" +
                              "   Path \"" + D + "\\" + OVER + "\" is too long.\n";
    const std::string left =
        d + "/\n" + d + "/" + over + "\n" + d + "/" + sub + "/\n" + d + "/" + sub + "/x\n";
    const std::string untouched = d + "/\n" + d + "/" + fits + left.substr(d.size() + 1);
    struct {
        std::vector<std::string> args;
        std::string err, left;
    } const cases[] = {
        {{"/y", d}, inner + "Could not fully remove directory \"" + D + "\".  Sorry.\n", left},
        {{"/y", "/q", d}, inner, left},
        {{"/y", "/q", std::string(257, 'p')},
         "Path \"" + std::string(257, 'P') + "\" is too long.\n",
         untouched},
        {{"/y", std::string(256, 'p') + "\\"},
         "Unable to find directory \"" + std::string(256, 'P') + "\"\n",
         untouched},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.back().size());
        fresh();
        fake::add_file(d + "/" + fits);
        fake::add_file(d + "/" + over);
        fake::add_file(d + "/" + sub + "/x");
        run(c.args);
        EXPECT_EQ(err.str(), c.err);
        EXPECT_EQ(fake::listing(), c.left);
    }
}

} // namespace
