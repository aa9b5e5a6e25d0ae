// An open directory search, as the parts of the host that serve it see it:
// its role, its directory's descriptor, its pattern and what it has read.
#ifndef RAZEDIR_SEARCH_H
#define RAZEDIR_SEARCH_H

#include <sys/types.h>

#include <cstddef>

#include "host.h"

namespace host {

namespace ahead {
struct Record;
}

// What a search is for, known from its pattern, its filter and whether
// another search is open; every behaviour that differs between searches
// is written against it.
enum class Role {
    LOOKUP,    // the one entry that a name without wildcards names
    MATCHES,   // the directories that an argument's pattern names
    SUBDIRS,   // the subdirectories of a directory being emptied
    READ_ONLY, // its read-only files, to be made writable
    FILES,     // all its files, to be deleted
    ENTRIES,   // entries of any kind: no caller's pass, no shortcut
};

// True for the roles that find directories only: where a directory holds
// none, nothing need be read.
inline bool finds_only_directories(Role role)
{
    return role == Role::MATCHES || role == Role::SUBDIRS;
}
// True for the roles that find no directory: nothing descends from such a
// search, so they may read through the one large window.
inline bool finds_no_directory(Role role)
{
    return role == Role::READ_ONLY || role == Role::FILES;
}
// True for the role whose directories are entered right after they are
// handed out: each is opened then, and the opening refuses a mount point.
inline bool opens_as_handed_out(Role role)
{
    return role == Role::SUBDIRS;
}

// What a file system is known to do, by its type.  Nothing is assumed of
// one that is not named: a FUSE, network or overlay file system may serve
// a rewound listing from a cache, count links its own way or make up its
// inode numbers, so there every pass opens and reads afresh.
struct Promises {
    bool rewinds;            // a directory rewound to its start reads all it holds
    bool exact_links;        // a directory's links: 2 and one per subdirectory
    bool inode_order;        // a big directory unlinked in inode order costs less
    bool gains_from_threads; // removing ahead makes the walk faster
    bool entry_inodes;       // an entry gives its file's inode
};

// An open search.  Every member starts at zero, so the table needs no
// start-up code and a slot's memory is touched only once it is used.
struct Search {
    bool used; // the slot holds an open search
    Role role;
    int fd; // its directory
    ULONG filter;
    bool opened_alone; // opened while no other search was: an argument's own
    bool dots_only;    // only "." and ".." are to be found: nothing is read
    int dots_left;     // how many of them are still to come
    bool exhausted;    // no entry is left
    // Bytes at the start of the pattern that messages leave out: the ".\\"
    // the program puts before a name that reads as a drive.
    std::size_t unshown;
    bool dev_known; // dev and ino hold the device and inode of the directory
    dev_t dev;
    ino_t ino;
    Promises fs; // of its file system, where known
    // The directory prefix of the pattern as given (its first keylen
    // bytes), then the name pattern.
    std::size_t keylen;
    char pattern[MAXPATTERN + 1];
    // What was read and how far it has been handed out: bytes of the
    // buffer, or places in the window's order once that is sorted.
    std::size_t batch_len, batch_pos;
    bool sorted;
    // Removing ahead (ahead.h).  It records each subdirectory it reads;
    // it hands out its directory's record (dir_record) first, then reads
    // on with the handover of its job.
    bool makes_jobs;
    bool replaying;
    bool reads_on;
    ahead::Record *dir_record;
    ahead::Record *handed_record; // of the entry handed out last
    // Of the entry handed out last as one read afresh, its record stale
    // (rule 8): its name stays in use until the search steps on.
    ahead::Record *stale_record;
    ahead::Record *made_first, *made_last; // made, not yet handed out
};

inline const char *pattern_of(const Search *s)
{
    return s->pattern + s->keylen;
}

// The search table (table.cpp).
Search *new_search(); // a free slot, or null
HDIR handle_of(const Search *s);
Search *search_of(HDIR handle); // the open search of a handle, or null
int open_search_count();
const Search *argument_search(); // the open search opened alone, or null
// Which argument's search is open, counted from 1 as they open; 0 while
// none is.
unsigned argument_number();
void open_slot(Search *s, bool opened_alone);
void free_slot(Search *s);
// Opens the directory that a pattern's prefix (its first keylen bytes)
// names, for reading or for lookups only; see table.cpp.
APIRET open_directory(const char *pattern, std::size_t keylen, bool to_read, int *fd);
// The kept descriptor when it may be reused for the directory that the
// pattern's first keylen bytes name, rewound where it has read, with its
// file system's promises in fs; else -1.  None is kept any more.
int claim_kept(const char *pattern, std::size_t keylen, bool may_reuse, Promises *fs);
// Keeps the closing search's descriptor for the next search, where its
// file system lets it be read again; else closes it.
void keep_or_close(const Search *s);
// How a search decides on an entry: SKIPPED, or ADMITTED to be handed
// out.  A subdirectory that the role enters next is TO_OPEN until
// hand_out opens it as it is handed out, refusing the root of a mount
// (MOUNT_POINT); the search that empties it uses that descriptor.  UNOPENED: handed out all the
// same where it cannot be opened now, and that search meets the failure.
enum Verdict { SKIPPED, ADMITTED, UNOPENED, TO_OPEN, UNREACHABLE, MOUNT_POINT };
Verdict hand_out(Search *s, const char *name);
// The search's directory descriptor, opened now where the search has
// none yet: one that hands out a record reads nothing, and opens its
// directory only where the walk must reach inside it.  -1 with errno
// set where it cannot be opened.
int fd_of(Search *s);
// The open search over the directory that holds the entry path names,
// and the entry's name.
APIRET find_entry(const char *path, Search **s, const char **name);
// The same for the directory that a pattern's first keylen bytes (its
// prefix, with its separator) name; dir (MAXPATTERN + 1 bytes) holds that
// directory's path, which name points into.
APIRET find_directory(const char *pattern, std::size_t keylen, char *dir, Search **parent,
                      const char **name);
// The search steps on, or closes: the descriptor of what it handed out
// last is no one's.
void step_handed(const Search *s);

// Reading (reading.cpp).
void claim_window(const Search *s); // where no other search holds it
void release_window(const Search *s);
// The next directory entry already read, or null when all are handed out.
const struct dirent64 *next_read(Search *s);
// Reads the next entries of the directory; false at its end or on error.
bool read_more(Search *s, APIRET *rc);
// The bytes of entries a search for directories has read: its batch, as
// getdents64 filled it (only a search that finds no directory reads
// through the window, sorted).
char *batch_of(const Search *s);

// Deciding on entries (deciding.cpp).
bool admits(ULONG attrs, ULONG filter);
// How the search decides one directory entry; attrs set when ADMITTED.
Verdict decide(Search *s, const struct dirent64 *d, ULONG *attrs);
// How a lookup decides the one entry its pattern names, with the status
// st of it; attrs set when ADMITTED.
Verdict decide_lookup(Search *s, const struct stat &st, ULONG *attrs);
// The attributes of "." and "..".
ULONG dot_attributes();
// The status of the search's directory, before a search for directories
// reads it: its device and file system, and whether its link count shows
// that it holds no subdirectory.
void learn_directory(Search *s);
// True once the search's device and inode are known (dev_known), asked
// of the host the first time.
bool know_directory(Search *s);
// True when the directory name in the search's directory is a mount root.
bool mount_root(Search *s, const char *name);
// The promises of the file system that the directory fd lies on.
Promises promises_of(int fd);

// The platform's own messages (messages.cpp).
void report_unreachable(const Search *s, const char *name);
void report_mount_point(const Search *s, const char *name);

} // namespace host

#endif
