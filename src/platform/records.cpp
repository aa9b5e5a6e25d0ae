// Removing ahead: the pool of records, the jobs that wait, the shares of
// big batches and the end of each job, as ahead.h lays down.
//
// The workers touch only plain data: a run ended by exit, with workers
// still at work, destroys nothing that they use.
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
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
// most two wait at once: that of the job the removal waits for or does,
// and that of one it did while it waited (it does no more while one is
// left).
constexpr int RESTS = 2;
struct Rest {
    Record *owner; // null when none waits
    int fd;
    std::size_t len;
    char entries[WORKER_BATCH];
};

pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
// Signalled for a worker: a job or a share waits, or a descriptor is free.
pthread_cond_t work_cond = PTHREAD_COND_INITIALIZER;
// Signalled for the removal: the record it waits for has moved on, or a
// share waits.
pthread_cond_t change_cond = PTHREAD_COND_INITIALIZER;
Record *awaited = nullptr; // the record the removal waits for, if any
// Broadcast for a job that waits for a record: one is free, or the
// removal wants its reading.
pthread_cond_t freed_cond = PTHREAD_COND_INITIALIZER;
// Broadcast for the job that offered a share: it is done.
pthread_cond_t share_cond = PTHREAD_COND_INITIALIZER;

Record pool[MAX_RECORDS];
int pool_used = 0; // no record at or above this index was ever used
int in_use = 0;
Record *free_list = nullptr; // linked by next_sibling
Record *waiting = nullptr;   // the jobs no thread has started, newest first
int held = 0;                // jobs holding a directory open
bool started = false;
Offer offers[MAX_SHARES];
int offers_waiting = 0;
Rest rests[RESTS];

// r has moved on (null: a share waits): the removal wakes only where it
// waits for that.  Called with the lock held.
void notify(const Record *r)
{
    if (awaited != nullptr && (r == nullptr || r == awaited))
        pthread_cond_signal(&change_cond);
}

void unlist(Record *r)
{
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
void enlist(Record *first)
{
    Record *after = nullptr;
    for (Record *r = first; r != nullptr; r = r->next_sibling) {
        if (r->stage != Stage::WAITING)
            continue;
        r->prev_waiting = after;
        r->next_waiting = after != nullptr ? after->next_waiting : waiting;
        if (r->next_waiting != nullptr)
            r->next_waiting->prev_waiting = r;
        if (after != nullptr)
            after->next_waiting = r;
        else
            waiting = r;
        after = r;
        pthread_cond_signal(&work_cond); // one worker for each: no herd
    }
}

// Takes the waiting job r off the list and marks it at work: its thread
// holds a descriptor from now on.  Called with the lock held.
void start_job(Record *r)
{
    unlist(r);
    r->stage = Stage::OPENING;
    held++;
}

// A job's descriptor is closed or handed on: a worker may take a job.
// Called with the lock held.
void descriptor_freed()
{
    held--;
    pthread_cond_signal(&work_cond);
}

// A record of the name in the directory parent_fd, a job unless its name
// holds a backslash or its path would be too long; null when the pool is
// full.  Called with the lock held.
Record *make(Record *parent, int parent_fd, const char *name, std::size_t path_len)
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
    r->stage = Stage::WAITING;
    r->pending = 1;
    if (parent != nullptr)
        parent->pending++;
    if (!started) {
        started = true;
        start_workers();
    }
    return r;
}

// True when r lies below a record the removal will not walk.  Called with
// the lock held.
bool abandoned(const Record *r)
{
    for (; r != nullptr; r = r->parent)
        if (r->abandoned)
            return true;
    return false;
}

