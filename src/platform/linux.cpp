// Linux's own calls behind linux.h: opening below a directory with
// openat2 (or openat checked against the mount ids of statx), the mount
// roots that statx tells, the file system's kind from fstatfs, a mode
// changed through /proc/self/fd and the counts of CPUs and of open
// descriptors.
#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "host.h"

namespace host {
namespace {

// Descriptors counted when the host cannot list those open.
constexpr int PROBED_DESCRIPTORS = 1024;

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

MountRoot mount_root_at(int dirfd, const char *name, dev_t *dev)
{
    struct statx stx;
    if (statx(dirfd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE, &stx) != 0)
        return MountRoot::GONE;
    if ((stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0)
        return (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0 ? MountRoot::IS_ROOT
                                                                 : MountRoot::NOT_ROOT;
    *dev = makedev(stx.stx_dev_major, stx.stx_dev_minor);
    return MountRoot::BY_DEVICE;
}

FsKind fs_kind_of(int fd)
{
    struct statfs fs;
    if (fstatfs(fd, &fs) != 0)
        return FsKind::UNKNOWN;
    switch (fs.f_type) {
    case EXT4_SUPER_MAGIC: // ext2 and ext3 too
        return FsKind::EXT4;
    case XFS_SUPER_MAGIC:
        return FsKind::XFS;
    case BTRFS_SUPER_MAGIC:
        return FsKind::BTRFS;
    case TMPFS_MAGIC:
        return FsKind::TMPFS;
    default:
        return FsKind::OTHER;
    }
}

// fchmod refuses a descriptor opened O_PATH; the name of it in /proc
// reaches the very file it pins.
int change_mode_of(int fd, mode_t mode)
{
    char proc[32];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    return chmod(proc, mode);
}

int cpus_available()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    return CPU_COUNT(&set);
}

rlim_t open_descriptors()
{
    int dir = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    rlim_t count = 0;
    if (dir < 0) {
        for (int fd = 0; fd < PROBED_DESCRIPTORS; fd++)
            if (fcntl(fd, F_GETFD) != -1)
                count++;
        return count;
    }
    char batch[4096];
    visit_entries(dir, batch, sizeof batch, [&count](const struct dirent64 *d) {
        if (!is_dot_name(d->d_name))
            count++;
        return false;
    });
    close(dir);
    return count - 1; // the listing's own
}

} // namespace host
