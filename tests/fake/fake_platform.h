// An in-memory host for the program's module: a tree of named entries with
// attributes, directory searches over it, a keyboard fed from a queue and a
// screen that keeps what it is given.  Tests build the tree, arrange
// refusals and failures, run the module and read the tree and the log.
//
// Paths given to the controls use "/" between components, relative to the
// root ("Tree/Sub/f.txt"); the listings use the same form.  The module's
// own paths take "\" or "/", an optional "C:" (the root, which is also the
// current directory) and exact, case-sensitive names.
#ifndef RAZEDIR_FAKE_PLATFORM_H
#define RAZEDIR_FAKE_PLATFORM_H

#include <string>
#include <vector>

#include "platform/platform.h"

namespace fake {

enum class Op {
    FindFirst,
    FindNext,
    FindClose,
    QueryPathInfo,
    DeleteDir,
    Delete,
    ForceDelete,
    Chmod,
};

// One platform call.  path is the pattern for the three search calls (the
// search's own pattern for FindNext and FindClose), name the entry found.
struct Call {
    Op op;
    std::string path;
    ULONG filter;
    APIRET rc; // for Chmod: 0 or -1 as unsigned
    std::string name;
};

// Empties the tree, the log, the keyboard, the screen and every
// arrangement; closes every search.
void reset();

// Adds a directory or a file, with the attributes given (FILE_HIDDEN,
// FILE_SYSTEM, FILE_READONLY, FILE_ARCHIVED); missing parents are made as
// plain directories.
void add_dir(const std::string &path, ULONG attrs = FILE_NORMAL);
void add_file(const std::string &path, ULONG attrs = FILE_NORMAL);

// The directory at path is the root of another mount: searches pass it
// over and count it, as mount_points_skipped tells.
void mount_at(const std::string &path);

// Removing or deleting the entry at path gives ERR_ACCESS_DENIED.
void refuse(const std::string &path);

// The nth call (from 1) of op gives code and does nothing else.  With a
// path, only calls whose path (the search pattern for FindNext) is exactly
// that count.  A failing Chmod returns -1.
void fail(Op op, int nth, APIRET code, const std::string &path = "");

// Keys for _getch, in order; once they are used up it returns -1.
void queue_keys(const std::vector<int> &keys);

// Makes _isatty report the standard stream with the handle (0 to 2) as a
// terminal, or not; none is one at first.
void set_terminal(int handle, bool terminal);

// Every character _putch wrote.
const std::string &screen();

const std::vector<Call> &calls();

// The paths passed to one operation, in order.
std::vector<std::string> paths_of(Op op);

// Searches open now, and the most that were open at once.
int open_searches();
int max_open_searches();

bool exists(const std::string &path);

// Every entry, sorted, one per line; directories end in "/".
std::string listing();

// Every entry removed so far, in order of removal.
const std::vector<std::string> &removed();

// The directories (neither hidden nor system, "." and ".." left out) that
// a pattern names, as a search for directories would find them.
std::vector<std::string> directories_matching(const std::string &pattern);

// Runs the whole program as "razedir" with args; after, when given, gets
// the arguments as the program left them.
int run_program(const std::vector<std::string> &args, std::vector<std::string> *after = nullptr);

} // namespace fake

#endif
