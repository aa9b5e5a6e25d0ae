// Settings from the environment value and the command line, the messages
// of invalid switches, and the help screen.
#include "module_test.h"

#include <iomanip>
#include <iostream>

namespace {

const std::string HELP =
    "OS/2 RazeDir ver. 2.00\n"
    "Deletes a directory and all the subdirectories and files in it.\n\n"
    "To Delete one or more files and directories:\n"
    "RAZEDIR /[FHY{Q|V}] [drive:]path [[drive:]path[...]]\n\n"
    "  /F              Uses DosForceDelete so files are not recoverable.\n"
    "  /H,?            Show this help screen.\n"
    "  /Q              Quiet mode - no output.\n"
    "  /V              Verbose mode - extra output.\n"
    "  /Y              Suppresses prompting to confirm you want to delete\n"
    "                  the subdirectory.\n"
    "  [drive:]path    Specifies the name of the directory you want to delete.\n\n"
    "Note: Use RAZEDIR cautiously. Every file and subdirectory within the\n"
    "specified directory will be deleted.\n\n"
    "You can set a RAZEDIR environment variable to have your favorite switches.\n"
    "Its syntax is the same as the command-line syntax for switches.\n"
    "Command-line switches override environment switches, and help can't be an\n"
    "environment switch.\n";

std::string invalid(const std::string &c)
{
    return "Switch \"" + c + "\" is not valid.\n\n";
}

struct SwitchCase {
    const char *env; // null: the variable is not set
    std::vector<std::string> args;
    bool exits; // the help screen and status 1
    answer prompt, force, quiet, verbose;
    std::string messages;           // standard error, before any help screen
    std::vector<std::string> after; // the arguments as left, when the run goes on
};

const SwitchCase switch_cases[] = {
    {nullptr, {"/"}, false, YES, NO, NO, NO, "", {"/"}},
    {nullptr, {"-"}, false, YES, NO, NO, NO, "", {"-"}},
    {nullptr, {"/fqy"}, false, NO, YES, YES, NO, "", {"/"}},
    {nullptr, {"/f/q/y"}, false, NO, YES, YES, NO, "", {"/"}},
    {nullptr, {"-f-q-y"}, false, NO, YES, YES, NO, "", {"-"}},
    {nullptr, {"-/f"}, false, YES, YES, NO, NO, "", {"-"}},
    {nullptr, {"/f q y"}, false, NO, YES, YES, NO, "", {"/"}},
    {nullptr, {"/FQY", "-V"}, false, NO, YES, NO, YES, "", {"/", "-"}},
    {nullptr, {"/qv"}, false, YES, NO, NO, YES, "", {"/"}},
    {nullptr, {"/vq"}, false, YES, NO, YES, NO, "", {"/"}},
    {"/Q", {"/V"}, false, YES, NO, NO, YES, "", {"/"}},
    {"/V", {"/q"}, false, YES, NO, YES, NO, "", {"/"}},
    {"/Y", {"/q"}, false, NO, NO, YES, NO, "", {"/"}},
    {"-fv", {}, false, YES, YES, NO, YES, "", {}},
    {" /y", {}, false, YES, NO, NO, NO, "", {}},
    {"y", {}, false, YES, NO, NO, NO, "", {}},
    {"", {}, false, YES, NO, NO, NO, "", {}},
    {"/yh", {}, false, NO, NO, NO, NO, invalid("h"), {}},
    {"/hy", {}, false, YES, NO, NO, NO, invalid("h"), {}},
    {"/?", {}, false, YES, NO, NO, NO, invalid("?"), {}},
    {"/fXq", {"/y"}, false, NO, YES, NO, NO, invalid("X"), {"/"}},
    {"/\t", {}, false, YES, NO, NO, NO, invalid("\t"), {}},
    {nullptr, {"/?"}, true, YES, NO, NO, NO, "", {}},
    {nullptr, {"/H"}, true, YES, NO, NO, NO, "", {}},
    {nullptr, {"/hy"}, true, YES, NO, NO, NO, "", {}},
    {nullptr, {"/yh"}, true, NO, NO, NO, NO, "", {}},
    {nullptr, {"/hx"}, true, YES, NO, NO, NO, "", {}},
    {nullptr, {"/h", "/x"}, true, YES, NO, NO, NO, "", {}},
    {nullptr, {"/x", "/h"}, true, YES, NO, NO, NO, invalid("x"), {}},
    {nullptr, {"/fx"}, true, YES, YES, NO, NO, invalid("x"), {}},
    {nullptr, {"-old"}, true, YES, NO, NO, NO, invalid("o"), {}},
    {nullptr, {"/f\tq"}, true, YES, YES, NO, NO, invalid("\t"), {}},
    {nullptr, {"Tree", "/?"}, true, YES, NO, NO, NO, "", {}},
    {nullptr, {"/y", "Tree", "/Z"}, true, NO, NO, NO, NO, invalid("Z"), {}},
    {"/qh", {"/x"}, true, YES, NO, YES, NO, invalid("h") + invalid("x"), {}},
};

class Switches : public ModuleTest {};

TEST_F(Switches, SettingsAndMessagesFollowTheSwitchesInOrder)
{
    for (const SwitchCase &c : switch_cases) {
        std::string shown = std::string(c.env ? c.env : "(unset)") + " |";
        for (const std::string &a : c.args)
            shown += " " + a;
        SCOPED_TRACE(shown);
        fresh();
        fake::add_file("Tree/f.txt");
        if (c.exits) {
            std::string expected =
                c.messages + HELP +
                exit_report(c.prompt, c.force, c.quiet, c.verbose, "Tree/\nTree/f.txt\n");
            EXPECT_EXIT(run_to_exit(c.args, c.env), ::testing::ExitedWithCode(1),
                        ::testing::Eq(expected));
        } else {
            EXPECT_EQ(run(c.args, c.env), 1);
            EXPECT_EQ(err.str(), c.messages);
            EXPECT_EQ(out.str(), "Required parameter missing.\n");
            EXPECT_EQ(args_after, c.after);
            EXPECT_EQ(prompt, c.prompt);
            EXPECT_EQ(force_delete, c.force);
            EXPECT_EQ(quiet, c.quiet);
            EXPECT_EQ(verbose, c.verbose);
        }
    }
}

TEST_F(Switches, HelpScreenIsExactAndLeavesTheFillCharacterAlone)
{
    help_screen();
    std::cout << std::setw(3) << 7;
    EXPECT_EQ(out.str(), HELP + "  7");
}

} // namespace
