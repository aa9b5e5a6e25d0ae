// What the host services share among themselves, behind platform.h:
// Linux's own calls (linux.h), among them opening inside a directory; the
// attributes as the filters see them, the mapping of host errors onto
// result codes, the platform's writer of shown names, and the lookup of a
// path inside an open search's directory.
#ifndef RAZEDIR_HOST_H
#define RAZEDIR_HOST_H

#include <dirent.h>
#include <sys/stat.h>

#include <cstddef>

#include "host_only.h"
#include "linux.h"
#include "platform.h"

namespace host {

// The directory entry at byte at of entries, as getdents64 filled them:
// the one place the bytes are taken for records.
inline const struct dirent64 *entry_at(const char *entries, std::size_t at)
{
    return reinterpret_cast<const struct dirent64 *>(entries + at);
}

// Searches open at once: one per level of the deepest tree a path of
// MAXPATH_SHOWN characters can name, and the argument's own.
constexpr int MAX_SEARCHES = 160;

// True for an entry that is not a directory and has no other name, so that
// its mode is its own to change: another name of it may sit where the
// removal will read its attributes, or refuse.
bool sole_name(const struct stat &st);

// Attributes of an entry from its status, as the search filters see them.
ULONG attributes_of(const struct stat &st);

APIRET code_of_access_error(int err);
APIRET code_of_remove_error(int err, APIRET not_found);

// Writes a path, name or value that a message shows to standard error,
// the host's one stream for them, as put_shown (text.h) writes it.
void put_shown(const char *s);

// Sets out (MAXPATTERN + 1 bytes) to the host form of the directory path
// dir of len bytes, given without its trailing separator (but "\" alone
// for the root): drive gone, separators "/", "" as ".".  False where it is
// too long.
bool host_path(char *out, const char *dir, std::size_t len);

// Finds the directory descriptor and the name that path names inside an
// open search's directory.
APIRET resolve(const char *path, int *dirfd, const char **name);

// Closes the directory descriptors held for a search to come, the one
// kept from the search closed last and the one of the subdirectory handed
// out last: a removal may change what their names name.
void drop_held();

} // namespace host

#endif
