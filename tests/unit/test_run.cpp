// The run sequence's handling of its arguments: the trailing separator,
// the prefix the matches are joined to, the first search's results and
// the exit status.
#include "module_test.h"

namespace {

struct ArgCase {
    std::vector<std::string> args;
    // Status 1 stands for a missing path or a search that ends in the unknown error. A directory
    // not found, or a whole drive, is only reported and leaves 0.
    int status;
    std::string first_pattern;             // of the first search, "" when none ran
    // Order counts: a subdirectory is passed before its parent, the reverse of the progress lines
    // in out.
    std::vector<std::string> removed_dirs; // as passed to DosDeleteDir
    std::string out, err;
};

const ArgCase arg_cases[] = {
    {{"/y", "Tree\\"},
     0,
     "Tree",
     {"Tree\\Sub", "Tree"},
     "Deleting TREE...\nDeleting TREE\\SUB...\n",
     ""},
    {{"/y", "Tree/"},
     0,
     "Tree",
     {"Tree\\Sub", "Tree"},
     "Deleting TREE...\nDeleting TREE\\SUB...\n",
     ""},
    {{"/y", "Tree\\\\"}, 0, "Tree\\", {}, "", "Unable to kill whole drive \"TREE\\\"\n"},
    {{"/y", "C:FOO"}, 0, "C:FOO", {"C:FOO"}, "Deleting C:FOO...\n", ""},
    {{"/y", "c:\\FOO"}, 0, "c:\\FOO", {"c:\\FOO"}, "Deleting C:\\FOO...\n", ""},
    {{"/y", "\\"}, 0, "", {}, "", "Unable to kill whole drive \"\"\n"},
    {{"/y", "C:\\"}, 0, "C:", {}, "", "Unable to kill whole drive \"C:\"\n"},
    {{"/y", "C:"}, 0, "C:", {}, "", "Unable to kill whole drive \"C:\"\n"},
    {{"/y", ""}, 0, "", {}, "", "Unable to kill whole drive \"\"\n"},
    {{"/y", "a/b*"}, 0, "a/b*", {"a/b1", "a/b2"}, "Deleting A/B1...\nDeleting A/B2...\n", ""},
    {{"/y", "a\\*"},
     0,
     "a\\*",
     {"a\\b1", "a\\b2", "a\\c"},
     "Deleting A\\B1...\nDeleting A\\B2...\nDeleting A\\C...\n",
     ""},
    {{"/y", "a\\.."}, 0, "a\\..", {}, "", ""},
    {{"/y", "a/?1"}, 0, "a/?1", {"a/b1"}, "Deleting A/B1...\n", ""},
    {{"/y", "missing"}, 0, "missing", {}, "", "Unable to find directory \"MISSING\"\n"},
    {{"/y", "Tree\\g.txt"}, 0, "Tree\\g.txt", {}, "", "Unable to find directory \"TREE\\G.TXT\"\n"},
    {{"/y", "Tree\\g.txt\\x"},
     0,
     "Tree\\g.txt\\x",
     {},
     "",
     "Unable to find directory \"TREE\\G.TXT\\X\"\n"},
    {{"/y", "x:foo"}, 1, "x:foo", {}, "", "Unknown file find error.  Sorry.\n"},
    {{"/y", "FOO", "q:\\bar", "Tree"},
     1,
     "FOO",
     {"FOO"},
     "Deleting FOO...\n",
     "Unknown file find error.  Sorry.\n"},
    {{"missing", "/q", "\\", "/y", "a\\c"}, 0, "missing", {"a\\c"}, "", ""},
    {{"/q", "x:foo"}, 1, "x:foo", {}, "", "Unknown file find error.  Sorry.\n"},
    {{"/v", "a\\c", "/y"}, 0, "a\\c", {"a\\c"}, "Deleting directory A\\C...\n", ""},
    {{"/y"}, 1, "", {}, "Required parameter missing.\n", ""},
    {{"/", "-"}, 1, "", {}, "Required parameter missing.\n", ""},
    {{}, 1, "", {}, "Required parameter missing.\n", ""},
};

class Arguments : public ModuleTest {};

TEST_F(Arguments, EachArgumentIsSearchedJoinedAndReported)
{
    for (const ArgCase &c : arg_cases) {
        std::string shown;
        for (const std::string &a : c.args)
            shown += "[" + a + "]";
        // Brackets keep an empty argument visible in a failure: {"/y", ""} is labelled [/y][].
        SCOPED_TRACE(shown);
        // Several rows remove Tree, so each needs the state reset first and the tree built again
        // after it.
        fresh();
        build_arguments_tree();
        EXPECT_EQ(run(c.args), c.status);
        std::vector<fake::Call> calls = fake::calls();
        EXPECT_EQ(calls.empty() ? "" : calls.front().path, c.first_pattern);
        EXPECT_EQ(fake::paths_of(fake::Op::DeleteDir), c.removed_dirs);
        EXPECT_EQ(out.str(), c.out);
        EXPECT_EQ(err.str(), c.err);
        // This holds for the rows that stop on a failed search too.
        EXPECT_EQ(fake::open_searches(), 0);
    }
}

} // namespace
