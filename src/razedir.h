// RAZEDIR: removes whole directory trees.  Settings, constants and the
// functions of the program's module.
#ifndef RAZEDIR_H
#define RAZEDIR_H

#include <cstddef>
#include <iosfwd>

#include "platform/platform.h"

enum answer { NO = 0, YES = 1 };

// Longest path the program handles, in characters, as it is shown.
constexpr int MAXDIR = MAXPATH_SHOWN;
// Longest path given to the platform: a match whose name reads as a drive
// ("c:x") is given with ".\\" in front, which its messages leave out.
constexpr int MAXREAL = MAXPATH_GIVEN;

// The filters of the searches: the directories (an argument's matches and
// the first pass over each directory emptied), then the read-only files
// (the pass that makes them writable, with /V), then every file (the pass
// that deletes them).
constexpr ULONG DIRECTORY_FILTER = MUST_HAVE_DIRECTORY | FILE_DIRECTORY;
constexpr ULONG READONLY_FILTER =
    MUST_HAVE_READONLY | FILE_ARCHIVED | FILE_SYSTEM | FILE_HIDDEN | FILE_READONLY;
constexpr ULONG FILE_FILTER = FILE_ARCHIVED | FILE_SYSTEM | FILE_HIDDEN | FILE_READONLY;

constexpr int version_major = 2;
constexpr int version_minor = 0;

// The settings: written only while the switches are read, read-only after.
extern answer prompt;       // ask before each top-level directory
extern answer force_delete; // delete files beyond recovery
extern answer quiet;        // fewer progress lines and messages
extern answer verbose;      // longer progress lines and a line per file

// The whole run: settings from the environment and the command line, then
// every path argument.  Returns the exit status.
int razedir_main(int argc, char *argv[]);

// True for an argument that starts with a switch character, "/" or "-":
// its letters are switches, never a path.
bool is_switch(const char *arg);

void proc_envp(int argc, const char *envp);
void proc_cmdline(int argc, char *argv[]);
void help_screen();

// Empties the directory dir (the real path) whose display text is shown.
void BiffDir(const char *dir, const char *shown);

// The key reader of the question just shown: 'Y' or 'N' once a letter is
// confirmed with Enter, then an end of line; ASK_AGAIN, with no end of
// line, when the program was stopped while it waited, since what was typed
// before the stop does not count and the question is to be shown again.
constexpr char ASK_AGAIN = '\0';
char getYNans();

// Sets buf (limit + 1 bytes) to head, sep and tail; false, with buf
// untouched, when they would be longer than limit.
bool build_path(char *buf, int limit, const char *head, const char *sep, const char *tail);

// Sets shown (MAXDIR + 1 bytes) to shown_head, sep and tail, and real
// (MAXREAL + 1 bytes) to real_head, sep and tail, where real_head is
// shown_head or at most two characters longer; false, with neither
// touched, when the shown path would be longer than MAXDIR.
bool build_paths(char *real, char *shown, const char *real_head, const char *shown_head,
                 const char *sep, const char *tail);

// Writes one message to os (std::cout or std::cerr) and flushes it: its
// opening text, the path or name shown and its closing text.  On a
// terminal each control byte of the path is written as "?", so that a
// name cannot rewrite what the screen shows.
void put_message(std::ostream &os, const char *open, const char *shown, const char *close);

// Drops one trailing separator from path, as from every path argument;
// gives the length left.
std::size_t drop_trailing_separator(char *path);

// Writes the progress line of a directory about to be emptied, shown as
// shown: longer with /V.
void report_deleting(const char *shown);

// Reports on standard error a step to the next entry of a search that
// failed with rc, after which the run ends with rc as its status.
void report_find_next_error(APIRET rc);

// Reports on standard error a path that would not fit MAXDIR, skipped.
void report_too_long(const char *indent, const char *head, const char *sep, const char *tail);

#endif
