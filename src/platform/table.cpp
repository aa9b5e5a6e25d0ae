// The search table: the open searches by handle and by the directory
// prefix of their pattern, the resolving of a path to a directory
// descriptor and a name, and the descriptor kept from one search to the
// next.
//
// Every open search holds its directory's descriptor under the directory
// prefix of its pattern, and a path inside that directory is reached only
// relative to that descriptor, never by walking the path again: nothing
// below an argument's directory is reached through a symbolic link or
// across a mount, however the tree changes meanwhile.  Only an argument's
// own first search, with no other search open, opens its directory by
// path; names_directory, which opens nothing, reads one path so too.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "search.h"

namespace host {
namespace {

Search searches[MAX_SEARCHES];
int open_searches = 0;
const Search *top_search = nullptr; // the open search opened alone
unsigned top_searches = 0;          // opened so far: one per argument

// The descriptor of the directory that the search closed last had open,
// kept for the next search: in the walk that one reads the same
// directory again, and rewinding it costs a call where opening it again
// costs two.  The next search claims or drops it, and so does any delete
// or remove, so a descriptor is never kept past a change the caller
// makes.
struct Kept {
    int fd; // -1 when none is kept
    bool rewind;
    Promises fs;
    std::size_t keylen;
    char key[MAXPATTERN + 1];
};
Kept kept = {-1, false, {}, 0, {}};

// The descriptor of the subdirectory handed out last: the walk enters it
// next, with the search of its subdirectories, which claims it.  At most
// one is held; it goes when its search steps on or closes, and with any
// delete or remove.
struct Handed {
    const Search *owner; // null when none is held
    int fd;
    const char *name; // in the owner's batch
};
Handed handed = {nullptr, -1, nullptr};

// True when the kept descriptor is of the directory that a pattern's
// first keylen bytes name.
bool kept_for(const char *pattern, std::size_t keylen)
{
    return kept.fd >= 0 && kept.keylen == keylen && std::memcmp(kept.key, pattern, keylen) == 0;
}

void drop_kept()
{
    if (kept.fd >= 0)
        close(kept.fd);
    kept.fd = -1;
}

void drop_handed()
{
    if (handed.owner != nullptr)
        close(handed.fd);
    handed = {nullptr, -1, nullptr};
}

// The descriptor handed out for the entry name of the directory dirfd,
// claimed; else -1.
int claim_handed(int dirfd, const char *name)
{
    if (handed.owner == nullptr || handed.owner->fd != dirfd || std::strcmp(handed.name, name) != 0)
        return -1;
    int fd = handed.fd;
    handed = {nullptr, -1, nullptr};
    return fd;
}

// The open search whose directory prefix is path's first len bytes.
Search *search_by_key(const char *path, std::size_t len)
{
    static int last_hit = 0;
    Search *hit = &searches[last_hit];
    if (hit->used && hit->keylen == len && std::memcmp(hit->pattern, path, len) == 0)
        return hit;
    for (int i = MAX_SEARCHES - 1; i >= 0; i--) {
        Search *s = &searches[i];
        if (s->used && s->keylen == len && std::memcmp(s->pattern, path, len) == 0) {
            last_hit = i;
            return s;
        }
    }
    return nullptr;
}

} // namespace

bool host_path(char *out, const char *dir, std::size_t len)
{
    if (len >= 2 && has_drive(dir)) {
        dir += 2;
        len -= 2;
    }
    if (len >= MAXPATTERN)
        return false;
    if (len == 0) {
        std::strcpy(out, ".");
        return true;
    }
    for (std::size_t i = 0; i < len; i++)
        out[i] = dir[i] == '\\' ? '/' : dir[i];
    out[len] = '\0';
    return true;
}

Search *new_search()
{
    for (Search &s : searches)
        if (!s.used)
            return &s;
    return nullptr;
}

HDIR handle_of(const Search *s)
{
    return static_cast<HDIR>(s - searches + 1);
}

Search *search_of(HDIR handle)
{
    if (handle < 1 || handle > static_cast<HDIR>(MAX_SEARCHES))
        return nullptr;
    Search *s = &searches[handle - 1];
    return s->used ? s : nullptr;
}

int open_search_count()
{
    return open_searches;
}

const Search *argument_search()
{
    return top_search;
}

unsigned argument_number()
{
    return top_search != nullptr ? top_searches : 0;
}

void open_slot(Search *s, bool opened_alone)
{
    s->used = true;
    s->opened_alone = opened_alone;
    if (opened_alone) {
        top_search = s;
        top_searches++;
    }
    open_searches++;
}

void free_slot(Search *s)
{
    if (top_search == s)
        top_search = nullptr;
    s->used = false;
    open_searches--;
}

APIRET find_entry(const char *path, Search **found, const char **name)
{
    if (bad_drive(path))
        return ERR_INVALID_DRIVE;
    std::size_t n = prefix_length(path);
    const char *last = path + n;
    if (*last == '\0' || is_dot_name(last))
        return ERR_PATH_NOT_FOUND;
    Search *s = search_by_key(path, n);
    // ".\\" names the directory of a search without a directory prefix.
    if (s == nullptr && n == 2 && starts_with_current_dir(path))
        s = search_by_key(path, 0);
    if (s == nullptr)
        return ERR_PATH_NOT_FOUND;
    *found = s;
    *name = last;
    return NO_ERROR;
}

APIRET find_directory(const char *pattern, std::size_t keylen, char *dir, Search **parent,
                      const char **name)
{
    std::memcpy(dir, pattern, keylen - 1); // without its separator
    dir[keylen - 1] = '\0';
    return find_entry(dir, parent, name);
}

int fd_of(Search *s)
{
    if (s->fd >= 0 || s->keylen < 2)
        return s->fd;
    char dir[MAXPATTERN + 1];
    Search *parent;
    const char *name;
    if (find_directory(s->pattern, s->keylen, dir, &parent, &name) != NO_ERROR || parent == s) {
        errno = ENOENT;
        return -1;
    }
    int parent_fd = fd_of(parent);
    if (parent_fd >= 0)
        s->fd = open_below(parent_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return s->fd;
}

APIRET resolve(const char *path, int *dirfd, const char **name)
{
    Search *s;
    APIRET rc = find_entry(path, &s, name);
    if (rc != NO_ERROR)
        return rc;
    *dirfd = fd_of(s);
    return *dirfd < 0 ? code_of_access_error(errno) : NO_ERROR;
}

// Relative to the open search over its parent, or by path when no search
// is open at all.  A search that will not read the directory, the lookup
// of one name, opens it for lookups only: that needs no more than search
// permission, as in a directory whose names cannot be listed.
APIRET open_directory(const char *pattern, std::size_t keylen, bool to_read, int *fd)
{
    std::size_t len = keylen;
    // Drop the trailing separator, unless it is the root's own.
    std::size_t root = len >= 2 && has_drive(pattern) ? 2 : 0;
    if (len > root + 1 && is_separator(pattern[len - 1]))
        len--;

    char dir[MAXPATTERN + 1];
    std::memcpy(dir, pattern, len);
    dir[len] = '\0';

    int access = to_read ? O_RDONLY : PATH_ONLY;
    if (open_searches > 0) {
        int parent;
        const char *name;
        APIRET rc = resolve(dir, &parent, &name);
        if (rc != NO_ERROR)
            return rc;
        *fd = claim_handed(parent, name);
        if (*fd < 0)
            *fd = open_below(parent, name, access | O_DIRECTORY | O_CLOEXEC);
    } else {
        char host[MAXPATTERN + 1];
        if (!host_path(host, dir, len))
            return ERR_FILENAME_EXCED_RANGE;
        *fd = open(host, access | O_DIRECTORY | O_CLOEXEC);
    }
    return *fd < 0 ? code_of_access_error(errno) : NO_ERROR;
}

int claim_kept(const char *pattern, std::size_t keylen, bool may_reuse, Promises *fs)
{
    if (may_reuse && kept_for(pattern, keylen) &&
        (!kept.rewind || lseek(kept.fd, 0, SEEK_SET) == 0)) {
        int fd = kept.fd;
        kept.fd = -1;
        *fs = kept.fs;
        return fd;
    }
    drop_kept();
    return -1;
}

void keep_or_close(const Search *s)
{
    drop_kept();
    // A lookup's descriptor cannot read; one that has read is kept only
    // where a rewind reads the directory again.
    if (s->fd < 0)
        return;
    if (s->role == Role::LOOKUP || (!s->dots_only && !s->fs.rewinds)) {
        close(s->fd);
        return;
    }
    kept.fd = s->fd;
    kept.rewind = !s->dots_only;
    kept.fs = s->fs;
    kept.keylen = s->keylen;
    std::memcpy(kept.key, s->pattern, s->keylen);
}

Verdict hand_out(Search *s, const char *name)
{
    drop_handed();
    int dirfd = fd_of(s);
    if (dirfd < 0)
        return UNOPENED;
    int fd = open_below(dirfd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        handed = {s, fd, name};
        return ADMITTED;
    }
    return errno == EXDEV ? MOUNT_POINT : UNOPENED;
}

void step_handed(const Search *s)
{
    if (handed.owner == s)
        drop_handed();
}

void drop_held()
{
    drop_kept();
    drop_handed();
}

} // namespace host

// The entry is looked at as an argument's first search looks it up: the
// path to its directory walked by the host, the entry itself not followed.
bool names_directory(const char *path)
{
    char host[MAXPATTERN + 1];
    struct stat st;
    return host::host_path(host, path, std::strlen(path)) &&
           fstatat(AT_FDCWD, host, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}
