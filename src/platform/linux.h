// What the host asks of Linux in particular, and nothing else: the calls,
// flags and file formats that POSIX leaves out.  With linux.cpp, the line a
// second host would draw again; every other file of the host speaks POSIX
// (and the directory entries that getdents64 gives, which host.h takes).
#ifndef RAZEDIR_LINUX_H
#define RAZEDIR_LINUX_H

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/types.h>

#include "host_only.h"

namespace host {

// open's flag for a descriptor that only names a directory, for lookups
// below it (which need search permission alone), or pins a file: it
// reads nothing.
constexpr int PATH_ONLY = O_PATH;

// Opens the entry name of the directory dirfd with open's flags, refusing
// a symbolic link anywhere and the root of another mount: whatever has
// been mounted on a directory by the time it is opened is never entered.
// Gives the descriptor, or -1 with errno set (EXDEV for a mount).
int open_below(int dirfd, const char *name, int flags);

// Whether the entry name of the directory dirfd, not followed, is the root
// of a mount, as far as the kernel tells: IS_ROOT or NOT_ROOT; BY_DEVICE,
// with *dev set to the entry's device, where the kernel does not tell and
// a device other than the directory's own shows it; GONE where the entry
// cannot be looked at.
enum class MountRoot { IS_ROOT, NOT_ROOT, BY_DEVICE, GONE };
MountRoot mount_root_at(int dirfd, const char *name, dev_t *dev);

// The kinds of file system whose promises the host knows (deciding.cpp):
// ext2 to ext4, xfs, btrfs and tmpfs; OTHER for any other; UNKNOWN where
// the kind cannot be asked.
enum class FsKind { EXT4, XFS, BTRFS, TMPFS, OTHER, UNKNOWN };
// The kind of the file system that the open descriptor fd lies on.
FsKind fs_kind_of(int fd);

// Sets the mode of the file that the descriptor fd, opened PATH_ONLY,
// pins; 0 or -1.
int change_mode_of(int fd, mode_t mode);

// CPUs that the process may run on; 1 where the host cannot tell.
int cpus_available();

// Descriptors open now: those the program was started with, since it
// has opened none of its own yet.
rlim_t open_descriptors();

} // namespace host

#endif
