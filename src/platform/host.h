// What the host services share among themselves, behind platform.h: the
// path grammar, the lookup of a path inside an open search's directory,
// the attributes as the filters see them, and the mapping of host errors
// onto result codes.
#ifndef RAZEDIR_HOST_H
#define RAZEDIR_HOST_H

#include <sys/stat.h>

#include <cstddef>

#include "platform.h"

namespace host {

// Searches open at once: one per level of the deepest tree a path of
// 256 characters can name, and the argument's own.
constexpr int MAX_SEARCHES = 160;

// Longest path the callers build, in characters.
constexpr std::size_t CALLER_PATH_MAX = 256;

bool is_separator(char c);
bool is_dot_name(const char *name);

// Length of the directory prefix of path: up to and including its last
// separator, else its drive, else nothing.  The rest is the entry's name.
std::size_t prefix_length(const char *path);

// A drive other than C: does not exist.
bool bad_drive(const char *path);

// Finds the directory descriptor and the name that path names inside an
// open search's directory.
APIRET resolve(const char *path, int *dirfd, const char **name);

// Opens the entry name of the directory dirfd with open's flags, refusing
// a symbolic link anywhere and the root of another mount: whatever has
// been mounted on a directory by the time it is opened is never entered.
// Gives the descriptor, or -1 with errno set (EXDEV for a mount).
int open_below(int dirfd, const char *name, int flags);

// Attributes of an entry from its status, as the search filters see them.
ULONG attributes_of(const struct stat &st);

// Closes the directory descriptor kept from the search closed last, if
// any: a removal may change what its name names.
void drop_kept();

// Deleting ahead, by the workers.  True when a search whose key (its
// directory prefix) is given lies inside the directory being deleted ahead.
bool ahead_of(const char *key, std::size_t keylen);
// A search with the descriptor dirfd and the key's length keylen has read
// the directory name: a job for the workers, unless its paths cannot fit.
void make_job(int dirfd, const char *name, std::size_t keylen);
// Before the search that deletes the files of the directory name, in the
// search of dirfd, reads it: waits for its job, or takes it over.
void await_job(int dirfd, const char *name);
// Before the search of dirfd reads on or is closed: its jobs are ended.
void finish_jobs(int dirfd);
// The search of dirfd steps past the entry it returned last.
void step_past(int dirfd);
// Called by a worker right before it opens the directory of a job, when
// set: the host tests change the tree at that moment.
extern void (*before_job_open)(int dirfd, const char *name);

// Writes a path, name or value that a message shows to standard error:
// on a terminal each control byte as "?", so that it cannot rewrite what
// the screen shows.
void put_shown(const char *s);

APIRET code_of_open_error(int err);
APIRET code_of_remove_error(int err, APIRET not_found);

} // namespace host

#endif
