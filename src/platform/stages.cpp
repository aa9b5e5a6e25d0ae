// A record's stages and its end (rules 2, 5 and 8 in ahead.h): each move
// of a record, made by the thread that does its job or, for a record the
// walk abandons, by the walk (abandon); the end of each piece of work,
// which removes the directory once nothing stays in it; and where a
// directory lies against the walk's path.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine.h"

namespace host {
namespace ahead {

namespace {

// A directory of the walk's path, and how many levels below it.
struct Anchor {
    int levels;
    Identity identity;
};

// The directory that lies anchor.levels up from fd is the anchor.
bool lies_below(int fd, const Anchor &anchor)
{
    int levels = anchor.levels;
    if (levels == 0)
        return true;
    // A path of at most MAXPATH_SHOWN / 2 components: each level adds a
    // separator and a name to the path the walk builds.
    char up[3 * MAXPATH_SHOWN];
    AHEAD_CHECK(levels <= MAXPATH_SHOWN);
    for (int i = 0; i < levels; i++)
        std::memcpy(up + 3 * i, "../", 3);
    up[3 * levels - 1] = '\0';
    struct stat st;
    return fstatat(fd, up, &st, 0) == 0 && same(identity_of(st), anchor.identity);
}

// The nearest directory above r's, or r's own, on the walk's path: the
// first job and the records the walk has entered are on it, and a record
// a search made lies right below one.  Found without the lock: parent,
// anchored and anchor never change, and each identity on the way was
// written as its record's job opened the directory, before anything
// below it was recorded.  A record the walk enters meanwhile only brings
// the anchor nearer: the one found stays on the walk's path, which
// leaves no directory before all below it has ended.
Anchor anchor_of(const Record *r) NO_THREAD_SAFETY_ANALYSIS
{
    Anchor anchor = {0, {}};
    const Record *on_path = r;
    bool entered = r->entered.is_set();
    while (!entered && on_path->parent != nullptr) {
        on_path = on_path->parent;
        anchor.levels++;
        entered = on_path->entered.is_set();
    }
    anchor.identity = on_path->identity;
    if (!entered && on_path->anchored) {
        anchor.levels++;
        anchor.identity = on_path->anchor;
    }
    return anchor;
}

} // namespace

bool lies_in_tree(const Record *r, int fd)
{
    return lies_below(fd, anchor_of(r));
}

namespace {

// Removes r's directory, in which nothing stays, where its parent still
// lies in the tree; true where it went.  Called without the lock, while
// r has not ended: its parent, of which r is still a piece, cannot end,
// so parent_fd stays open.
bool remove_emptied(const Record *r)
{
    // The first job's parent and a search's directory are on the walk's
    // path.
    Anchor parents = r->parent != nullptr ? anchor_of(r->parent) : Anchor{0, {}};
    return lies_below(r->parent_fd, parents) && unlinkat(r->parent_fd, r->name, AT_REMOVEDIR) == 0;
}

} // namespace

// The last piece of work on r closes its directory and removes it when
// nothing stays in it and its parent still lies in the tree, unless its
// job has done so, then counts as a piece of its parent's.
void end_work(Record *r)
{
    while (r != nullptr && --r->pieces_left == 0) {
        bool removed = r->removal == Removal::REMOVED;
        if (r->removal == Removal::AT_END) {
            bool empty =
                r->stage == Stage::READ && r->error == 0 && r->files_gone && r->nothing_stays;
            int fd = r->fd_owned ? r->fd : -1;
            r->fd_owned = false;
            // Without the lock, r's last piece has ended but r has not: no
            // other thread starts work on it or holds it (hold), and abandon
            // only marks it.  Removed while still open, the directory is
            // freed only when it is closed: not under its parent's lock,
            // which every other unlink in the parent waits for, however
            // long the file system takes to free it (a discard, say).
            lock.release();
            removed = empty && remove_emptied(r);
            if (fd >= 0)
                close(fd);
            lock.acquire();
            if (fd >= 0)
                descriptor_freed();
        }
        r->removed = removed;
        r->ended.set();
        notify(r);
        Record *parent = r->parent;
        if (parent != nullptr && !removed)
            parent->nothing_stays = false;
        r = parent;
    }
}

bool hold(Record *r)
{
    if (settled(r))
        return false;
    lock.acquire();
    // At 0 its last piece has ended and its thread removes it meanwhile.
    bool held = r->pieces_left > 0;
    if (held)
        r->pieces_left++;
    lock.release();
    return held;
}

void let_end(Record *r, bool entered)
{
    lock.acquire();
    if (entered)
        r->entered.set();
    end_work(r);
    lock.release();
}

// r and whatever is recorded below it are marked abandoned, and the
// queued jobs among them end undone, since only the walk could need them.
// A job at work below r stops at the next subdirectory it would record.
void abandon(Record *r)
{
    for (Record *x = r; x != nullptr; x = next_below(r, x)) {
        x->abandoned = true;
        if (x->stage != Stage::FOUND && x->stage != Stage::QUEUED)
            continue;
        if (x->stage == Stage::QUEUED)
            unqueue(x);
        x->stage = Stage::READ;
        x->error = ECANCELED;
        end_work(x);
    }
    freed_cond.broadcast();
}

void opened(Record *r, int fd, const Identity &identity)
{
    r->fd = fd;
    r->identity = identity;
}

namespace {

// The first move of r's job after opened: r is READING, its descriptor
// the record's to close, or, where the open failed, free for another job.
void begin_reading(Record *r) REQUIRES(lock)
{
    if (r->stage != Stage::OPENING)
        return;
    r->stage = Stage::READING;
    r->fd_owned = r->fd >= 0;
    if (!r->fd_owned)
        descriptor_freed();
    notify(r);
}

} // namespace

int records_found(Record *r, const char *const *names, int count, bool on_walk, Record **first,
                  bool batch_ends)
{
    lock.acquire();
    begin_reading(r);
    int made = 0;
    for (; made < count; made++) {
        Record *found = nullptr;
        std::size_t path_len = r->path_len + 1 + std::strlen(names[made]);
        while (!r->abandoned &&
               (found = make(r, r->fd, names[made], path_len, nullptr, nullptr)) == nullptr &&
               !on_walk && !r->reading_wanted)
            freed_cond.wait(lock);
        if (found == nullptr)
            break;
        if (*first == nullptr)
            *first = found;
    }
    if ((batch_ends || made < count) && *first != nullptr)
        enqueue(*first);
    lock.release();
    return made;
}

void reading_ends(Record *r, bool files_gone, bool recorded_none)
{
    // Nothing is left in the directory: the job removes it before it
    // takes the lock, once, rather than again after the removal.  Until
    // the reading ends nothing else ends r, and the walk's hold only
    // looks its name up.
    bool at_once = files_gone && recorded_none;
    bool removed = at_once && remove_emptied(r);
    if (at_once)
        close(r->fd);
    lock.acquire();
    begin_reading(r);
    r->stage = Stage::READ;
    r->files_gone = files_gone;
    if (!files_gone)
        r->nothing_stays = false;
    if (at_once) {
        r->fd_owned = false;
        descriptor_freed();
        r->removal = removed ? Removal::REMOVED : Removal::FAILED;
    }
    notify(r);
    end_work(r);
    lock.release();
}

void reading_fails(Record *r, int error)
{
    lock.acquire();
    begin_reading(r);
    r->stage = Stage::READ;
    r->error = error;
    r->nothing_stays = false;
    notify(r);
    end_work(r);
    lock.release();
}

void hand_over_reading(Record *r, const char *entries, std::size_t len)
{
    lock.acquire();
    begin_reading(r);
    while (!r->reading_wanted && !r->abandoned)
        freed_cond.wait(lock);
    r->stage = Stage::HANDED_OVER;
    r->nothing_stays = false;
    // Only a job whose record the walk goes into hands its reading over;
    // one it abandons leaves the rest where it is.
    if (!r->abandoned) {
        keep_handover(r, r->fd, entries, len);
        r->fd_owned = false;
        descriptor_freed();
    }
    notify(r);
    end_work(r);
    lock.release();
}

} // namespace ahead
} // namespace host
