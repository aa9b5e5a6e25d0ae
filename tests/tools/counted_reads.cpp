// counted_reads: a library preloaded into razedir that tells how often
// some directories are read.
//
//   LD_PRELOAD=libcounted_reads.so COUNTED_READS=NAME[/NAME...]
//   COUNTED_READS_LOG=FILE razedir ...
//
// Each getdents64 from the start of a directory whose last path component
// is one of the names, a reading of all it holds begun, appends one line
// to FILE; every call goes on to the C library's.  The directory's path is
// the one its descriptor has in /proc/self/fd.
#include <dirent.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdlib>

#include "watched_dirs.h"

namespace {

void log_reading()
{
    const char *log = std::getenv("COUNTED_READS_LOG");
    if (log == nullptr)
        return;
    int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    ssize_t n = write(fd, "read\n", 5);
    (void)n; // where it fails the count comes out short, and the test says so
    close(fd);
}

} // namespace

extern "C" ssize_t getdents64(int fd, void *buf, size_t count) noexcept
{
    int saved = errno;
    if (lseek(fd, 0, SEEK_CUR) == 0 && watched::is_named(fd, std::getenv("COUNTED_READS")))
        log_reading();
    errno = saved;
    return watched::read_entries(fd, buf, count);
}
