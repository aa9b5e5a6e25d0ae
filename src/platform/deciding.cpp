// Deciding on the entries a search reads: its pattern, its filter, the
// names that cannot be written in a path, mount points, and what the file
// system of its directory is known to keep.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "search.h"

namespace host {
namespace {

Promises promises_of_type(FsKind kind)
{
    switch (kind) {
    case FsKind::EXT4:
    case FsKind::XFS:
        return {true, true, true, true, true};
    case FsKind::BTRFS: // a directory's link count is always 1, and threads
                        // that unlink contend for its trees
        return {true, false, true, false, true};
    case FsKind::TMPFS: // unlinking costs the same in any order
        return {true, true, false, true, true};
    case FsKind::OTHER: // a round trip per request: threads hide the wait
        return {false, false, false, true, false};
    default: // not known: nothing is assumed
        return {};
    }
}

// The promises of the file system that the directory fd on the device
// dev lies on, asked of the host once per device.
Promises promises_on(int fd, dev_t dev)
{
    struct Known {
        dev_t dev;
        Promises fs;
    };
    constexpr int DEVICES = 8;
    static Known known[DEVICES];
    static int count = 0, next = 0;
    for (int i = 0; i < count; i++)
        if (known[i].dev == dev)
            return known[i].fs;
    Promises promises = promises_of_type(fs_kind_of(fd));
    known[next] = {dev, promises};
    next = (next + 1) % DEVICES;
    count = std::min(count + 1, DEVICES);
    return promises;
}

// The search's directory is the one with the status st.
void note_identity(Search *s, const struct stat &st)
{
    s->dev = st.st_dev;
    s->ino = st.st_ino;
    s->dev_known = true;
}

} // namespace

bool admits(ULONG attrs, ULONG filter)
{
    ULONG must = filter >> 8;
    ULONG may = filter & 0xFF;
    return (attrs & must) == must &&
           (attrs & (FILE_HIDDEN | FILE_SYSTEM | FILE_DIRECTORY) & ~may) == 0;
}

Promises promises_of(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 ? promises_on(fd, st.st_dev) : Promises{};
}

// A file system that keeps exact counts gives a directory its own name,
// "." and one link for each subdirectory's "..".
void learn_directory(Search *s)
{
    struct stat st;
    if (fstat(s->fd, &st) != 0)
        return;
    note_identity(s, st);
    s->fs = promises_on(s->fd, st.st_dev);
    s->dots_only = s->fs.exact_links && st.st_nlink == 2;
}

bool know_directory(Search *s)
{
    struct stat st;
    if (!s->dev_known && fstat(s->fd, &st) == 0)
        note_identity(s, st);
    return s->dev_known;
}

// Where the kernel does not tell, a device other than the directory's own
// shows a mount root.
bool mount_root(Search *s, const char *name)
{
    if (is_dot_name(name))
        return false;
    dev_t dev;
    switch (mount_root_at(s->fd, name, &dev)) {
    case MountRoot::IS_ROOT:
        return true;
    case MountRoot::BY_DEVICE:
        return know_directory(s) && dev != s->dev;
    default:
        return false; // not one, or gone meanwhile: the walk will tell
    }
}

// SKIPPED, ADMITTED with the attributes given, or shown as one the
// search does not hand out.
Verdict decide(Search *s, const struct dirent64 *d, ULONG *attrs)
{
    const char *name = d->d_name;
    if (!wild_match(pattern_of(s), name))
        return SKIPPED;
    bool need_mode = s->role == Role::READ_ONLY;
    if (d->d_type == DT_DIR) {
        *attrs = FILE_DIRECTORY;
    } else if (d->d_type != DT_UNKNOWN && !need_mode) {
        *attrs = FILE_NORMAL;
    } else {
        struct stat st;
        if (fstatat(s->fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return SKIPPED; // gone meanwhile
        *attrs = attributes_of(st);
    }
    if (!admits(*attrs, s->filter))
        return SKIPPED;
    if (holds_backslash(name))
        return UNREACHABLE;
    if ((*attrs & FILE_DIRECTORY) == 0)
        return ADMITTED;
    // A directory opened as it is handed out is checked then.
    if (opens_as_handed_out(s->role))
        return is_dot_name(name) ? ADMITTED : TO_OPEN;
    return mount_root(s, name) ? MOUNT_POINT : ADMITTED;
}

Verdict decide_lookup(Search *s, const struct stat &st, ULONG *attrs)
{
    *attrs = attributes_of(st);
    if (!admits(*attrs, s->filter))
        return SKIPPED;
    if ((*attrs & FILE_DIRECTORY) != 0 && mount_root(s, pattern_of(s)))
        return MOUNT_POINT;
    return ADMITTED;
}

ULONG dot_attributes()
{
    return FILE_DIRECTORY;
}

} // namespace host
