// RAZEDIR_STATUS: with "strict", in any case, a run that reaches its end
// exits with 2 when anything it was asked to remove stays; every other
// status, and all that the run writes and removes, stay as they are
// without it.
#include "module_test.h"

#include <cstdlib>

namespace {

enum Arrange { NOTHING, REFUSED_FILE, REFUSED_DIR, REFUSED_TOP, MOUNT_MATCH, MOUNT_INSIDE };

void arrange(Arrange a)
{
    switch (a) {
    case REFUSED_FILE:
        fake::refuse("Tree/Sub/f.txt");
        break;
    case REFUSED_DIR:
        fake::refuse("Tree/Sub");
        break;
    case REFUSED_TOP:
        fake::refuse("Tree");
        break;
    case MOUNT_MATCH:
        fake::mount_at("a/m");
        break;
    case MOUNT_INSIDE:
        fake::mount_at("Tree/Sub/m");
        break;
    case NOTHING:
        break;
    }
}

struct StatusCase {
    const char *what;
    std::vector<std::string> args;
    Arrange arrangement;
    std::vector<int> keys; // answers at the prompt
    int status, strict;    // without and with RAZEDIR_STATUS=strict
};

const std::string ARG_TOO_LONG = std::string(257, 'z');

const StatusCase status_cases[] = {
    {"found and removed", {"/y", "Tree", "a\\b*"}, NOTHING, {}, 0, 0},
    {"not found", {"/y", "missing"}, NOTHING, {}, 0, 2},
    {"not found, quiet", {"/qy", "missing"}, NOTHING, {}, 0, 2},
    {"a file, not a directory", {"/y", "Tree\\g.txt"}, NOTHING, {}, 0, 2},
    {"whole drive", {"/y", "C:\\"}, NOTHING, {}, 0, 2},
    {"refused file", {"/y", "Tree"}, REFUSED_FILE, {}, 0, 2},
    {"refused file, quiet", {"/qy", "Tree"}, REFUSED_FILE, {}, 0, 2},
    {"refused directory", {"/y", "Tree"}, REFUSED_DIR, {}, 0, 2},
    {"refused top-level directory, quiet", {"/qy", "Tree"}, REFUSED_TOP, {}, 0, 2},
    {"mount point among the matches", {"/y", "a\\*"}, MOUNT_MATCH, {}, 0, 2},
    {"mount point the only match", {"/y", "a\\m"}, MOUNT_MATCH, {}, 0, 2},
    {"mount point inside the tree", {"/y", "Tree"}, MOUNT_INSIDE, {}, 0, 2},
    {"argument too long", {"/y", ARG_TOO_LONG}, NOTHING, {}, 0, 2},
    {"match too long", {"/y", "Deep\\" + LONG_DIR + "\\n*"}, NOTHING, {}, 0, 2},
    {"inner path too long", {"/y", "Deep"}, NOTHING, {}, 0, 2},
    {"answered N", {"Tree"}, NOTHING, {'n', 13}, 0, 0},
    {"answered N, then Y", {"Tree", "FOO"}, NOTHING, {'n', 13, 'y', 13}, 0, 0},
    {"dots passed over", {"/y", "a\\..", "."}, NOTHING, {}, 0, 0},
    {"removed, not found, removed", {"/y", "Tree", "missing", "FOO"}, NOTHING, {}, 0, 2},
    {"answered N, refused", {"FOO", "Tree"}, REFUSED_FILE, {'n', 13, 'y', 13}, 0, 2},
    {"not found before a failed first search", {"/y", "missing", "x:foo"}, NOTHING, {}, 1, 1},
    {"no path", {"/y"}, NOTHING, {}, 1, 1},
};

class Status : public ModuleTest {
  protected:
    void TearDown() override
    {
        unsetenv("RAZEDIR_STATUS");
        ModuleTest::TearDown();
    }

    struct Outcome {
        int status;
        std::string out, err, listing;
    };

    Outcome run_case(const StatusCase &c, const char *value)
    {
        fresh();
        if (value != nullptr)
            setenv("RAZEDIR_STATUS", value, 1);
        else
            unsetenv("RAZEDIR_STATUS");
        build_arguments_tree();
        arrange(c.arrangement);
        fake::queue_keys(c.keys);
        int status = run(c.args);
        return Outcome{status, out.str(), err.str(), fake::listing()};
    }
};

// The value's letters are read in any case, as the switch letters are.
const char *const strict_values[] = {"strict", "STRICT", "Strict", "sTrIcT"};

TEST_F(Status, StrictGivesTwoWhereSomethingStaysAndChangesNothingElse)
{
    for (const StatusCase &c : status_cases) {
        SCOPED_TRACE(c.what);
        Outcome plain = run_case(c, nullptr);
        EXPECT_EQ(plain.status, c.status);
        for (const char *value : strict_values) {
            SCOPED_TRACE(value);
            Outcome strict = run_case(c, value);
            EXPECT_EQ(strict.status, c.strict);
            EXPECT_EQ(strict.out, plain.out);
            EXPECT_EQ(strict.err, plain.err);
            EXPECT_EQ(strict.listing, plain.listing);
        }
    }
}

// A step of the search over an argument's matches that fails ends the run
// with its code, whatever was left before.
TEST_F(Status, StrictKeepsTheCodeOfAFailedStep)
{
    for (const char *value : {static_cast<const char *>(nullptr), "strict"}) {
        SCOPED_TRACE(value == nullptr ? "unset" : value);
        fresh();
        if (value != nullptr)
            setenv("RAZEDIR_STATUS", value, 1);
        build_arguments_tree();
        fake::fail(fake::Op::FindNext, 1, ERR_NOT_ENOUGH_MEMORY, "a\\*");
        EXPECT_EQ(run({"/y", "missing", "a\\*"}), 8);
    }
}

// Any other value is reported before anything else the run writes, with
// each control byte shown as "?" on a terminal, and leaves the default.
TEST_F(Status, OtherValuesAreReportedFirstAndIgnored)
{
    struct {
        const char *value;
        bool terminal;
        std::string message;
    } cases[] = {
        {"", false, ""},
        {"x", false, "RAZEDIR_STATUS \"x\" is not valid; it is ignored.\n"},
        {"STRICTLY", false, "RAZEDIR_STATUS \"STRICTLY\" is not valid; it is ignored.\n"},
        {"STRIC", false, "RAZEDIR_STATUS \"STRIC\" is not valid; it is ignored.\n"},
        // Only a to z match in either case, as in the switches: İ is no I.
        {"STR\304\260CT", false, "RAZEDIR_STATUS \"STR\304\260CT\" is not valid; it is ignored.\n"},
        {"strict ", false, "RAZEDIR_STATUS \"strict \" is not valid; it is ignored.\n"},
        {"a\x1b[2Jb", true, "RAZEDIR_STATUS \"a?[2Jb\" is not valid; it is ignored.\n"},
        {"a\x1b[2Jb", false, "RAZEDIR_STATUS \"a\x1b[2Jb\" is not valid; it is ignored.\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        fresh();
        share_streams();
        setenv("RAZEDIR_STATUS", c.value, 1);
        fake::set_terminal(2, c.terminal);
        build_arguments_tree();
        fake::queue_keys({'y', 13});
        EXPECT_EQ(run({"Tree", "missing"}), 0);
        EXPECT_EQ(both.str(), c.message + "Delete \"TREE\" and all its subdirectories? (Y/N) \n"
                                          "Deleting TREE...\nDeleting TREE\\SUB...\n"
                                          "Unable to find directory \"MISSING\"\n");
    }
}

} // namespace
