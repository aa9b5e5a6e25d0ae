// The attributes as the search filters see them, the mapping of host
// errors onto result codes and the platform's writer of shown names,
// shared by the host services.
#include <sys/stat.h>

#include <cerrno>
#include <iostream>

#include "host.h"

namespace host {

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
    ::put_shown(std::cerr, s);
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
