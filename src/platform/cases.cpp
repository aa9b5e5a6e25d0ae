// Whether a path, shown upper-cased, can name only the entry it names.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "host.h"

namespace {

// True when the directory dirfd holds an entry other than name whose name
// reads the same upper-cased, or when it cannot be read to tell.
bool has_case_sibling(int dirfd, const char *name)
{
    int fd = openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return true;
    alignas(struct dirent64) char batch[8192];
    bool found = false;
    ssize_t n = 0;
    while (!found && (n = getdents64(fd, batch, sizeof batch)) > 0)
        for (ssize_t at = 0; at < n && !found;) {
            auto *d = reinterpret_cast<const struct dirent64 *>(batch + at);
            found = std::strcmp(d->d_name, name) != 0 && same_upper_cased(d->d_name, name);
            at += d->d_reclen;
        }
    close(fd);
    return found || n < 0;
}

} // namespace

bool unique_upper_cased(const char *path)
{
    char parts[MAXPATTERN + 1];
    if (bad_drive(path) || !host::host_path(parts, path, std::strlen(path)))
        return false;
    int dirfd = open(parts[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    bool unique = dirfd >= 0;
    // Each component against the other names of the directory it is
    // looked up in; "." and ".." read the same in either case.
    for (char *part = parts; unique && *part != '\0';) {
        char *end = part;
        while (*end != '\0' && *end != '/')
            end++;
        bool last = *end == '\0';
        *end = '\0';
        if (*part != '\0' && !is_dot_name(part) && has_case_sibling(dirfd, part))
            unique = false;
        if (unique && !last && *part != '\0') {
            int next = openat(dirfd, part, O_PATH | O_DIRECTORY | O_CLOEXEC);
            close(dirfd);
            dirfd = next;
            unique = dirfd >= 0;
        }
        part = last ? end : end + 1;
    }
    if (dirfd >= 0)
        close(dirfd);
    return unique;
}
