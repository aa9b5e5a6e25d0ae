// Directory searches on a POSIX system with Linux's directory calls.
//
// Paths use "\" or "/" as separator; "C:" (either case) is the one drive,
// "C:\" and a leading separator name the host root.  Every open search
// holds its directory's descriptor under the directory prefix of its
// pattern, and a path inside that directory is reached only relative to
// that descriptor, never by walking the path again: nothing below an
// argument's directory is reached through a symbolic link, however the
// tree changes meanwhile.  Only an argument's own first search, with no
// other search open, resolves its directory by path.
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iostream>

#include "host.h"

using namespace host;

namespace {

// Longest path or pattern this layer takes, in bytes.
constexpr std::size_t PATH_LIMIT = 1024;

// Bytes of directory entries read per system call by one search: few calls
// for a big directory, and a read touches only the part it fills, so a
// small directory costs one page however deep the tree.
constexpr std::size_t BATCH_SIZE = 32768;
// Bytes of directory entries read at once by a search that cannot find
// directories: the search that deletes.  Where a directory fills it, its
// entries are handed out in the order of their inode numbers, which saves
// the file system several per cent of its work on a big directory; the
// gain levels off at this size.
constexpr std::size_t WINDOW_SIZE = 262144;
// The shortest and the longest directory entry getdents64 gives: its
// header and a name of 1 or 255 bytes with their end, padded to 8.
constexpr std::size_t MIN_ENTRY = 24;
constexpr std::size_t MAX_ENTRY = 280;

// An open search.  Every member starts at zero, so the table needs no
// start-up code and a slot's memory is touched only once it is used.
struct Search {
    bool used; // the slot holds an open search
    int fd;    // its directory
    ULONG filter;
    bool wild;      // the pattern holds wildcards
    bool dots_only; // only "." and ".." are to be found: nothing is read
    int dots_left;  // how many of them are still to come
    bool exhausted; // no entry is left
    bool top;       // an argument's own search, opened while no other was
    // Bytes at the start of the pattern that messages leave out: the ".\\"
    // the program puts before a name that reads as a drive.
    std::size_t unshown;
    bool dev_known; // dev holds the device of the directory
    dev_t dev;
    // The directory prefix of the pattern as given (its first keylen
    // bytes), then the name pattern.
    std::size_t keylen;
    char pattern[PATH_LIMIT + 1];
    // What was read and how far it has been handed out: bytes of the
    // buffer, or places in the window's order once that is sorted.
    std::size_t batch_len, batch_pos;
    bool sorted;
    // Its directory is deleted ahead, and so is each directory it reads.
    bool makes_jobs;
};

Search searches[MAX_SEARCHES];
int open_searches = 0;
const Search *argument_search = nullptr; // the open search with top set

// Each search's read buffer, apart from the slots and page-aligned, so a
// deep tree's small directories cost a page each.
alignas(4096) char batches[MAX_SEARCHES][BATCH_SIZE];

// The one larger buffer, lent to a search that cannot find directories
// while no other search holds it, and the order of its entries.  Nothing
// descends from such a search, so one window serves a whole tree; a
// search opened while it is held reads through its own batch.
alignas(4096) char window[WINDOW_SIZE];
struct Place {
    std::uint64_t ino;
    std::uint32_t offset;
};
Place window_order[WINDOW_SIZE / MIN_ENTRY];
const Search *window_owner = nullptr;

// The descriptor of the directory that the search closed last had open,
// kept for the next search: in the removal that one reads the same
// directory again, and rewinding it costs a call where opening it again
// costs two.  The next search takes or drops it, and so does any removal,
// so a descriptor is never kept past a change the caller makes.
struct Kept {
    int fd; // -1 when none is kept
    bool rewind;
    std::size_t keylen;
    char key[PATH_LIMIT + 1];
};
Kept kept = {-1, false, 0, {}};

char *buffer_of(const Search *s)
{
    return s == window_owner ? window : batches[s - searches];
}

const char *pattern_of(const Search *s)
{
    return s->pattern + s->keylen;
}

Search *search_of(HDIR handle)
{
    if (handle < 1 || handle > static_cast<HDIR>(MAX_SEARCHES))
        return nullptr;
    Search *s = &searches[handle - 1];
    return s->used ? s : nullptr;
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

// Host form of a directory path given without its trailing separator
// (but "\" alone for the root): drive gone, separators "/", "" as ".".
bool host_path(char *out, const char *dir, std::size_t len)
{
    if (len >= 2 && dir[1] == ':') {
        dir += 2;
        len -= 2;
    }
    if (len >= PATH_LIMIT)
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

// Opens the directory that a pattern's prefix (its first keylen bytes)
// names: relative to the open search over its parent, or by path when no
// search is open at all.  A search that will not read the directory, the
// lookup of one name, opens it for lookups only: that needs no more than
// search permission, as in a directory whose names cannot be listed.
APIRET open_directory(const char *pattern, std::size_t keylen, bool to_read, int *fd)
{
    std::size_t len = keylen;
    // Drop the trailing separator, unless it is the root's own.
    std::size_t root = (len >= 2 && pattern[1] == ':') ? 2 : 0;
    if (len > root + 1 && is_separator(pattern[len - 1]))
        len--;

    char dir[PATH_LIMIT + 1];
    std::memcpy(dir, pattern, len);
    dir[len] = '\0';

    int access = to_read ? O_RDONLY : O_PATH;
    if (open_searches > 0) {
        int parent;
        const char *name;
        APIRET rc = resolve(dir, &parent, &name);
        if (rc != NO_ERROR)
            return rc;
        *fd = openat(parent, name, access | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } else {
        char host[PATH_LIMIT + 1];
        if (!host_path(host, dir, len))
            return ERR_FILENAME_EXCED_RANGE;
        *fd = open(host, access | O_DIRECTORY | O_CLOEXEC);
    }
    return *fd < 0 ? code_of_open_error(errno) : NO_ERROR;
}

// Wildcard match over the whole name: "*" any run, "?" one character.
// Both step over a name by whole characters, so neither splits one.
bool wild_match(const char *p, const char *s)
{
    const char *star = nullptr, *resume = nullptr;
    while (*s != '\0') {
        if (*p == '*') {
            star = p++;
            resume = s;
        } else if (*p == '?') {
            p++;
            s += char_length(s);
        } else if (*p == *s) {
            p++;
            s++;
        } else if (star != nullptr) {
            p = star + 1;
            s = resume += char_length(resume);
        } else {
            return false;
        }
    }
    while (*p == '*')
        p++;
    return *p == '\0';
}

bool passes(ULONG attrs, ULONG filter)
{
    ULONG must = filter >> 8;
    ULONG may = filter & 0xFF;
    return (attrs & must) == must &&
           (attrs & (FILE_HIDDEN | FILE_SYSTEM | FILE_DIRECTORY) & ~may) == 0;
}

void fill(FILEFINDBUF3 *buf, ULONG attrs, const char *name)
{
    std::size_t len = std::strlen(name);
    buf->attrFile = attrs;
    buf->cchName = static_cast<unsigned char>(len);
    std::memcpy(buf->achName, name, len + 1);
}

// Writes a path or name that a message shows to standard error: on a
// terminal each control byte as "?", so that a name cannot rewrite what
// the screen shows.
void put_shown(const char *s)
{
    if (_isatty(STDERR_FILENO) == 0) {
        std::cerr << s;
        return;
    }
    for (; *s != '\0'; s++)
        std::cerr.put((*s >= 0x01 && *s <= 0x1F) || *s == 0x7F ? '?' : *s);
}

// The directory prefix of a search's pattern as messages show it, in
// shown (PATH_LIMIT + 1 bytes): upper-cased, its trailing separator kept.
// Gives its length.
std::size_t shown_prefix(const Search *s, char *shown)
{
    std::size_t len = s->keylen - s->unshown;
    std::memcpy(shown, s->pattern + s->unshown, len);
    shown[len] = '\0';
    strupr(shown);
    return len;
}

// A name with a backslash cannot be written in a path here: it is shown
// once, by the search of the pass that would remove it, and passed over.
void report_unreachable(const Search *s, const char *name)
{
    if ((s->filter & MUST_HAVE_READONLY) != 0)
        return; // the file pass shows it
    char shown[PATH_LIMIT + 1];
    std::size_t len = shown_prefix(s, shown);
    if (len > 1 && is_separator(shown[len - 1]))
        shown[len - 1] = '\0';
    if (shown[0] == '\0')
        std::strcpy(shown, ".");
    std::cerr << "   Name \"";
    put_shown(name);
    std::cerr << "\" in \"";
    put_shown(shown);
    std::cerr << "\" holds a backslash and is skipped.\n";
}

ULONG skipped_mounts = 0;

// The root of another mount, a file system or a bind mount, is never
// handed out: through it a tree would reach data that lives elsewhere.
// It is shown as the directory's progress line would show it.
void report_mount_point(const Search *s, const char *name)
{
    skipped_mounts++;
    char shown[PATH_LIMIT + 1];
    std::size_t len = shown_prefix(s, shown);
    std::size_t n = std::strlen(name);
    std::memcpy(shown + len, name, std::min(n, PATH_LIMIT - len) + 1);
    shown[PATH_LIMIT] = '\0';
    std::cerr << (s->top ? "" : "   ") << "Mount point \"";
    put_shown(strupr(shown));
    std::cerr << "\" is skipped.\n";
}

// True when the directory name in the search's directory is the root of a
// mount.  Where the kernel does not tell, a device other than the
// directory's own shows it.
bool mount_root(Search *s, const char *name)
{
    if (is_dot_name(name))
        return false;
    struct statx stx;
    if (statx(s->fd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE, &stx) != 0)
        return false; // gone meanwhile: the removal will tell
    bool root;
    if ((stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
        root = (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    } else {
        struct stat st;
        if (!s->dev_known && fstat(s->fd, &st) == 0) {
            s->dev = st.st_dev;
            s->dev_known = true;
        }
        root = s->dev_known && makedev(stx.stx_dev_major, stx.stx_dev_minor) != s->dev;
    }
    return root;
}

// True, with the mount point reported, when the directory name in the
// search's directory is the root of a mount.
bool mount_point(Search *s, const char *name)
{
    if (!mount_root(s, name))
        return false;
    report_mount_point(s, name);
    return true;
}

enum Verdict { SKIPPED, TAKEN, UNREACHABLE, MOUNT_POINT };

// How the search decides one directory entry: passed over, handed out
// with the attributes given, or shown as one it does not hand out.
Verdict decide(Search *s, const struct dirent64 *d, ULONG *attrs)
{
    const char *name = d->d_name;
    if (!wild_match(pattern_of(s), name))
        return SKIPPED;
    bool need_mode = (s->filter & MUST_HAVE_READONLY) != 0;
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
    if (!passes(*attrs, s->filter))
        return SKIPPED;
    if (std::strchr(name, '\\') != nullptr)
        return UNREACHABLE;
    if ((*attrs & FILE_DIRECTORY) != 0 && mount_root(s, name))
        return MOUNT_POINT;
    return TAKEN;
}

// Decides one directory entry for the search; true with buf filled.
bool take(Search *s, const struct dirent64 *d, FILEFINDBUF3 *buf)
{
    ULONG attrs;
    switch (decide(s, d, &attrs)) {
    case TAKEN:
        fill(buf, attrs, d->d_name);
        return true;
    case UNREACHABLE:
        report_unreachable(s, d->d_name);
        return false;
    case MOUNT_POINT:
        report_mount_point(s, d->d_name);
        return false;
    default:
        return false;
    }
}

// A job of each directory in the batch just read that the search will
// hand out, decided as the search decides it.
void make_jobs(Search *s)
{
    for (std::size_t at = 0; at < s->batch_len;) {
        auto *d = reinterpret_cast<const struct dirent64 *>(buffer_of(s) + at);
        ULONG attrs;
        if (!is_dot_name(d->d_name) && decide(s, d, &attrs) == TAKEN &&
            (attrs & FILE_DIRECTORY) != 0)
            make_job(s->fd, d->d_name, s->keylen);
        at += d->d_reclen;
    }
}

// The next directory entry already read, or null when all are handed out.
const struct dirent64 *next_read(Search *s)
{
    if (s->batch_pos >= s->batch_len)
        return nullptr;
    if (s->sorted)
        return reinterpret_cast<const struct dirent64 *>(window +
                                                         window_order[s->batch_pos++].offset);
    auto *d = reinterpret_cast<const struct dirent64 *>(buffer_of(s) + s->batch_pos);
    s->batch_pos += d->d_reclen;
    return d;
}

// Puts the len bytes of entries in the window in the order of their inode
// numbers; gives their number.
std::size_t sort_window(std::size_t len)
{
    std::size_t count = 0;
    for (std::size_t at = 0; at < len; count++) {
        auto *d = reinterpret_cast<const struct dirent64 *>(window + at);
        window_order[count] = {d->d_ino, static_cast<std::uint32_t>(at)};
        at += d->d_reclen;
    }
    std::sort(window_order, window_order + count,
              [](const Place &a, const Place &b) { return a.ino < b.ino; });
    return count;
}

// Reads the next entries of the directory; false at its end or on error.
bool read_more(Search *s, APIRET *rc)
{
    bool windowed = s == window_owner;
    if (s->makes_jobs)
        finish_jobs(s->fd);
    ssize_t n = getdents64(s->fd, buffer_of(s), windowed ? WINDOW_SIZE : BATCH_SIZE);
    if (n <= 0) {
        *rc = n == 0 ? ERR_NO_FILES : code_of_open_error(errno);
        return false;
    }
    s->batch_pos = 0;
    s->batch_len = static_cast<std::size_t>(n);
    // In a directory that fits the window the file system finds each name
    // sooner in the order it gave them; only a bigger one gains by sorting.
    s->sorted = windowed && WINDOW_SIZE - s->batch_len < MAX_ENTRY;
    if (s->sorted)
        s->batch_len = sort_window(s->batch_len);
    if (s->makes_jobs)
        make_jobs(s);
    return true;
}

// The next of "." and ".." that the pattern matches, in a directory that
// holds no other directory.
APIRET next_dot(Search *s, FILEFINDBUF3 *buf)
{
    while (s->dots_left > 0) {
        const char *name = s->dots_left-- == 2 ? "." : "..";
        if (wild_match(pattern_of(s), name)) {
            fill(buf, FILE_DIRECTORY, name);
            return NO_ERROR;
        }
    }
    s->exhausted = true;
    return ERR_NO_FILES;
}

// The next entry of a wildcard search: read in batches, or just the dots
// where there is nothing else to find.
APIRET next_entry(Search *s, FILEFINDBUF3 *buf)
{
    if (s->dots_only)
        return next_dot(s, buf);
    for (;;) {
        while (const struct dirent64 *d = next_read(s))
            if (take(s, d, buf))
                return NO_ERROR;
        APIRET rc;
        if (!read_more(s, &rc)) {
            if (rc == ERR_NO_FILES)
                s->exhausted = true;
            return rc;
        }
    }
}

// True when the link count of the directory fd shows that it holds no
// subdirectory: where the file system keeps exact counts, a directory has
// its own name and "." and one link for each subdirectory's "..".
bool holds_no_subdirectory(int fd)
{
    static bool known = false, exact = false;
    static dev_t known_dev;
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_nlink != 2)
        return false;
    if (!known || st.st_dev != known_dev) {
        struct statfs fs;
        exact = fstatfs(fd, &fs) == 0 && (fs.f_type == EXT4_SUPER_MAGIC ||
                                          fs.f_type == TMPFS_MAGIC || fs.f_type == XFS_SUPER_MAGIC);
        known = true;
        known_dev = st.st_dev;
    }
    return exact;
}

// The one entry that a pattern without wildcards names.
APIRET lookup(Search *s, FILEFINDBUF3 *buf)
{
    s->exhausted = true;
    struct stat st;
    if (fstatat(s->fd, pattern_of(s), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENAMETOOLONG ? ERR_NO_FILES : code_of_open_error(errno);
    ULONG attrs = attributes_of(st);
    if (!passes(attrs, s->filter) ||
        ((attrs & FILE_DIRECTORY) != 0 && mount_point(s, pattern_of(s))))
        return ERR_NO_FILES;
    fill(buf, attrs, pattern_of(s));
    return NO_ERROR;
}

// The kept descriptor when the caller may reuse it and it is of the
// directory that a pattern's first keylen bytes name, rewound; otherwise
// -1.  None is kept any more.
int take_kept(const char *pattern, std::size_t keylen, bool may_reuse)
{
    int fd = kept.fd;
    kept.fd = -1;
    if (fd >= 0 && may_reuse && kept.keylen == keylen &&
        std::memcmp(kept.key, pattern, keylen) == 0 &&
        (!kept.rewind || lseek(fd, 0, SEEK_SET) == 0))
        return fd;
    if (fd >= 0)
        close(fd);
    return -1;
}

// Before a search that deletes reads a directory deleted ahead: the job
// of that directory is waited for or taken over, so the search finds what
// it left.
void await_directory(const char *pattern, std::size_t keylen)
{
    char dir[PATH_LIMIT + 1];
    std::memcpy(dir, pattern, keylen - 1); // without its separator
    dir[keylen - 1] = '\0';
    int parent;
    const char *name;
    if (resolve(dir, &parent, &name) == NO_ERROR)
        await_job(parent, name);
}

void release(Search *s)
{
    finish_jobs(s->fd);
    if (window_owner == s)
        window_owner = nullptr;
    if (argument_search == s)
        argument_search = nullptr;
    drop_kept();
    if (s->wild) {
        kept.fd = s->fd;
        kept.rewind = !s->dots_only;
        kept.keylen = s->keylen;
        std::memcpy(kept.key, s->pattern, s->keylen);
    } else {
        close(s->fd); // opened for lookups only
    }
    s->used = false;
    open_searches--;
}

} // namespace

namespace host {

void drop_kept()
{
    if (kept.fd >= 0)
        close(kept.fd);
    kept.fd = -1;
}

// Finds the directory descriptor and the name that path names inside an
// open search's directory.
APIRET resolve(const char *path, int *dirfd, const char **name)
{
    if (bad_drive(path))
        return ERR_INVALID_DRIVE;
    std::size_t n = prefix_length(path);
    const char *last = path + n;
    if (*last == '\0' || is_dot_name(last))
        return ERR_PATH_NOT_FOUND;
    Search *s = search_by_key(path, n);
    // ".\\" names the directory of a search without a directory prefix.
    if (s == nullptr && n == 2 && path[0] == '.' && is_separator(path[1]))
        s = search_by_key(path, 0);
    if (s == nullptr)
        return ERR_PATH_NOT_FOUND;
    *dirfd = s->fd;
    *name = last;
    return NO_ERROR;
}

} // namespace host

APIRET DosFindFirst(const char *pattern, HDIR *handle, ULONG filter, FILEFINDBUF3 *buf, ULONG cbBuf,
                    ULONG *count, ULONG level)
{
    if (level != FIL_STANDARD)
        return ERR_INVALID_LEVEL;
    if (cbBuf < sizeof(FILEFINDBUF3) || *count < 1)
        return ERR_BUFFER_OVERFLOW;
    if (bad_drive(pattern))
        return ERR_INVALID_DRIVE;
    std::size_t keylen = prefix_length(pattern);
    const char *last = pattern + keylen;
    if (*last == '\0')
        return ERR_PATH_NOT_FOUND;
    if (std::strlen(pattern) > PATH_LIMIT)
        return ERR_FILENAME_EXCED_RANGE;

    int slot = 0;
    while (slot < MAX_SEARCHES && searches[slot].used)
        slot++;
    if (slot == MAX_SEARCHES)
        return ERR_NO_MORE_SEARCH_HANDLES;

    bool wild = std::strpbrk(last, "*?") != nullptr;
    bool ahead = wild && ahead_of(pattern, keylen);
    if (ahead && (filter & FILE_DIRECTORY) == 0)
        await_directory(pattern, keylen);
    // Only a search inside an open one reuses a descriptor: a first search
    // walks its path afresh.
    int fd = take_kept(pattern, keylen, wild && open_searches > 0);
    if (fd < 0) {
        APIRET rc = open_directory(pattern, keylen, wild, &fd);
        if (rc != NO_ERROR)
            return rc;
    }

    Search *s = &searches[slot];
    s->used = true;
    s->fd = fd;
    open_searches++;
    s->filter = filter;
    s->keylen = keylen;
    std::memcpy(s->pattern, pattern, keylen);
    std::strcpy(s->pattern + keylen, std::strcmp(last, "*.*") == 0 ? "*" : last);
    s->wild = wild;
    s->exhausted = false;
    s->top = open_searches == 1;
    if (s->top)
        argument_search = s;
    // Below an argument's search without a directory prefix, a leading
    // ".\\" is the program's own, put before a name that reads as a drive.
    bool dotted = keylen >= 2 && pattern[0] == '.' && is_separator(pattern[1]);
    s->unshown =
        !s->top && dotted && argument_search != nullptr && argument_search->keylen == 0 ? 2 : 0;
    s->dev_known = false;
    s->batch_len = s->batch_pos = 0;
    s->sorted = false;
    // Looking for directories where there is none needs no reading: the
    // saving that matters in a big directory of files.
    s->dots_only = s->wild && (filter & MUST_HAVE_DIRECTORY) != 0 && holds_no_subdirectory(fd);
    s->dots_left = 2;
    s->makes_jobs = ahead && (filter & FILE_DIRECTORY) != 0;
    if (s->wild && !s->dots_only && (filter & FILE_DIRECTORY) == 0 && window_owner == nullptr)
        window_owner = s;

    APIRET rc = s->wild ? next_entry(s, buf) : lookup(s, buf);
    if (rc != NO_ERROR) {
        release(s);
        return rc;
    }
    *handle = static_cast<HDIR>(slot + 1);
    *count = 1;
    return NO_ERROR;
}

APIRET DosFindNext(HDIR handle, FILEFINDBUF3 *buf, ULONG cbBuf, ULONG *count)
{
    Search *s = search_of(handle);
    if (s == nullptr)
        return ERR_INVALID_HANDLE;
    if (cbBuf < sizeof(FILEFINDBUF3) || *count < 1)
        return ERR_BUFFER_OVERFLOW;
    step_past(s->fd);
    if (s->exhausted)
        return ERR_NO_FILES;
    APIRET rc = s->wild ? next_entry(s, buf) : ERR_NO_FILES;
    if (rc == NO_ERROR)
        *count = 1;
    return rc;
}

APIRET DosFindClose(HDIR handle)
{
    Search *s = search_of(handle);
    if (s == nullptr)
        return ERR_INVALID_HANDLE;
    release(s);
    return NO_ERROR;
}

ULONG mount_points_skipped()
{
    return skipped_mounts;
}
