// The path grammar, the attributes as the search filters see them and the
// mapping of host errors onto result codes, shared by the host services.
#include <cerrno>

#include "host.h"

namespace host {

bool is_separator(char c)
{
    return c == '\\' || c == '/';
}

bool is_dot_name(const char *name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Length of the directory prefix of path: up to and including its last
// separator, else its drive, else nothing.  The rest is the entry's name.
std::size_t prefix_length(const char *path)
{
    std::size_t n = 0;
    for (std::size_t i = 0; path[i] != '\0'; i++)
        if (is_separator(path[i]))
            n = i + 1;
    if (n == 0 && path[0] != '\0' && path[1] == ':')
        n = 2;
    return n;
}

// A drive other than C: does not exist.
bool bad_drive(const char *path)
{
    return path[0] != '\0' && path[1] == ':' && path[0] != 'C' && path[0] != 'c';
}

// Attributes as the filters see them.  Only a directory itself is one;
// a non-directory is read-only when its owner may not write it and no
// other name shares its mode.
ULONG attributes_of(const struct stat &st)
{
    if (S_ISDIR(st.st_mode))
        return FILE_DIRECTORY;
    if ((st.st_mode & S_IWUSR) == 0 && st.st_nlink == 1)
        return FILE_READONLY;
    return FILE_NORMAL;
}

APIRET code_of_open_error(int err)
{
    switch (err) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP: // a symbolic link where a directory was
        return ERR_NO_FILES;
    case EACCES:
    case EPERM:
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
