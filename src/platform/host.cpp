// Opening inside a directory, the attributes as the search filters see
// them, the mapping of host errors onto result codes and the platform's
// writer of shown names, shared by the host services.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <iostream>

#include "host.h"

namespace {

// False once the kernel has said that it lacks openat2; the workers read
// it too.
std::atomic<bool> have_openat2{true};

// The mount that the open descriptor fd lies on: its mount id, or its
// device where the kernel gives no id.  False when neither is known.
bool mount_of(int fd, unsigned long long *mount)
{
    struct statx stx;
    if (statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &stx) != 0)
        return false;
    *mount = (stx.stx_mask & STATX_MNT_ID) != 0
                 ? stx.stx_mnt_id
                 : (static_cast<unsigned long long>(stx.stx_dev_major) << 32) | stx.stx_dev_minor;
    return true;
}

// Without openat2: the entry opened as it is, then refused unless it
// lies on its directory's own mount.
int open_then_check(int dirfd, const char *name, int flags)
{
    int fd = openat(dirfd, name, flags | O_NOFOLLOW);
    if (fd < 0)
        return -1;
    unsigned long long inside, outside;
    if (!mount_of(fd, &inside) || !mount_of(dirfd, &outside) || inside != outside) {
        close(fd);
        errno = EXDEV;
        return -1;
    }
    return fd;
}

} // namespace

namespace host {

int open_below(int dirfd, const char *name, int flags)
{
    if (have_openat2.load(std::memory_order_relaxed)) {
        struct open_how how = {};
        how.flags = static_cast<unsigned long long>(flags | O_NOFOLLOW);
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_XDEV;
        long fd = syscall(SYS_openat2, dirfd, name, &how, sizeof how);
        if (fd >= 0 || errno != ENOSYS)
            return static_cast<int>(fd);
        have_openat2.store(false, std::memory_order_relaxed);
    }
    return open_then_check(dirfd, name, flags);
}

bool sole_name(const struct stat &st)
{
    return !S_ISDIR(st.st_mode) && st.st_nlink == 1;
}

// Only a directory itself is one; a non-directory is read-only when its
// owner may not write it and no other name shares its mode.
ULONG attributes_of(const struct stat &st)
{
    if (S_ISDIR(st.st_mode))
        return FILE_DIRECTORY;
    if ((st.st_mode & S_IWUSR) == 0 && sole_name(st))
        return FILE_READONLY;
    return FILE_NORMAL;
}

void put_shown(const char *s)
{
    write_shown(std::cerr, s, _isatty(STDERR_FILENO) != 0);
}

APIRET code_of_access_error(int err)
{
    switch (err) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP: // a symbolic link where a directory was
        return ERR_NO_FILES;
    case EACCES:
    case EPERM:
    case EXDEV: // the root of another mount, never entered
        return ERR_ACCESS_DENIED;
    case EMFILE:
    case ENFILE:
        return ERR_TOO_MANY_OPEN_FILES;
    case ENAMETOOLONG:
        return ERR_FILENAME_EXCED_RANGE;
    case ENOMEM:
        return ERR_NOT_ENOUGH_MEMORY;
    default:
        return ERR_GEN_FAILURE;
    }
}

APIRET code_of_remove_error(int err, APIRET not_found)
{
    switch (err) {
    case EACCES:
    case EPERM:
    case EROFS:
    case EBUSY:
    case ENOTEMPTY:
    case EEXIST:
    case EISDIR:
        return ERR_ACCESS_DENIED;
    case ENOENT:
        return not_found;
    case ENOTDIR:
        return ERR_PATH_NOT_FOUND;
    case ENAMETOOLONG:
        return ERR_FILENAME_EXCED_RANGE;
    default:
        return ERR_GEN_FAILURE;
    }
}

} // namespace host
