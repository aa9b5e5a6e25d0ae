// What the host services share among themselves, behind platform.h:
// Linux's own calls (linux.h), among them opening inside a directory; the
// attributes as the filters see them, the mapping of host errors onto
// result codes, the platform's writer of shown names, and the lookup of a
// path inside an open search's directory.
#ifndef RAZEDIR_HOST_H
#define RAZEDIR_HOST_H

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

#include "host_only.h"
#include "linux.h"
#include "platform.h"

namespace host {

// The host's one reader of directory entries, a batch at a time, as
// getdents64 gives them.  read_batch fills batch (size bytes) with the
// next entries of the directory fd: their length in bytes, 0 at its end,
// -1 with errno set.
inline ssize_t read_batch(int fd, char *batch, std::size_t size)
{
    return getdents64(fd, batch, size);
}

// The entry at byte at of a batch: the one place its bytes are taken for
// records.
inline const struct dirent64 *entry_at(const char *batch, std::size_t at)
{
    return reinterpret_cast<const struct dirent64 *>(batch + at);
}

// The entry at byte *at of a batch, *at stepped to the next.
inline const struct dirent64 *step_entry(const char *batch, std::size_t *at)
{
    const struct dirent64 *d = entry_at(batch, *at);
    *at += d->d_reclen;
    return d;
}

// Reads the directory fd to its end in batches (size bytes), calling
// visit with each entry until it returns true; false where a read failed.
template <typename Visit> bool visit_entries(int fd, char *batch, std::size_t size, Visit visit)
{
    ssize_t n = 0;
    bool stop = false;
    while (!stop && (n = read_batch(fd, batch, size)) > 0)
        for (std::size_t at = 0; at < static_cast<std::size_t>(n) && !stop;)
            stop = visit(step_entry(batch, &at));
    return stop || n == 0;
}

// Searches open at once: one per level of the deepest tree a path of
// MAXPATH_SHOWN characters can name, and the argument's own.
constexpr int MAX_SEARCHES = 160;

// True for an entry that is not a directory and has no other name, so that
// its mode is its own to change: another name of it may sit where the
// walk will read its attributes, or refuse.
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
// out last: a delete or remove may change what their names name.
void drop_held();

} // namespace host

#endif
