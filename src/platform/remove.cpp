// Removal of files and directories, the status of one entry and the
// making of a read-only file writable: each by a path inside an open
// search's directory, relative to its descriptor, never following a link.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "ahead.h"

using namespace host;

namespace {

// Unlinks the entry that path names, with unlinkat's flags; a directory
// that a job has removed is gone already.
APIRET remove_entry(const char *path, int flags, APIRET not_found)
{
    drop_held();
    Search *s;
    const char *name;
    APIRET rc = find_entry(path, &s, &name);
    if (rc != NO_ERROR)
        return rc;
    if ((flags & AT_REMOVEDIR) != 0 && ahead::removed_ahead(s, name))
        return NO_ERROR;
    int dirfd = fd_of(s);
    if (dirfd < 0)
        return code_of_access_error(errno);
    return unlinkat(dirfd, name, flags) == 0 ? NO_ERROR : code_of_remove_error(errno, not_found);
}

} // namespace

APIRET DosQueryPathInfo(const char *path, ULONG level, FILESTATUS3 *info, ULONG cbInfo)
{
    if (level != FIL_STANDARD)
        return ERR_INVALID_LEVEL;
    if (cbInfo < sizeof(FILESTATUS3))
        return ERR_BUFFER_OVERFLOW;
    int dirfd;
    const char *name;
    APIRET rc = resolve(path, &dirfd, &name);
    if (rc != NO_ERROR)
        return rc;
    struct stat st;
    if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return code_of_remove_error(errno, ERR_FILE_NOT_FOUND);
    info->attrFile = attributes_of(st);
    // Without jobs, the walk would still find the names they deleted
    // unseen in directories it is not done with: this is not the last.
    if (info->attrFile == FILE_READONLY && ahead::deleted_unseen(ahead::identity_of(st)))
        info->attrFile = FILE_NORMAL;
    return NO_ERROR;
}

APIRET DosDeleteDir(const char *path)
{
    return remove_entry(path, AT_REMOVEDIR, ERR_PATH_NOT_FOUND);
}

APIRET DosDelete(const char *path)
{
    return remove_entry(path, 0, ERR_FILE_NOT_FOUND);
}

// The host keeps no copy of a deleted file, so both deletions are one.
APIRET DosForceDelete(const char *path)
{
    return DosDelete(path);
}

int _chmod(const char *path, int mode)
{
    int dirfd;
    const char *name;
    if (resolve(path, &dirfd, &name) != NO_ERROR)
        return -1;
    // Pin the very file the name holds now, without following a link or
    // entering a file mounted there, and change it only while no other
    // name shares its mode.
    int fd = open_below(dirfd, name, PATH_ONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    int result = -1;
    if (fstat(fd, &st) == 0 && !S_ISLNK(st.st_mode) && sole_name(st)) {
        mode_t bits = static_cast<mode_t>(mode) & (S_IRUSR | S_IWUSR);
        result = change_mode_of(fd, (st.st_mode & 07777) | bits);
    }
    close(fd);
    return result == 0 ? 0 : -1;
}
