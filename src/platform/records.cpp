// Removing ahead: the pool of records, the jobs that wait, the shares of
// big batches and the end of each job, as ahead.h lays down.
//
// The workers touch only plain data: a run ended by exit, with workers
// still at work, destroys nothing that they use.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ahead.h"

namespace host {
namespace ahead {
namespace {

// Subdirectories recorded and not yet passed by the removal, at most.
constexpr int MAX_RECORDS = 4096;
// Shares offered at once: one per worker at most.
constexpr int MAX_SHARES = 64;

enum class Offered { FREE, WAITING, WORKING, DONE };

struct Offer {
    Offered state;
    Share share;
    bool cleared;
};

// The rest of a reading that a job handed to the removal (rule 5).  At
// most two wait at once: that of one job the removal did while it waited
// (it does no more while a rest waits), and that of the job it waits for
// or does right before it walks it, which it takes as it starts to.
constexpr int RESTS = 2;
struct Rest {
    Record *owner; // null when none waits
    int fd;
    std::size_t len;
    char entries[WORKER_BATCH];
};

// Signalled for a worker: a job or a share waits, or a descriptor is free.
Condition work_cond;
// Signalled for the removal: the record it waits for has moved on, or a
// share waits.
Condition change_cond;
Record *awaited GUARDED_BY(lock) = nullptr; // the record the removal waits for
// Broadcast for a job that waits for a record: one is free, or the
// removal wants its reading, or will not walk it.
Condition freed_cond;
// Broadcast for the job that offered a share: it is done.
Condition share_cond;

Record pool[MAX_RECORDS];
int pool_used GUARDED_BY(lock) = 0; // no record at or above this index was ever used
int in_use GUARDED_BY(lock) = 0;
Record *free_list GUARDED_BY(lock) = nullptr; // linked by next_sibling
Record *waiting GUARDED_BY(lock) = nullptr;   // the jobs no thread has started, in walk order
int held GUARDED_BY(lock) = 0;                // jobs holding a directory open
int record_limit GUARDED_BY(lock) = MAX_RECORDS;
int descriptor_limit GUARDED_BY(lock) = 0; // 0: job_descriptors()
bool started GUARDED_BY(lock) = false;
Offer offers[MAX_SHARES] GUARDED_BY(lock);
int offers_waiting GUARDED_BY(lock) = 0;
Rest rests[RESTS] GUARDED_BY(lock);

// r has moved on (null: a share waits): the removal wakes only where it
// waits for that.  Called with the lock held.
void notify(const Record *r) REQUIRES(lock)
{
    if (awaited != nullptr && (r == nullptr || r == awaited))
        change_cond.signal();
}

// Takes the waiting job r off the list.  Called with the lock held.
void unlist(Record *r) REQUIRES(lock)
{
    AHEAD_CHECK(r->stage == Stage::WAITING);
    if (r->prev_waiting != nullptr)
        r->prev_waiting->next_waiting = r->next_waiting;
    else
        waiting = r->next_waiting;
    if (r->next_waiting != nullptr)
        r->next_waiting->prev_waiting = r->prev_waiting;
}

// Puts the jobs among the records from first to the end of its list of
// siblings at the head of those waiting, in their order: the workers then
// take them in the order the removal walks them, just ahead of it.
// Called with the lock held.
void enlist(Record *first) REQUIRES(lock)
{
    Record *after = nullptr;
    for (Record *r = first; r != nullptr; r = r->next_sibling) {
        if (r->stage != Stage::FOUND)
            continue;
        r->stage = Stage::WAITING;
        r->prev_waiting = after;
        r->next_waiting = after != nullptr ? after->next_waiting : waiting;
        if (r->next_waiting != nullptr)
            r->next_waiting->prev_waiting = r;
        if (after != nullptr)
            after->next_waiting = r;
        else
            waiting = r;
        after = r;
        work_cond.signal(); // one worker for each: no herd
    }
}

// Takes the waiting job r off the list and marks it at work: its thread
// holds a descriptor from now on.  Called with the lock held.
void start_job(Record *r) REQUIRES(lock)
{
    unlist(r);
    r->stage = Stage::OPENING;
    held++;
}

// True while a job may be started without passing the jobs' share of the
// descriptors.  Called with the lock held.
bool descriptor_free() REQUIRES(lock)
{
    int room = job_descriptors();
    if (descriptor_limit > 0 && descriptor_limit < room)
        room = descriptor_limit;
    return held < room;
}

// A job's descriptor is closed or handed on: a worker may take a job.
// Called with the lock held.
void descriptor_freed() REQUIRES(lock)
{
    held--;
    AHEAD_CHECK(held >= 0);
    work_cond.signal();
}

// A record of the name in the directory parent_fd, a job unless its name
// holds a backslash or its path would be too long, linked after the
// record after; null when the pool is full.  Called with the lock held.
Record *make(Record *parent, int parent_fd, const char *name, std::size_t path_len, Record *after)
    REQUIRES(lock)
{
    if (in_use >= record_limit)
        return nullptr;
    Record *r = free_list;
    if (r != nullptr)
        free_list = r->next_sibling;
    else if (pool_used < MAX_RECORDS)
        r = &pool[pool_used++];
    else
        return nullptr;
    in_use++;
    std::size_t len = std::strlen(name);
    *r = {};
    std::memcpy(r->name, name, len + 1);
    r->unreachable = std::strchr(name, '\\') != nullptr;
    // The removal builds this path and a file's below it within the limit
    // as shown; the path given is never shorter, so no job deletes what
    // the removal would report as too long.
    r->job = !r->unreachable && path_len < static_cast<std::size_t>(MAXPATH_SHOWN);
    r->fd = -1;
    r->parent_fd = parent_fd;
    r->path_len = path_len;
    r->parent = parent;
    r->whole = true;
    if (after != nullptr)
        after->next_sibling = r;
    if (parent != nullptr) {
        if (parent->last_child != nullptr)
            parent->last_child->next_sibling = r;
        else
            parent->first_child = r;
        parent->last_child = r;
        if (!r->job)
            parent->whole = false;
    }
    if (!r->job) {
        r->stage = Stage::READ;
        r->complete = true;
        return r;
    }
    r->stage = Stage::FOUND;
    r->pending = 1;
    if (parent != nullptr)
        parent->pending++;
    if (!started) {
        started = true;
        start_workers();
    }
    return r;
}

// One piece of work on r has ended: its reading or a subdirectory's job.
// The last one closes its directory and removes it when nothing stays in
// it, then counts as a piece of its parent's.  Called with the lock held.
void release(Record *r) REQUIRES(lock)
{
    while (r != nullptr && --r->pending == 0) {
        bool empty = r->stage == Stage::READ && r->error == 0 && r->cleared && r->whole;
        int fd = r->fd_owned ? r->fd : -1;
        r->fd_owned = false;
        lock.release();
        if (fd >= 0)
            close(fd);
        bool removed = empty && unlinkat(r->parent_fd, r->name, AT_REMOVEDIR) == 0;
        lock.acquire();
        if (fd >= 0)
            descriptor_freed();
        r->removed = removed;
        r->complete = true;
        notify(r);
        Record *parent = r->parent;
        if (parent != nullptr && !removed)
            parent->whole = false;
        r = parent;
    }
}

// A share that waits, marked at work; -1 when none does.  Called with
// the lock held.
int take_share() REQUIRES(lock)
{
    if (offers_waiting == 0)
        return -1;
    for (int i = 0; i < MAX_SHARES; i++)
        if (offers[i].state == Offered::WAITING) {
            offers[i].state = Offered::WORKING;
            offers_waiting--;
            return i;
        }
    return -1;
}

void finish_share(int slot, bool cleared) REQUIRES(lock)
{
    offers[slot].state = Offered::DONE;
    offers[slot].cleared = cleared;
    share_cond.broadcast();
}

// The job the removal does while it waits: the next one it will walk,
// marked at work, where a descriptor is free and no rest waits; else null.
// Called with the lock held.
Record *job_to_help() REQUIRES(lock)
{
    if (waiting == nullptr || !descriptor_free())
        return nullptr;
    for (const Rest &rest : rests)
        if (rest.owner != nullptr)
            return nullptr;
    Record *r = waiting;
    start_job(r);
    r->wanted = true; // the removal walks it: the rest of its reading is kept
    return r;
}

// True when r has reached the stage, and has ended where to_end is set.
bool reached(const Record *r, Stage stage, bool to_end) REQUIRES(lock)
{
    return r->stage >= stage && (!to_end || r->complete);
}

// Waits on change_cond until r has reached the stage (and ended, where
// to_end is set), doing the shares that workers offer meanwhile, and the
// next job to walk.  Called with the lock held.
void wait_until(Record *r, Stage stage, bool to_end) REQUIRES(lock)
{
    while (!reached(r, stage, to_end)) {
        int slot = take_share();
        if (slot >= 0) {
            Share share = offers[slot].share;
            lock.release();
            bool cleared = delete_share(share);
            lock.acquire();
            finish_share(slot, cleared);
        } else if (Record *job = job_to_help()) {
            lock.release();
            do_job(job, true);
            lock.acquire();
        } else {
            awaited = r;
            change_cond.wait(lock);
            awaited = nullptr;
        }
    }
}

// What the removal may rely on of r from now on.  Called with the lock
// held.
Seen seen(const Record *r) REQUIRES(lock)
{
    return {r->stage, r->error, r->cleared, r->removed};
}

// The record after x in a walk of the records below top, or null at its
// end.  Called with the lock held.
Record *next_below(const Record *top, Record *x) REQUIRES(lock)
{
    if (x->first_child != nullptr)
        return x->first_child;
    for (; x != top; x = x->parent)
        if (x->next_sibling != nullptr)
            return x->next_sibling;
    return nullptr;
}

// The removal will not walk r: r and whatever is recorded below it are
// marked so, and the jobs among them that no thread has started end
// undone, since only that walk could need them.  A job at work below r
// stops at the next subdirectory it would record.  Called with the lock
// held.
void abandon(Record *r) REQUIRES(lock)
{
    for (Record *x = r; x != nullptr; x = next_below(r, x)) {
        x->abandoned = true;
        if (x->stage != Stage::FOUND && x->stage != Stage::WAITING)
            continue;
        if (x->stage == Stage::WAITING)
            unlist(x);
        x->stage = Stage::READ;
        x->error = ECANCELED;
        release(x);
    }
    freed_cond.broadcast();
}

// Closes the rest of r's reading where it was handed on and never taken.
// Called with the lock held.
void drop_rest(const Record *r) REQUIRES(lock)
{
    for (Rest &rest : rests)
        if (rest.owner == r) {
            close(rest.fd);
            rest.owner = nullptr;
        }
}

// Frees r and whatever is still recorded below it, all of it ended.
// Called with the lock held.
void free_below(Record *r) REQUIRES(lock)
{
    for (Record *x = r; x != nullptr;) {
        if (x->first_child != nullptr) {
            Record *child = x->first_child;
            x->first_child = child->next_sibling;
            x = child;
            continue;
        }
        Record *up = x == r ? nullptr : x->parent;
        AHEAD_CHECK(x->complete);
        drop_rest(x);
        x->stage = Stage::FREE;
        x->next_sibling = free_list;
        free_list = x;
        in_use--;
        x = up;
    }
    freed_cond.broadcast();
}

} // namespace

Lock lock;

void limit_for_tests(int records, int descriptors)
{
    lock.acquire();
    record_limit = records > 0 ? records : MAX_RECORDS;
    descriptor_limit = descriptors;
    lock.release();
}

void broken_rule(const char *rule, const char *file, int line)
{
    std::fprintf(stderr, "razedir: %s:%d: the removal ahead broke its rule: %s\n", file, line,
                 rule);
    std::abort();
}

Record *new_record(int parent_fd, const char *name, std::size_t path_len, Record *after)
{
    lock.acquire();
    Record *r = make(nullptr, parent_fd, name, path_len, after);
    lock.release();
    return r;
}

Record *next_made(const Record *r)
{
    lock.acquire();
    Record *next = r->next_sibling;
    lock.release();
    return next;
}

void pass(Record *r)
{
    lock.acquire();
    if (!r->complete)
        abandon(r);
    // Once r has ended, so has everything below it: the subdirectories
    // the removal did not walk are freed with it.
    wait_until(r, Stage::READ, true);
    free_below(r);
    lock.release();
}

void post_jobs(Record *first)
{
    lock.acquire();
    enlist(first);
    lock.release();
}

Record *next_child(Record *r)
{
    lock.acquire();
    Record *child = r->first_child;
    if (child != nullptr)
        r->first_child = child->next_sibling;
    lock.release();
    return child;
}

Seen await(Record *r, Stage stage)
{
    lock.acquire();
    AHEAD_CHECK(r->stage != Stage::FOUND && r->stage != Stage::FREE);
    if (r->stage == Stage::WAITING) {
        start_job(r);
        r->wanted = true;
        lock.release();
        do_job(r, true);
        lock.acquire();
    }
    if (stage >= Stage::READ && !r->wanted) {
        r->wanted = true;
        freed_cond.broadcast();
    }
    wait_until(r, stage, false);
    Seen now = seen(r);
    lock.release();
    return now;
}

Seen await_end(Record *r)
{
    await(r, Stage::READ);
    lock.acquire();
    wait_until(r, Stage::READ, true);
    Seen now = seen(r);
    lock.release();
    return now;
}

std::size_t take_handed_rest(Record *r, char *batch, int *fd)
{
    lock.acquire();
    std::size_t len = 0;
    *fd = -1;
    for (Rest &rest : rests)
        if (rest.owner == r) {
            *fd = rest.fd;
            len = rest.len;
            std::memcpy(batch, rest.entries, len);
            rest.owner = nullptr;
        }
    lock.release();
    return len;
}

Work next_work()
{
    lock.acquire();
    Work work = {};
    for (;;) {
        int slot = take_share();
        if (slot >= 0) {
            work = {true, nullptr, offers[slot].share, slot};
            break;
        }
        if (waiting != nullptr && descriptor_free()) {
            Record *r = waiting;
            start_job(r);
            work = {false, r, {}, -1};
            break;
        }
        work_cond.wait(lock);
    }
    lock.release();
    return work;
}

void share_done(int slot, bool cleared)
{
    lock.acquire();
    finish_share(slot, cleared);
    lock.release();
}

void opened(Record *r, int fd, int error)
{
    lock.acquire();
    r->fd = fd;
    r->fd_owned = fd >= 0;
    r->error = error;
    r->stage = Stage::READING;
    if (fd < 0)
        descriptor_freed();
    notify(r);
    lock.release();
}

Record *record_found(Record *r, const char *name, bool on_removal)
{
    lock.acquire();
    Record *found = nullptr;
    std::size_t path_len = r->path_len + 1 + std::strlen(name);
    while (!r->abandoned && (found = make(r, r->fd, name, path_len, nullptr)) == nullptr &&
           !on_removal && !r->wanted)
        freed_cond.wait(lock);
    lock.release();
    return found;
}

void reading_ends(Record *r, bool cleared)
{
    lock.acquire();
    r->stage = Stage::READ;
    r->cleared = cleared;
    if (!cleared)
        r->whole = false;
    notify(r);
    release(r);
    lock.release();
}

void reading_fails(Record *r, int error)
{
    lock.acquire();
    r->stage = Stage::READ;
    r->error = error;
    r->whole = false;
    notify(r);
    release(r);
    lock.release();
}

void hand_on(Record *r, const char *entries, std::size_t len)
{
    lock.acquire();
    while (!r->wanted && !r->abandoned)
        freed_cond.wait(lock);
    r->stage = Stage::HANDED;
    r->whole = false;
    // Only a job the removal walks hands its reading to it; one that it
    // will not walk leaves the rest where it is.
    if (r->wanted && !r->abandoned) {
        Rest *rest = rests;
        while (rest < rests + RESTS && rest->owner != nullptr)
            rest++;
        AHEAD_CHECK(rest < rests + RESTS);
        rest->owner = r;
        rest->fd = r->fd;
        rest->len = len;
        std::memcpy(rest->entries, entries, len);
        r->fd_owned = false;
        descriptor_freed();
    }
    notify(r);
    release(r);
    lock.release();
}

int offer_share(const Share &share)
{
    lock.acquire();
    // While jobs wait, every worker has one to do: a share would only
    // make two threads meet over one batch.
    int slot = waiting != nullptr ? MAX_SHARES : 0;
    while (slot < MAX_SHARES && offers[slot].state != Offered::FREE)
        slot++;
    if (slot < MAX_SHARES) {
        offers[slot] = {Offered::WAITING, share, false};
        offers_waiting++;
        work_cond.signal();
        notify(nullptr);
    }
    lock.release();
    return slot < MAX_SHARES ? slot : -1;
}

bool reclaim_share(int slot, bool *cleared)
{
    lock.acquire();
    bool mine = offers[slot].state == Offered::WAITING;
    if (mine)
        offers_waiting--;
    while (offers[slot].state == Offered::WORKING)
        share_cond.wait(lock);
    *cleared = offers[slot].cleared;
    offers[slot].state = Offered::FREE;
    lock.release();
    return mine;
}

} // namespace ahead

std::atomic<void (*)(SchedulePoint point)> schedule_point{nullptr};

} // namespace host
