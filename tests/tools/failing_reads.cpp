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
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using getdents_fn = ssize_t (*)(int, void *, size_t);
std::atomic<getdents_fn> real_getdents{nullptr};

getdents_fn real()
{
    getdents_fn f = real_getdents.load(std::memory_order_acquire);
    if (f == nullptr) {
        f = reinterpret_cast<getdents_fn>(dlsym(RTLD_NEXT, "getdents64"));
        real_getdents.store(f, std::memory_order_release);
    }
    return f;
}

// True when the last component of fd's path is one of the names, which
// are separated by "/" (no name holds one).
bool fails(int fd)
{
    const char *names = std::getenv("FAILING_READS");
    if (names == nullptr || names[0] == '\0')
        return false;
    char link[64], path[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t len = readlink(link, path, sizeof path - 1);
    if (len <= 0)
        return false;
    path[len] = '\0';
    const char *last = std::strrchr(path, '/');
    last = last == nullptr ? path : last + 1;
    std::size_t last_len = std::strlen(last);
    for (const char *name = names; *name != '\0';) {
        const char *end = std::strchr(name, '/');
        std::size_t n = end == nullptr ? std::strlen(name) : static_cast<std::size_t>(end - name);
        if (n == last_len && std::strncmp(name, last, n) == 0)
            return true;
        name += n + (end != nullptr);
    }
    return false;
}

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
    if (fails(fd) && !first_read_passes(fd)) {
        errno = EIO;
        return -1;
    }
    errno = saved;
    getdents_fn f = real();
    if (f == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return f(fd, buf, count);
}
