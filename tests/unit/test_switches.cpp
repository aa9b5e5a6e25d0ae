// Settings from the environment value and the command line, the messages
// of invalid switches, and the help screen.
#include "module_test.h"

#include <iomanip>
#include <iostream>

namespace {

// Compared byte for byte: in the runs that exit it must follow the messages on standard error, and
// in the last test it is all that help_screen writes.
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

// Takes a string and not a char because a rejected character may be several bytes of UTF-8, which
// the message must show whole. The results can be joined where a run reports more than one switch.
std::string invalid(const std::string &c)
{
    return "Switch \"" + c + "\" is not valid.\n\n";
}

// One run and what it must leave. Both kinds of row end with status 1, so it is the text and the
// settings that tell them apart: a row that does not exit names no path and stops at the missing
// parameter.
struct SwitchCase {
    const char *env; // null: the variable is not set
    std::vector<std::string> args;
    bool exits; // the help screen and status 1
    // The settings when the run ends. For a row that exits, only the switches before the one that
    // ended it count: "/yh" leaves prompt at NO, "/hy" leaves it at YES.
    answer prompt, force, quiet, verbose;
    std::string messages;           // standard error, before any help screen
    // Switches that were read are taken out and the leading character stays, so "/fqy" becomes
    // "/". Not compared for rows that exit.
    std::vector<std::string> after; // the arguments as left, when the run goes on
};

// The environment value is read first, so "/V" there and "/q" as an argument end with quiet YES
// and verbose NO. A bad switch in the environment is reported and drops the rest of that value,
// but the run goes on: "/fXq" sets force and not quiet. On the command line the first bad switch
// ends the run with the help screen.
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
    // A character of UTF-8 is shown whole, to the last code point.
    {"/\xc3\xa9", {}, false, YES, NO, NO, NO, invalid("\xc3\xa9"), {}},
    {"/\xf4\x8f\xbf\xbf", {}, false, YES, NO, NO, NO, invalid("\xf4\x8f\xbf\xbf"), {}},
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
    {nullptr, {"/f\xf4\x80\x80\x80q"}, true, YES, YES, NO, NO, invalid("\xf4\x80\x80\x80"), {}},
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
        // A tree that must survive: in the row "/y", "Tree", "/Z" the prompt is off and the
        // directory is named before the bad switch, yet nothing may be deleted.
        fake::add_file("Tree/f.txt");
        if (c.exits) {
            std::string expected =
                c.messages + HELP +
                exit_report(c.prompt, c.force, c.quiet, c.verbose, "Tree/\nTree/f.txt\n");
            // The statement runs in a child process, whose settings and tree this process can't
            // see; exit_report stands for the text the child prints about them. Eq matches the
            // whole output, where a plain string would be taken as a regular expression.
            EXPECT_EXIT(run_to_exit(c.args, c.env), ::testing::ExitedWithCode(1),
                        ::testing::Eq(expected));
        } else {
            EXPECT_EQ(run(c.args, c.env), 1);
            EXPECT_EQ(err.str(), c.messages);
            EXPECT_EQ(out.str(), "Required parameter missing.\n");
            EXPECT_EQ(args_after, c.after);
            // This run took place in the test's own process, so the program's settings can be read
            // directly.
            EXPECT_EQ(prompt, c.prompt);
            EXPECT_EQ(force_delete, c.force);
            EXPECT_EQ(quiet, c.quiet);
            EXPECT_EQ(verbose, c.verbose);
        }
    }
}

// An argument that fails as switches although it names a directory: one
// line shows it written as a path, each form quoted for the shell where it
// needs to be and shown as names are, before the blank line and the help.
TEST_F(Switches, ADirectoryThatReadsAsSwitchesIsShownAsAPath)
{
    // "C:/" adds three characters, so the first name makes a path of exactly MAXDIR characters and
    // the second one of MAXDIR + 1, for which no path is suggested.
    const std::string fits(MAXDIR - 3, 'z'), too_long(MAXDIR - 2, 'z');
    // A quote inside a quoted form is written '\'' (close, escaped quote, reopen). Quoting is
    // decided for each form alone: C:/zzz needs none, while \zzz has it for its backslash. The
    // last rows get no suggestion: a path ending in a dot entry, a wildcard, and a file.
    struct {
        std::string arg;
        bool terminal;
        std::string messages;
    } cases[] = {
        {"/it's", false,
         "Switch \"i\" is not valid.\n"
         "\"/it's\" is a directory: write it as 'C:/it'\\''s' or '\\it'\\''s'.\n\n"},
        {"/Tree\\Sub", false,
         "Switch \"T\" is not valid.\n"
         "\"/Tree\\Sub\" is a directory: write it as 'C:/Tree\\Sub' or '\\Tree\\Sub'.\n\n"},
        {"/e\x1b[2J", true,
         "Switch \"e\" is not valid.\n"
         "\"/e?[2J\" is a directory: write it as 'C:/e?[2J' or '\\e?[2J'.\n\n"},
        {"/" + fits, false,
         "Switch \"z\" is not valid.\n\"/" + fits + "\" is a directory: write it as C:/" + fits +
             " or '\\" + fits + "'.\n\n"},
        {"/" + too_long, false, "Switch \"z\" is not valid.\n\n"},
        {"/Tree/.", false, "Switch \"T\" is not valid.\n\n"},
        {"/Tree/Sub/..", false, "Switch \"T\" is not valid.\n\n"},
        {"/T*", false, "Switch \"T\" is not valid.\n\n"},
        {"/Tree/f.txt", false, "Switch \"T\" is not valid.\n\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arg);
        fresh();
        // Every row gets all these entries, so a row without the suggestion lacks it because of
        // how its argument is written or what it names, not because the entry is absent.
        fake::add_dir("it's");
        fake::add_dir("Tree/Sub");
        fake::add_file("Tree/f.txt");
        fake::add_dir("e\x1b[2J");
        fake::add_dir(fits);
        fake::add_dir(too_long);
        fake::set_terminal(2, c.terminal);
        // The listing is taken before the run, so it also checks that nothing was removed. The
        // settings are the defaults because the first letter of each argument is already invalid.
        std::string expected = c.messages + HELP + exit_report(YES, NO, NO, NO, fake::listing());
        EXPECT_EXIT(run_to_exit({c.arg}), ::testing::ExitedWithCode(1), ::testing::Eq(expected));
    }
}

TEST_F(Switches, HelpScreenIsExactAndLeavesTheFillCharacterAlone)
{
    help_screen();
    // The width holds for this one output but a fill character would persist: with the fill left
    // at '0' this would print "007" and not two spaces and a 7.
    std::cout << std::setw(3) << 7;
    EXPECT_EQ(out.str(), HELP + "  7");
}

} // namespace
