// Text rules that the program, the host and the host's in-memory double
// share: path limits, the path grammar's separators and prefix, the dot
// names, upper-casing, the length of a character, wildcards and what a
// terminal is shown of a name.  Whether a stream goes to a terminal is the
// platform's to tell (platform.h), the host's or its double's.
#ifndef RAZEDIR_TEXT_H
#define RAZEDIR_TEXT_H

#include <cstddef>
#include <ostream>

// Longest path the program builds and shows, in characters.
constexpr int MAXPATH_SHOWN = 256;
// Longest path it gives the host: a match whose name reads as a drive
// ("c:x") is given with ".\\" in front, which messages leave out.
constexpr int MAXPATH_GIVEN = MAXPATH_SHOWN + 2;
// Longest search pattern: a path given, a separator and "*".
constexpr int MAXPATTERN = MAXPATH_GIVEN + 2;

bool is_separator(char c);

// True for the entries "." and "..".
bool is_dot_name(const char *name);

// True for an entry's name that holds a backslash: every path the
// program builds would split it, so none can name the entry.
bool holds_backslash(const char *name);

// True for a path that starts with a drive: a character and ":".
bool has_drive(const char *path);

// A drive other than C: does not exist.
bool bad_drive(const char *path);

// Length of the directory prefix of path: up to and including its last
// separator, else its drive, else nothing.  The rest is the entry's name.
std::size_t prefix_length(const char *path);

// True for a path that starts with the current directory, "." and a
// separator, as the program writes it before a name that reads as a
// drive.
bool starts_with_current_dir(const char *path);

// a to z as A to Z; every other byte as it is.
char upper(char c);

// Letters a to z become A to Z, in place; returns s.
char *strupr(char *s);

// True when the texts read the same once upper-cased.
bool same_upper_cased(const char *a, const char *b);

// Bytes of the character that s starts with: a valid UTF-8 sequence is one
// character, any other byte is one; 0 at the end of the text.
int char_length(const char *s);

// The name pattern that the last component of a search's pattern stands
// for: "*.*" for every name, as "*".
const char *name_pattern(const char *last);

// True for a name that holds a wildcard, "*" or "?".
bool has_wildcard(const char *name);

// Wildcard match over the whole name: "*" any run, "?" one character;
// neither splits a character.
bool wild_match(const char *pattern, const char *name);

// A byte that a terminal would take as a command: a shown name gives "?"
// for it there.
bool is_control(char c);

// Writes a name, path or value to os (std::cout or std::cerr) as a
// message shows it: where that stream goes to a terminal, as the
// platform's _isatty tells, each control byte as "?"; elsewhere as it is.
void put_shown(std::ostream &os, const char *s);

#endif
