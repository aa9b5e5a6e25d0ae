// The settings, the switches that set them from the environment and the
// command line, and the help screen.
#include <cstdlib>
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

// Shows the whole character at c, all the bytes of a UTF-8 sequence.
static void report_invalid(const char *c)
{
    std::cerr << "Switch \"";
    std::cerr.write(c, char_length(c));
    std::cerr << "\" is not valid.\n\n";
}

void proc_envp(int, const char *envp)
{
    const char *stop;
    if ((envp[0] == '/' || envp[0] == '-') && scan_switches(envp, false, &stop) == SCAN_INVALID)
        report_invalid(stop);
}

void proc_cmdline(int argc, char *argv[])
{
    for (int i = 1; i < argc; i++) {
        char *arg = argv[i];
        if (arg[0] != '/' && arg[0] != '-')
            continue;
        const char *stop;
        switch (scan_switches(arg, true, &stop)) {
        case SCAN_DONE:
            arg[1] = '\0'; // every letter taken: the switch character stays alone
            break;
        case SCAN_INVALID:
            report_invalid(stop);
            help_screen();
            std::exit(1);
        case SCAN_HELP:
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
