// What the libraries preloaded into razedir share: the C library's own
// getdents64, and whether a descriptor's directory is one of those named.
#ifndef RAZEDIR_WATCHED_DIRS_H
#define RAZEDIR_WATCHED_DIRS_H

#include <dlfcn.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace watched {

using getdents_fn = ssize_t (*)(int, void *, size_t);

inline getdents_fn real_getdents()
{
    static std::atomic<getdents_fn> found{nullptr};
    getdents_fn f = found.load(std::memory_order_acquire);
    if (f == nullptr) {
        f = reinterpret_cast<getdents_fn>(dlsym(RTLD_NEXT, "getdents64"));
        found.store(f, std::memory_order_release);
    }
    return f;
}

// The C library's getdents64 on fd, as the program would have called it.
inline ssize_t read_entries(int fd, void *buf, size_t count)
{
    getdents_fn f = real_getdents();
    if (f == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return f(fd, buf, count);
}

// True when the last component of fd's path (the one it has in
// /proc/self/fd) is one of names, which are separated by "/" (no name
// holds one).
inline bool is_named(int fd, const char *names)
{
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

} // namespace watched

#endif
