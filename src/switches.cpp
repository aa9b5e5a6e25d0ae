// The settings, the switches that set them from the environment and the
// command line, the hint for a directory written as switches, and the help
// screen.
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <iostream>

#include "razedir.h"

answer prompt = YES;
answer force_delete = NO;
answer quiet = NO;
answer verbose = NO;

enum scan_end { SCAN_DONE, SCAN_HELP, SCAN_INVALID };

// Applies the switch letters behind the switch character of arg, up to
// its end, a help letter (where allowed) or an invalid character, which
// *stop is left on.
static scan_end scan_switches(const char *arg, bool help_allowed, const char **stop)
{
    const char *p = arg + 1;
    for (;; p++) {
        switch (upper(*p)) {
        case '\0':
            *stop = p;
            return SCAN_DONE;
        case ' ':
        case '/':
        case '-':
            break;
        case 'F':
            force_delete = YES;
            break;
        case 'Q':
            verbose = NO;
            quiet = YES;
            break;
        case 'V':
            quiet = NO;
            verbose = YES;
            break;
        case 'Y':
            prompt = NO;
            break;
        case 'H':
        case '?':
            *stop = p;
            return help_allowed ? SCAN_HELP : SCAN_INVALID;
        default:
            *stop = p;
            return SCAN_INVALID;
        }
    }
}

// Shows the whole character at c, all the bytes of a UTF-8 sequence.  The
// caller ends the message with a blank line.
static void report_invalid(const char *c)
{
    std::cerr << "Switch \"";
    std::cerr.write(c, char_length(c));
    std::cerr << "\" is not valid.\n";
}

bool is_switch(const char *arg)
{
    return arg[0] == '/' || arg[0] == '-';
}

void proc_envp(int, const char *envp)
{
    const char *stop;
    if (is_switch(envp) && scan_switches(envp, false, &stop) == SCAN_INVALID) {
        report_invalid(stop);
        std::cerr << "\n";
    }
}

// Bytes that a POSIX shell takes as they are in a word.
static bool shell_plain(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           static_cast<unsigned char>(c) >= 0x80 ||
           (c != '\0' && std::strchr("%+,-./:=@_", c) != nullptr);
}

// Longest shell word of a path of MAXDIR characters: each a quote written
// as '\'', and the quotes around.
constexpr int MAXWORD = 4 * MAXDIR + 2;

// Sets word (MAXWORD + 1 bytes) to path as one shell word: as it is where
// every byte is plain, else in single quotes, with each quote in it
// written as '\''.
static void shell_word(char *word, const char *path)
{
    bool plain = true;
    for (const char *p = path; *p != '\0'; p++)
        plain = plain && shell_plain(*p);
    if (plain) {
        std::strcpy(word, path);
        return;
    }
    char *w = word;
    *w++ = '\'';
    for (const char *p = path; *p != '\0'; p++) {
        if (*p == '\'') {
            std::memcpy(w, "'\\''", 4);
            w += 4;
        } else {
            *w++ = *p;
        }
    }
    *w++ = '\'';
    *w = '\0';
}

// True for the last component of a path that names one entry by its own
// name: a pattern may name others, and "." and ".." are passed over.
static bool plain_name(const char *name)
{
    return name[0] != '\0' && !is_dot_name(name) && !has_wildcard(name);
}

// An argument that failed as switches may be a path that the user meant,
// which cannot start with a switch character.  Where it names a directory,
// shows on standard error how to write it: behind the drive, or behind the
// current directory where it starts with "-", with "/" or with "\", each
// form quoted for the shell where it needs to be.  One trailing separator
// is dropped, as from any path.  An argument too long to be written so
// gets no hint.  Gives whether it showed one.
static bool hint_path(const char *arg)
{
    char path[MAXDIR + 1];
    if (!build_path(path, MAXDIR, arg[0] == '/' ? "C:" : "./", "", arg))
        return false;
    drop_trailing_separator(path);
    if (!plain_name(path + prefix_length(path)) || !names_directory(path))
        return false;

    char back[MAXDIR + 1];
    std::strcpy(back, arg[0] == '/' ? path + 2 : path); // the root needs no drive
    for (char *p = back; *p != '\0'; p++)
        if (*p == '/')
            *p = '\\';
    char slashed[MAXWORD + 1], backslashed[MAXWORD + 1];
    shell_word(slashed, path);
    shell_word(backslashed, back);
    put_message(std::cerr, "\"", arg, "\" is a directory: write it as ");
    put_message(std::cerr, "", slashed, " or ");
    put_message(std::cerr, "", backslashed, ".\n");
    return true;
}

void proc_cmdline(int argc, char *argv[])
{
    for (int i = 1; i < argc; i++) {
        char *arg = argv[i];
        if (!is_switch(arg))
            continue;
        const char *stop;
        switch (scan_switches(arg, true, &stop)) {
        case SCAN_DONE:
            arg[1] = '\0'; // every letter taken: the switch character stays alone
            break;
        case SCAN_INVALID:
            report_invalid(stop);
            hint_path(arg);
            std::cerr << "\n";
            help_screen();
            std::exit(1);
        case SCAN_HELP:
            if (hint_path(arg))
                std::cerr << "\n";
            help_screen();
            std::exit(1);
        }
    }
}

void help_screen()
{
    char fill = std::cout.fill();
    std::cout << "OS/2 RazeDir ver. " << std::setw(1) << version_major << "." << std::setw(2)
              << std::setfill('0') << version_minor << "\n"
              << std::setfill(fill);
    std::cout << "Deletes a directory and all the subdirectories and files in it.\n\n"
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
}
