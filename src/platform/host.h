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

// Attributes of an entry from its status, as the search filters see them.
ULONG attributes_of(const struct stat &st);

// Closes the directory descriptor kept from the search closed last, if
// any: a removal may change what its name names.
void drop_kept();

APIRET code_of_open_error(int err);
APIRET code_of_remove_error(int err, APIRET not_found);

} // namespace host

#endif
