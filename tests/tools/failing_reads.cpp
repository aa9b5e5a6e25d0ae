// failing_reads: a library preloaded into razedir that makes reading some
// directories fail, as on a damaged disk.
//
//   LD_PRELOAD=libfailing_reads.so FAILING_READS=NAME[/NAME...] razedir ...
//
// Every getdents64 of a directory whose last path component is one of the
// names fails with EIO, from whichever thread it comes; every other call
// goes to the C library's.  With FAILING_READS_AFTER_FIRST=1 the first
// read of each open directory, the one from its start, succeeds, and only
// the reads after it fail: a directory whose first batch comes and whose
// next does not.  The directory's path is the one its descriptor has in
// /proc/self/fd.
#include <dirent.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdlib>

#include "watched_dirs.h"

namespace {

// True when reads of fd from its start go through.
bool first_read_passes(int fd)
{
    const char *after = std::getenv("FAILING_READS_AFTER_FIRST");
    return after != nullptr && std::strcmp(after, "1") == 0 && lseek(fd, 0, SEEK_CUR) == 0;
}

} // namespace

extern "C" ssize_t getdents64(int fd, void *buf, size_t count) noexcept
{
    int saved = errno;
    if (watched::is_named(fd, std::getenv("FAILING_READS")) && !first_read_passes(fd)) {
        errno = EIO;
        return -1;
    }
    errno = saved;
    return watched::read_entries(fd, buf, count);
}
