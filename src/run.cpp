// The run: settings, then each path argument in turn, each matching
// directory confirmed, emptied and removed.
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "razedir.h"

constexpr int GO_ON = -1;
// With RAZEDIR_STATUS=strict, the status of a run that reached its end
// although something it was asked to remove stays.
constexpr int SOMETHING_STAYED = 2;

// The first key that upper-cases to Y or N, or what _getch gave instead
// of a key (below 0).
static int read_letter()
{
    for (;;) {
        int ch = _getch();
        if (ch < 0)
            return ch;
        ch = upper(static_cast<char>(ch));
        if (ch == 'Y' || ch == 'N')
            return ch;
    }
}

// Enter (13), Backspace (8), or what _getch gave instead of a key (below
// 0); others are ignored.
static int read_enter_or_backspace()
{
    for (;;) {
        int ch2 = _getch();
        if (ch2 < 0 || ch2 == 13 || ch2 == 8)
            return ch2;
    }
}

// The letter confirmed with Enter, or what _getch gave instead of a key.
static int read_answer()
{
    for (;;) {
        int letter = read_letter();
        if (letter < 0)
            return letter;
        _putch(letter);
        int ch2 = read_enter_or_backspace();
        if (ch2 == 13)
            return letter;
        if (ch2 < 0)
            return ch2;
        _putch(8); // Backspace: take the letter back
        _putch(' ');
        _putch(8);
    }
}

char getYNans()
{
    int ch = read_answer();
    // After a stop the question starts again where the shell has left the
    // cursor, with no end of line before it.
    if (ch == CONTINUED_AFTER_STOP)
        return ASK_AGAIN;
    std::cout << std::endl;
    return ch < 0 ? 'N' : static_cast<char>(ch); // N also when the keyboard fails
}

// The directory prefix of arg: up to its last separator, or its drive.
static void derive_root(char *root_spec, const char *arg)
{
    std::size_t n = prefix_length(arg);
    std::memcpy(root_spec, arg, n);
    root_spec[n] = '\0';
}

// Confirms, empties and removes one matched directory.  True when it was
// to be removed and stays: whatever stays inside it keeps it in place.
static bool biff_match(const char *root_spec, const char *name)
{
    char dirtobiff[MAXREAL + 1], shown[MAXDIR + 1];
    if (is_dot_name(name))
        return false;
    // Without a directory part a name such as "c:x" would read as x on a
    // drive: the current directory in front makes it name the match.
    bool reads_as_drive = root_spec[0] == '\0' && has_drive(name);
    if (!build_paths(dirtobiff, shown, reads_as_drive ? ".\\" : root_spec, root_spec, "", name)) {
        report_too_long("", root_spec, "", name);
        return true;
    }

    char ch = 'Y';
    if (prompt == YES) {
        // Names on this host may differ in case alone: where the path
        // upper-cased could also name another entry, the question shows
        // it as built, so that it always says which directory it means.
        if (unique_upper_cased(dirtobiff))
            strupr(shown);
        do
            put_message(std::cout, "Delete \"", shown, "\" and all its subdirectories? (Y/N) ");
        while ((ch = getYNans()) == ASK_AGAIN);
    }
    if (ch != 'Y')
        return false;

    if (verbose == YES || quiet == NO)
        report_deleting(strupr(shown));

    // Without a line per file, the host may delete files ahead of the walk.
    if (verbose == NO)
        delete_ahead(dirtobiff);
    BiffDir(dirtobiff, shown);
    if (DosDeleteDir(dirtobiff) == NO_ERROR)
        return false;
    if (quiet == NO)
        put_message(std::cerr, "Could not fully remove directory \"", strupr(shown),
                    "\".  Sorry.\n");
    return true;
}

// Handles one path argument, with *stayed set when something it names
// stays; returns GO_ON, or the exit status when the run must end now.
static int biff_argument(char *arg, bool *stayed)
{
    std::size_t len = drop_trailing_separator(arg);
    if (len > MAXDIR) {
        report_too_long("", arg, "", "");
        *stayed = true;
        return GO_ON;
    }

    char root_spec[MAXDIR + 1], biffspec[MAXDIR + 1];
    derive_root(root_spec, arg);
    std::memcpy(biffspec, arg, len + 1);

    HDIR fHandle = HDIR_CREATE;
    ULONG fCount = 1;
    FILEFINDBUF3 fBuf;
    APIRET rc = DosFindFirst(biffspec, &fHandle, DIRECTORY_FILTER, &fBuf, sizeof fBuf, &fCount,
                             FIL_STANDARD);
    if (rc == ERR_NO_FILES || rc == ERR_PATH_NOT_FOUND)
        *stayed = true;
    if (rc == ERR_NO_FILES) {
        if (quiet == NO)
            put_message(std::cerr, "Unable to find directory \"", strupr(biffspec), "\"\n");
        return GO_ON;
    }
    if (rc == ERR_PATH_NOT_FOUND) {
        if (quiet == NO)
            put_message(std::cerr, "Unable to kill whole drive \"", strupr(biffspec), "\"\n");
        return GO_ON;
    }
    if (rc != NO_ERROR) {
        std::cerr << "Unknown file find error.  Sorry.\n";
        return 1;
    }

    do {
        if (biff_match(root_spec, fBuf.achName))
            *stayed = true;
        rc = DosFindNext(fHandle, &fBuf, sizeof fBuf, &fCount);
    } while (rc == NO_ERROR);
    if (rc != ERR_NO_FILES) {
        report_find_next_error(rc);
        return static_cast<int>(rc);
    }
    DosFindClose(fHandle);
    return GO_ON;
}

// RAZEDIR_STATUS=strict (in any case, as the switch letters) asks for
// SOMETHING_STAYED where it applies; unset or empty, the run keeps the
// default statuses.  Any other value is reported and ignored.  Read before
// anything else is written.
static bool strict_status()
{
    const char *value = std::getenv("RAZEDIR_STATUS");
    if (value == nullptr || value[0] == '\0')
        return false;
    if (same_upper_cased(value, "strict"))
        return true;
    put_message(std::cerr, "RAZEDIR_STATUS \"", value, "\" is not valid; it is ignored.\n");
    return false;
}

int razedir_main(int argc, char *argv[])
{
    bool strict = strict_status();
    const char *value = std::getenv("RAZEDIR");
    if (value != nullptr)
        proc_envp(1, value);
    proc_cmdline(argc, argv);

    answer got_one = NO;
    bool stayed = false;
    for (int i = 1; i < argc; i++) {
        if (is_switch(argv[i]))
            continue;
        got_one = YES;
        int status = biff_argument(argv[i], &stayed);
        if (status != GO_ON)
            return status;
    }
    if (got_one == NO) {
        std::cout << "Required parameter missing.\n";
        return 1;
    }
    // A mount point among an argument's matches is passed over by the
    // search itself; one inside a tree keeps the tree in place anyway.
    if (mount_points_skipped() != 0)
        stayed = true;
    return strict && stayed ? SOMETHING_STAYED : 0;
}