// One piece of work on r has ended: its reading or a subdirectory's job.
// The last one closes its directory and removes it when nothing stays in
// it, then counts as a piece of its parent's.  Called with the lock held.
void release(Record *r)
{
    while (r != nullptr && --r->pending == 0) {
        bool empty = r->stage == Stage::READ && r->error == 0 && r->cleared && r->whole;
        int fd = r->fd_owned ? r->fd : -1;
        r->fd_owned = false;
        pthread_mutex_unlock(&lock);
        if (fd >= 0)
            close(fd);
        bool removed = empty && unlinkat(r->parent_fd, r->name, AT_REMOVEDIR) == 0;
        pthread_mutex_lock(&lock);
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
int take_share()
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

void finish_share(int slot, bool cleared)
{
    offers[slot].state = Offered::DONE;
    offers[slot].cleared = cleared;
    pthread_cond_broadcast(&share_cond);
}

// The job the removal does while it waits: the next one it will walk,
// marked at work, where a descriptor is free and no rest waits; else null.
// Called with the lock held.
Record *job_to_help()
{
    if (waiting == nullptr || held >= job_descriptors())
        return nullptr;
    for (const Rest &rest : rests)
        if (rest.owner != nullptr)
            return nullptr;
    Record *r = waiting;
    start_job(r);
    r->wanted = true; // the removal walks it: the rest of its reading is kept
    return r;
}

// Waits on change_cond until done(r) holds, doing the shares that
// workers offer meanwhile, and the next job to walk.  Called with the
// lock held.
template <typename Done> void wait_until(Record *r, Done done)
{
    while (!done(r)) {
        int slot = take_share();
        if (slot >= 0) {
            Share share = offers[slot].share;
            pthread_mutex_unlock(&lock);
            bool cleared = delete_share(share);
            pthread_mutex_lock(&lock);
            finish_share(slot, cleared);
        } else if (Record *job = job_to_help()) {
            pthread_mutex_unlock(&lock);
            do_job(job, true);
            pthread_mutex_lock(&lock);
        } else {
            awaited = r;
            pthread_cond_wait(&change_cond, &lock);
            awaited = nullptr;
        }
    }
}

} // namespace

int record_limit = MAX_RECORDS;

Record *new_record(int parent_fd, const char *name, std::size_t path_len)
{
    pthread_mutex_lock(&lock);
    Record *r = make(nullptr, parent_fd, name, path_len);
    pthread_mutex_unlock(&lock);
    return r;
}

void pass(Record *r)
{
    pthread_mutex_lock(&lock);
    if (r->stage == Stage::WAITING) { // never to be walked: no job is done
        unlist(r);
        r->stage = Stage::READ;
        r->error = ECANCELED;
        release(r);
    }
    // A job below one the removal will not walk may wait for a record that
    // only the removal's walk would free: such jobs stop instead.
    if (!r->complete) {
        r->abandoned = true;
        pthread_cond_broadcast(&freed_cond);
    }
    pthread_mutex_unlock(&lock);
    await_end(r);
    pthread_mutex_lock(&lock);
    // Once r has ended, so has everything below it: the subdirectories
    // the removal did not walk are freed with it.
    for (Record *x = r; x != nullptr;) {
        if (x->first_child != nullptr) {
            Record *child = x->first_child;
            x->first_child = child->next_sibling;
            x = child;
            continue;
        }
        Record *up = x == r ? nullptr : x->parent;
        for (Rest &rest : rests)
            if (rest.owner == x) {
                close(rest.fd);
                rest.owner = nullptr;
            }
        x->stage = Stage::FREE;
        x->next_sibling = free_list;
        free_list = x;
        in_use--;
        x = up;
    }
    pthread_cond_broadcast(&freed_cond);
    pthread_mutex_unlock(&lock);
}

void post_jobs(Record *first)
{
    pthread_mutex_lock(&lock);
    enlist(first);
    pthread_mutex_unlock(&lock);
}

Record *next_child(Record *r)
{
    Record *child = r->first_child;
    if (child != nullptr)
        r->first_child = child->next_sibling;
    return child;
}

void await(Record *r, Stage stage)
{
    pthread_mutex_lock(&lock);
    if (r->stage == Stage::WAITING) {
        start_job(r);
        r->wanted = true;
        pthread_mutex_unlock(&lock);
        do_job(r, true);
        pthread_mutex_lock(&lock);
    }
    if (stage >= Stage::READ && !r->wanted) {
        r->wanted = true;
        pthread_cond_broadcast(&freed_cond);
    }
    wait_until(r, [stage](Record *x) { return x->stage >= stage; });
    pthread_mutex_unlock(&lock);
}

void await_end(Record *r)
{
    await(r, Stage::READ);
    pthread_mutex_lock(&lock);
    wait_until(r, [](Record *x) { return x->complete; });
    pthread_mutex_unlock(&lock);
}

std::size_t take_handed_rest(Record *r, char *batch, int *fd)
{
    pthread_mutex_lock(&lock);
    std::size_t len = 0;
    *fd = -1;
    for (Rest &rest : rests)
        if (rest.owner == r) {
            *fd = rest.fd;
            len = rest.len;
            std::memcpy(batch, rest.entries, len);
            rest.owner = nullptr;
        }
    pthread_mutex_unlock(&lock);
    return len;
}

Work next_work()
{
    pthread_mutex_lock(&lock);
    Work work = {};
    for (;;) {
        int slot = take_share();
        if (slot >= 0) {
            work = {true, nullptr, offers[slot].share, slot};
            break;
        }
        if (waiting != nullptr && held < job_descriptors()) {
            Record *r = waiting;
            start_job(r);
            work = {false, r, {}, -1};
            break;
        }
        pthread_cond_wait(&work_cond, &lock);
    }
    pthread_mutex_unlock(&lock);
    return work;
}

void share_done(int slot, bool cleared)
{
    pthread_mutex_lock(&lock);
    finish_share(slot, cleared);
    pthread_mutex_unlock(&lock);
}

void opened(Record *r, int fd, int error)
{
    pthread_mutex_lock(&lock);
    r->fd = fd;
    r->fd_owned = fd >= 0;
    r->error = error;
    r->stage = Stage::READING;
    if (fd < 0)
        descriptor_freed();
    notify(r);
    pthread_mutex_unlock(&lock);
}

Record *record_found(Record *r, const char *name, bool on_removal)
{
    pthread_mutex_lock(&lock);
    Record *found;
    std::size_t path_len = r->path_len + 1 + std::strlen(name);
    while ((found = make(r, r->fd, name, path_len)) == nullptr && !on_removal && !r->wanted &&
           !abandoned(r))
        pthread_cond_wait(&freed_cond, &lock);
    pthread_mutex_unlock(&lock);
    return found;
}

void reading_ends(Record *r, bool cleared)
{
    pthread_mutex_lock(&lock);
    r->stage = Stage::READ;
    r->cleared = cleared;
    if (!cleared)
        r->whole = false;
    notify(r);
    release(r);
    pthread_mutex_unlock(&lock);
}

void hand_on(Record *r, const char *entries, std::size_t len)
{
    pthread_mutex_lock(&lock);
    r->stage = Stage::HANDED;
    r->whole = false;
    // Only the job the removal waits for hands its reading to it; one that
    // the removal will not walk leaves the rest where it is.
    Rest *free_rest = &rests[0];
    while (free_rest->owner != nullptr && free_rest < &rests[RESTS - 1])
        free_rest++;
    if (r->wanted && free_rest->owner == nullptr) {
        Rest &rest = *free_rest;
        rest.owner = r;
        rest.fd = r->fd;
        rest.len = len;
        std::memcpy(rest.entries, entries, len);
        r->fd_owned = false;
        descriptor_freed();
    }
    notify(r);
    release(r);
    pthread_mutex_unlock(&lock);
}

int offer_share(const Share &share)
{
    pthread_mutex_lock(&lock);
    // While jobs wait, every worker has one to do: a share would only
    // make two threads meet over one batch.
    int slot = waiting != nullptr ? MAX_SHARES : 0;
    while (slot < MAX_SHARES && offers[slot].state != Offered::FREE)
        slot++;
    if (slot < MAX_SHARES) {
        offers[slot] = {Offered::WAITING, share, false};
        offers_waiting++;
        pthread_cond_signal(&work_cond);
        notify(nullptr);
    }
    pthread_mutex_unlock(&lock);
    return slot < MAX_SHARES ? slot : -1;
}

bool reclaim_share(int slot, bool *cleared)
{
    pthread_mutex_lock(&lock);
    bool mine = offers[slot].state == Offered::WAITING;
    if (mine)
        offers_waiting--;
    while (offers[slot].state == Offered::WORKING)
        pthread_cond_wait(&share_cond, &lock);
    *cleared = offers[slot].cleared;
    offers[slot].state = Offered::FREE;
    pthread_mutex_unlock(&lock);
    return mine;
}

} // namespace ahead
} // namespace host
