// Removing ahead: how the searches meet the records, as ahead.h lays
// down, and the confirmed directory's first job.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "engine.h"

namespace host {
namespace {

// The directory being removed ahead, its path and a separator: the key of
// every search inside it starts so.  Empty when none is.
char ahead_key[MAXPATH_SHOWN + 2];
std::size_t ahead_len = 0;
ahead::Record *first_job = nullptr; // its record

// True when a search whose key (its directory prefix) is given lies
// inside the directory being removed ahead.
bool inside(const char *key, std::size_t keylen)
{
    return ahead_len > 0 && keylen >= ahead_len && std::memcmp(key, ahead_key, ahead_len) == 0;
}

// The record of the directory that a pattern's first keylen bytes name:
// the entry that the search over its parent handed out last.
ahead::Record *record_of(const char *pattern, std::size_t keylen)
{
    char dir[MAXPATTERN + 1];
    Search *parent;
    const char *name;
    if (find_directory(pattern, keylen, dir, &parent, &name) != NO_ERROR)
        return nullptr;
    ahead::Record *r = parent->handed_record;
    return r != nullptr && r->job && std::strcmp(r->name, name) == 0 ? r : nullptr;
}

// The walk is done with the record a search handed out last.
void done_with_handed(Search *s)
{
    if (s->stale_record != nullptr) {
        ahead::done_with(s->stale_record);
        s->stale_record = nullptr;
    }
    ahead::Record *r = s->handed_record;
    if (r == nullptr)
        return;
    s->handed_record = nullptr;
    if (r != first_job) {
        ahead::done_with(r);
        return;
    }
    first_job = nullptr;
    ahead_len = 0;
    ahead::done_with_tree(r);
}

} // namespace

namespace ahead {

Start search_starts(Role role, const char *pattern, std::size_t keylen, Record **dir_record)
{
    *dir_record = nullptr;
    // Only the walk's own passes, over every entry, meet the jobs.
    const char *last = pattern + keylen;
    if (!inside(pattern, keylen) || std::strcmp(name_pattern(last), "*") != 0)
        return Start::ALONE;
    if (role != Role::SUBDIRS && role != Role::FILES)
        return Start::ALONE;
    Record *r = record_of(pattern, keylen);
    Seen seen = {};
    if (r != nullptr)
        seen = await(r, Stage::READ);
    if (role == Role::FILES)
        return r != nullptr && seen.stage == Stage::READ && seen.files_gone ? Start::NOTHING_LEFT
                                                                            : Start::ALONE;
    if (r == nullptr || seen.error != 0)
        return Start::MAKES_JOBS; // a failure to open it is the search's to meet
    *dir_record = r;
    return seen.stage == Stage::HANDED_OVER ? Start::READS_ON : Start::REPLAYS;
}

void read_on(Search *s, char *batch)
{
    int fd;
    std::size_t len = pick_up_handover(s->dir_record, batch, &fd);
    if (fd < 0)
        return;
    s->fd = fd;
    s->batch_len = len;
    s->batch_pos = 0;
    s->reads_on = true;
    s->makes_jobs = true;
    batch_read(s);
}

Record *next_recorded(Search *s)
{
    return next_child(s->dir_record);
}

namespace {

// True where the walk goes into r's record: its job removed it, or r's
// name, in the directory of the search s, still names the directory r's
// job opened, as the walk without jobs looks a name up as it gets there.
// Until r has ended its parent's descriptor is open, and held so; after,
// the search's own is looked in.
bool walks_record(Search *s, Record *r, const Identity &identity)
{
    int dirfd = r->parent_fd;
    bool held = hold(r);
    if (!held) {
        if (ends_removed(r))
            return true;
        dirfd = fd_of(s);
    }
    struct stat st;
    bool names_it = dirfd >= 0 && fstatat(dirfd, r->name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                    same(identity_of(st), identity);
    if (!held)
        return names_it;
    let_end(r, names_it);
    return names_it || ends_removed(r);
}

} // namespace

Verdict verdict_of(Search *s, Record *r, bool *stale)
{
    if (!r->job)
        return TO_OPEN;
    Seen seen = await(r, Stage::READING);
    if (seen.error != 0)
        return seen.error == EXDEV ? MOUNT_POINT : TO_OPEN;
    // Moved away, or another directory put in its place: what was read
    // of it is no longer what the walk would go into there.
    *stale = !walks_record(s, r, seen.identity);
    return *stale ? TO_OPEN : ADMITTED;
}

namespace {

// The first record the search made and has not handed out, taken off its
// list; null when none is left.  The list's end goes with its last
// record, so the next batch starts a new list.
Record *pop_made(Search *s)
{
    Record *r = s->made_first;
    if (r == nullptr)
        return nullptr;
    s->made_first = next_made(r);
    if (s->made_first == nullptr)
        s->made_last = nullptr;
    return r;
}

} // namespace

Record *made_for(Search *s, const char *name)
{
    while (Record *r = pop_made(s)) {
        if (std::strcmp(r->name, name) == 0)
            return r;
        // Decided otherwise now: the tree changed meanwhile.
        done_with(r);
    }
    return nullptr;
}

void batch_read(Search *s)
{
    if (!s->makes_jobs)
        return;
    const char *batch = batch_of(s);
    if (!know_directory(s))
        return; // the walk goes alone over its directory
    Identity anchor = {s->dev, s->ino};
    Record *first = nullptr;
    for (std::size_t at = s->batch_pos; at < s->batch_len;) {
        auto *d = step_entry(batch, &at);
        ULONG attrs;
        if (decide(s, d, &attrs) != TO_OPEN)
            continue;
        Record *r =
            new_record(s->fd, d->d_name, s->keylen + std::strlen(d->d_name), s->made_last, &anchor);
        if (r == nullptr)
            break; // the pool is full: the walk goes alone over the rest
        if (first == nullptr)
            first = r;
        if (s->made_first == nullptr)
            s->made_first = r;
        s->made_last = r;
    }
    if (first != nullptr)
        queue_jobs(first);
}

void handing_out(Search *s, Record *r, bool stale)
{
    s->handed_record = stale ? nullptr : r;
    s->stale_record = stale ? r : nullptr;
}

void not_handed_out(Record *r)
{
    done_with(r);
}

void stepped(Search *s)
{
    done_with_handed(s);
}

void search_ends(Search *s)
{
    done_with_handed(s);
    while (Record *r = pop_made(s))
        done_with(r);
    if (s->dir_record != nullptr)
        while (Record *r = next_child(s->dir_record))
            done_with(r);
}

bool removed_ahead(Search *s, const char *name)
{
    Record *r = s->handed_record;
    if (r == nullptr || !r->job || std::strcmp(r->name, name) != 0)
        return false;
    return await_end(r).removed;
}

} // namespace ahead
} // namespace host

void delete_ahead(const char *dir)
{
    using namespace host;
    if (worker_count() < 1)
        return;
    Search *parent;
    const char *name;
    std::size_t len = std::strlen(dir);
    if (!ahead::path_fits(len) || find_entry(dir, &parent, &name) != NO_ERROR)
        return;
    Promises fs = promises_of(parent->fd);
    if (!fs.gains_from_threads)
        return;
    // The jobs stay on this file system: they open no mount point.
    ahead::note_unseen_deletes(fs.entry_inodes);
    ahead::Record *r = ahead::new_record(parent->fd, name, len, nullptr, nullptr);
    if (r == nullptr)
        return;
    std::memcpy(ahead_key, dir, len);
    std::memcpy(ahead_key + len, "\\", 2);
    ahead_len = len + 1;
    first_job = r;
    parent->handed_record = r;
    // Queued first, the job is taken by the first worker that starts
    // while the others are being started.
    ahead::queue_jobs(r);
    start_workers();
}
