// Every platform call failing in turn, with each result code that means
// something different to the program, at the run sequence's level and
// inside the tree: the status, the messages and what is left.
#include "module_test.h"

#include <string>

namespace {

using fake::Op;

// Tree/ Sub/ inner.txt, file1.txt, file2.txt, ro.txt (read-only); Next/ n.txt
// (the next argument); Other/ keep.txt (never named).
void build_tree()
{
    fake::add_file("Tree/Sub/inner.txt");
    fake::add_file("Tree/file1.txt");
    fake::add_file("Tree/file2.txt");
    fake::add_file("Tree/ro.txt", FILE_READONLY);
    fake::add_file("Next/n.txt");
    fake::add_file("Other/keep.txt");
}

const std::string OTHER = "Other/\nOther/keep.txt\n";
const std::string NEXT = "Next/\nNext/n.txt\n";
const std::string TREE = "Tree/\nTree/Sub/\nTree/Sub/inner.txt\nTree/file1.txt\nTree/file2.txt\n"
                         "Tree/ro.txt\n";
const std::string NOT_REMOVED = "Could not fully remove directory \"TREE\".  Sorry.\n";
const std::string SUB_STAYS = "   Directory \"TREE\\SUB\" could not be removed.\n";

constexpr int THE_CODE = -1; // the status is the injected code

struct FaultCase {
    Op op;
    int nth;          // which of the calls with that path fails
    const char *path; // the path (for FindNext, the search's pattern)
    std::vector<APIRET> codes;
    std::vector<std::string> args;
    bool exits; // the program ends inside the tree removal
    int status;
    std::string progress; // standard output, for the cases that exit
    std::string err;      // "#" stands for the code
    std::string left;
};

const std::vector<APIRET> every = {ERR_ACCESS_DENIED, ERR_PATH_NOT_FOUND, ERR_NO_FILES,
                                   ERR_GEN_FAILURE};
const std::vector<std::string> ARGS = {"/y", "Tree", "Next"};

const FaultCase fault_cases[] = {
    // The run sequence's first search.
    {Op::FindFirst,
     1,
     "Tree",
     {ERR_ACCESS_DENIED, ERR_GEN_FAILURE},
     ARGS,
     false,
     1,
     "",
     "Unknown file find error.  Sorry.\n",
     NEXT + OTHER + TREE},
    {Op::FindFirst,
     1,
     "Tree",
     {ERR_PATH_NOT_FOUND},
     ARGS,
     false,
     0,
     "",
     "Unable to kill whole drive \"TREE\"\n",
     OTHER + TREE},
    {Op::FindFirst,
     1,
     "Tree",
     {ERR_NO_FILES},
     ARGS,
     false,
     0,
     "",
     "Unable to find directory \"TREE\"\n",
     OTHER + TREE},
    // The three passes' searches over the matched directory and below it.
    {Op::FindFirst, 1, "Tree\\*", every, ARGS, false, 0, "", NOT_REMOVED,
     OTHER + "Tree/\nTree/Sub/\nTree/Sub/inner.txt\n"},
    {Op::FindFirst, 2, "Tree\\*", every, ARGS, false, 0, "", NOT_REMOVED,
     OTHER + "Tree/\nTree/file1.txt\nTree/file2.txt\nTree/ro.txt\n"},
    {Op::FindFirst, 2, "Tree\\Sub\\*", every, ARGS, false, 0, "", SUB_STAYS + NOT_REMOVED,
     OTHER + "Tree/\nTree/Sub/\nTree/Sub/inner.txt\n"},
    {Op::FindFirst,
     2,
     "Tree\\*",
     every,
     {"/y", "/v", "Tree"},
     false,
     0,
     "",
     "   File \"TREE\\RO.TXT\" cannot be deleted.\n" + NOT_REMOVED,
     NEXT + OTHER + "Tree/\nTree/ro.txt\n"},
    // The run sequence's next match.
    {Op::FindNext,
     1,
     "Tree",
     {ERR_ACCESS_DENIED, ERR_PATH_NOT_FOUND, ERR_GEN_FAILURE},
     ARGS,
     false,
     THE_CODE,
     "",
     "DosFindNext error: return code = #\n",
     NEXT + OTHER},
    {Op::FindNext, 1, "Tree", {ERR_NO_FILES}, ARGS, false, 0, "", "", OTHER},
    // The subdirectory pass's next entry, in the matched directory and below.
    {Op::FindNext,
     2,
     "Tree\\*",
     {ERR_ACCESS_DENIED, ERR_PATH_NOT_FOUND, ERR_GEN_FAILURE},
     ARGS,
     true,
     THE_CODE,
     "Deleting TREE...\n",
     "DosFindNext error: return code = #\n",
     NEXT + OTHER + TREE},
    {Op::FindNext,
     1,
     "Tree\\Sub\\*",
     {ERR_ACCESS_DENIED, ERR_PATH_NOT_FOUND, ERR_GEN_FAILURE},
     ARGS,
     true,
     THE_CODE,
     "Deleting TREE...\nDeleting TREE\\SUB...\n",
     "DosFindNext error: return code = #\n",
     NEXT + OTHER + TREE},
    {Op::FindNext,
     2,
     "Tree\\*",
     {ERR_NO_FILES},
     ARGS,
     false,
     0,
     "",
     NOT_REMOVED,
     OTHER + "Tree/\nTree/Sub/\nTree/Sub/inner.txt\n"},
    // The file pass's next entry: the rest of the files stay.
    {Op::FindNext, 4, "Tree\\*", every, ARGS, false, 0, "", NOT_REMOVED,
     OTHER + "Tree/\nTree/file2.txt\nTree/ro.txt\n"},
    // Removing the directories.
    {Op::DeleteDir, 1, "Tree", every, ARGS, false, 0, "", NOT_REMOVED, OTHER + "Tree/\n"},
    {Op::DeleteDir,
     1,
     "Tree\\Sub",
     {ERR_ACCESS_DENIED},
     ARGS,
     false,
     0,
     "",
     SUB_STAYS + NOT_REMOVED,
     OTHER + "Tree/\nTree/Sub/\n"},
    {Op::DeleteDir,
     1,
     "Tree\\Sub",
     {ERR_PATH_NOT_FOUND, ERR_NO_FILES, ERR_GEN_FAILURE},
     ARGS,
     false,
     0,
     "",
     NOT_REMOVED,
     OTHER + "Tree/\nTree/Sub/\n"},
    // Deleting files.
    {Op::Delete,
     1,
     "Tree\\file1.txt",
     {ERR_ACCESS_DENIED},
     ARGS,
     false,
     0,
     "",
     "   File \"TREE\\FILE1.TXT\" cannot be deleted.\n" + NOT_REMOVED,
     OTHER + "Tree/\nTree/file1.txt\n"},
    {Op::Delete,
     1,
     "Tree\\file1.txt",
     {ERR_PATH_NOT_FOUND, ERR_NO_FILES, ERR_GEN_FAILURE},
     ARGS,
     false,
     0,
     "",
     NOT_REMOVED,
     OTHER + "Tree/\nTree/file1.txt\n"},
    {Op::Delete,
     1,
     "Tree\\Sub\\inner.txt",
     {ERR_ACCESS_DENIED},
     ARGS,
     false,
     0,
     "",
     "   File \"TREE\\SUB\\INNER.TXT\" cannot be deleted.\n" + SUB_STAYS + NOT_REMOVED,
     OTHER + "Tree/\nTree/Sub/\nTree/Sub/inner.txt\n"},
    {Op::Delete,
     1,
     "Tree\\Sub\\inner.txt",
     {ERR_PATH_NOT_FOUND, ERR_NO_FILES, ERR_GEN_FAILURE},
     ARGS,
     false,
     0,
     "",
     SUB_STAYS + NOT_REMOVED,
     OTHER + "Tree/\nTree/Sub/\nTree/Sub/inner.txt\n"},
    {Op::Delete,
     1,
     "Tree\\ro.txt",
     {ERR_PATH_NOT_FOUND, ERR_NO_FILES, ERR_GEN_FAILURE},
     ARGS,
     false,
     0,
     "",
     NOT_REMOVED,
     OTHER + "Tree/\nTree/ro.txt\n"},
    {Op::Delete,
     2,
     "Tree\\ro.txt",
     {ERR_ACCESS_DENIED},
     ARGS,
     false,
     0,
     "",
     "   File \"TREE\\RO.TXT\" cannot be deleted.\n" + NOT_REMOVED,
     OTHER + "Tree/\nTree/ro.txt\n"},
    // Looking at a refused file, and making it writable.
    {Op::QueryPathInfo, 1, "Tree\\ro.txt", every, ARGS, false, 0, "",
     "   File \"TREE\\RO.TXT\" cannot be deleted.\n" + NOT_REMOVED, OTHER + "Tree/\nTree/ro.txt\n"},
    {Op::Chmod,
     1,
     "Tree\\ro.txt",
     {ERR_ACCESS_DENIED},
     ARGS,
     false,
     0,
     "",
     "   File \"TREE\\RO.TXT\" cannot be deleted.\n" + NOT_REMOVED,
     OTHER + "Tree/\nTree/ro.txt\n"},
    {Op::Chmod,
     1,
     "Tree\\ro.txt",
     {ERR_ACCESS_DENIED},
     {"/y", "/v", "Tree"},
     false,
     0,
     "",
     "   File \"TREE\\RO.TXT\" cannot be deleted.\n" + NOT_REMOVED,
     NEXT + OTHER + "Tree/\nTree/ro.txt\n"},
};

std::string with_code(std::string text, APIRET code)
{
    std::size_t at = text.find('#');
    if (at != std::string::npos)
        text.replace(at, 1, std::to_string(code));
    return text;
}

class Faults : public ModuleTest {};

TEST_F(Faults, EachFailingCallEndsAsItsCodeSays)
{
    for (const FaultCase &c : fault_cases) {
        for (APIRET code : c.codes) {
            std::string args;
            for (const std::string &a : c.args)
                args += " " + a;
            SCOPED_TRACE(std::string(c.path) + " call " + std::to_string(c.nth) + " of op " +
                         std::to_string(static_cast<int>(c.op)) + " gives " + std::to_string(code) +
                         ";" + args);
            fresh();
            build_tree();
            fake::fail(c.op, c.nth, code, c.path);
            int status = c.status == THE_CODE ? static_cast<int>(code) : c.status;
            if (c.exits) {
                std::string expected =
                    c.progress + with_code(c.err, code) + exit_report(NO, NO, NO, NO, c.left);
                EXPECT_EXIT(run_to_exit(c.args), ::testing::ExitedWithCode(status),
                            ::testing::Eq(expected));
                continue;
            }
            EXPECT_EQ(run(c.args), status);
            EXPECT_EQ(err.str(), with_code(c.err, code));
            EXPECT_EQ(fake::listing(), c.left);
            // Only a failed next match leaves the run sequence's search open.
            EXPECT_EQ(fake::open_searches(), c.status == THE_CODE ? 1 : 0);
        }
    }
}

} // namespace
