// Deleting ahead: the jobs, made, taken and ended as ahead.h lays down.
//
// The workers touch only plain data: a run ended by exit, with workers
// still at work, destroys nothing that they use.
#include <dirent.h>
#include <pthread.h>

#include <cstring>

#include "ahead.h"

namespace host {
namespace {

// Jobs waiting or at work at once; beyond that the removal does the work.
constexpr int MAX_JOBS = 4096;
// Shares offered at once: one per worker at most.
constexpr int MAX_SHARES = 64;
// Bytes of a directory whose entries fill more than one worker's batch:
// the removal does its job itself, with the workers' help, rather than
// alone through its passes.
constexpr off_t BIG_DIRECTORY = 32768;

enum JobState { FREE, WAITING, WORKING, DONE };

struct Entry {
    JobState state;
    ahead::Job job;
    bool cleared; // done, and every entry but the subdirectories deleted
};

struct Offer {
    JobState state;
    ahead::Share share;
    bool cleared;
};

pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
// Signalled for a worker: a job or a share waits.
pthread_cond_t job_waiting = PTHREAD_COND_INITIALIZER;
// Broadcast for the removal: a job is done, or a share waits that it may
// take while it waits for a job.
pthread_cond_t job_done_cond = PTHREAD_COND_INITIALIZER;
// Broadcast for the worker that offered a share: it is done.
pthread_cond_t share_done_cond = PTHREAD_COND_INITIALIZER;
Entry jobs[MAX_JOBS];
int jobs_used = 0; // no job at or above this index is in use
Offer shares[MAX_SHARES];
int shares_waiting = 0;
bool started = false;

// The directory being deleted ahead, its path and a separator: the key of
// every search inside it starts so.  Empty when none is.
char ahead_key[MAXPATH_SHOWN + 2];
std::size_t ahead_len = 0;
int ahead_owner = -1;               // the descriptor of the search that found it
char ahead_name[MAXPATH_SHOWN + 1]; // its name there, for its job

// True when a search whose key (its directory prefix) is given lies
// inside the directory being deleted ahead.
bool inside(const char *key, std::size_t keylen)
{
    return ahead_len > 0 && keylen >= ahead_len && std::memcmp(key, ahead_key, ahead_len) == 0;
}

// Makes a job for the workers, started with the first, unless the table
// is full.
void post_job(int dirfd, const char *name, std::size_t room)
{
    pthread_mutex_lock(&lock);
    if (jobs_used < MAX_JOBS) {
        jobs[jobs_used] = {WAITING, {dirfd, name, room, jobs_used}, false};
        jobs_used++;
        if (!started) {
            started = true;
            start_workers();
        }
        pthread_cond_signal(&job_waiting);
    }
    pthread_mutex_unlock(&lock);
}

// The removal builds the directory's path of the search's key and the
// name, and a file's path of that, a separator and the file's name.  It
// holds the path as shown to the limit, and that is never longer than the
// one given here: measured so, no job deletes a file that the removal
// would report as too long.
void make_job(int dirfd, const char *name, std::size_t keylen)
{
    std::size_t len = keylen + std::strlen(name);
    if (len >= MAXPATH_SHOWN)
        return;
    post_job(dirfd, name, MAXPATH_SHOWN - len - 1);
}

// The job of the directory name in the search of dirfd, unless that
// search has ended it.  Called with the lock held.
Entry *job_of(int dirfd, const char *name)
{
    for (int i = jobs_used - 1; i >= 0; i--)
        if (jobs[i].state != FREE && jobs[i].job.dirfd == dirfd &&
            std::strcmp(jobs[i].job.name, name) == 0)
            return &jobs[i];
    return nullptr;
}

// A share that waits, marked at work; -1 when none does.  Called with
// the lock held.
int take_share()
{
    if (shares_waiting == 0)
        return -1;
    for (int i = 0; i < MAX_SHARES; i++)
        if (shares[i].state == WAITING) {
            shares[i].state = WORKING;
            shares_waiting--;
            return i;
        }
    return -1;
}

// Called with the lock held.
void share_finished(int slot, bool cleared)
{
    shares[slot].state = DONE;
    shares[slot].cleared = cleared;
    pthread_cond_broadcast(&share_done_cond);
}

// Waits for the job of the directory name in the search of dirfd, or
// takes it over, doing it here when the directory is big; while it
// waits, it takes the shares that workers offer.  True when the job was
// done and deleted every entry but the subdirectories.
bool await_job(int dirfd, const char *name, bool big)
{
    pthread_mutex_lock(&lock);
    Entry *e = job_of(dirfd, name);
    if (e != nullptr && e->state == WAITING && big) {
        e->state = WORKING;
        ahead::Job job = e->job;
        pthread_mutex_unlock(&lock);
        bool cleared = do_job_here(job);
        pthread_mutex_lock(&lock);
        e->state = DONE;
        e->cleared = cleared;
    }
    if (e != nullptr && e->state == WAITING)
        e->state = DONE; // taken over
    while (e != nullptr && e->state == WORKING) {
        int slot = take_share();
        if (slot < 0) {
            pthread_cond_wait(&job_done_cond, &lock);
            continue;
        }
        ahead::Share share = shares[slot].share;
        pthread_mutex_unlock(&lock);
        bool cleared = delete_share(share);
        pthread_mutex_lock(&lock);
        share_finished(slot, cleared);
    }
    bool cleared = e != nullptr && e->cleared;
    pthread_mutex_unlock(&lock);
    return cleared;
}

// Ends every job that the search of dirfd made.
void finish_jobs(int dirfd)
{
    if (dirfd == ahead_owner) {
        ahead_len = 0;
        ahead_owner = -1;
    }
    if (jobs_used == 0)
        return;
    pthread_mutex_lock(&lock);
    for (int i = 0; i < jobs_used; i++) {
        if (jobs[i].job.dirfd != dirfd || jobs[i].state == FREE)
            continue;
        if (jobs[i].state == WAITING)
            jobs[i].state = DONE;
        while (jobs[i].state == WORKING)
            pthread_cond_wait(&job_done_cond, &lock);
        jobs[i].state = FREE;
    }
    while (jobs_used > 0 && jobs[jobs_used - 1].state == FREE)
        jobs_used--;
    pthread_mutex_unlock(&lock);
}

// The job a worker should take next: of the oldest search that still has
// jobs waiting, its last.  The removal takes a search's jobs from the
// first on, each only after everything below that directory, so a worker
// meets it at last in the middle, and the newest jobs, inside the
// directory it is in, are those it is about to take over itself.  Called
// with the lock held.
Entry *next_waiting()
{
    for (int i = 0; i < jobs_used; i++) {
        if (jobs[i].state != WAITING)
            continue;
        int last = i;
        for (int j = i + 1; j < jobs_used && jobs[j].job.dirfd == jobs[i].job.dirfd; j++)
            if (jobs[j].state == WAITING)
                last = j;
        return &jobs[last];
    }
    return nullptr;
}

} // namespace

namespace ahead {

Start search_starts(Role role, const char *pattern, std::size_t keylen)
{
    if (!inside(pattern, keylen))
        return Start::PLAIN;
    if (role == Role::SUBDIRS)
        return Start::MAKES_JOBS;
    if (!finds_no_directory(role))
        return Start::PLAIN;
    char dir[MAXPATTERN + 1];
    std::memcpy(dir, pattern, keylen - 1); // without its separator
    dir[keylen - 1] = '\0';
    int parent;
    const char *name;
    if (resolve(dir, &parent, &name) == NO_ERROR &&
        await_job(parent, name, kept_size(pattern, keylen) > BIG_DIRECTORY))
        return Start::NOTHING_LEFT;
    return Start::PLAIN;
}

void batch_read(Search *s)
{
    if (!s->makes_jobs)
        return;
    const char *batch = batch_of(s);
    for (std::size_t at = 0; at < s->batch_len;) {
        auto *d = reinterpret_cast<const struct dirent64 *>(batch + at);
        ULONG attrs;
        if (decide(s, d, &attrs) == TO_OPEN)
            make_job(s->fd, d->d_name, s->keylen);
        at += d->d_reclen;
    }
}

void batch_ends(const Search *s)
{
    if (s->makes_jobs)
        finish_jobs(s->fd);
}

void stepped(const Search *s)
{
    if (s->fd == ahead_owner)
        finish_jobs(s->fd);
}

void search_ends(const Search *s)
{
    finish_jobs(s->fd);
}

Work next_work()
{
    pthread_mutex_lock(&lock);
    Work work = {};
    for (;;) {
        int slot = take_share();
        if (slot >= 0) {
            work = {true, {}, shares[slot].share, slot};
            break;
        }
        if (Entry *e = next_waiting()) {
            e->state = WORKING;
            work = {false, e->job, {}, -1};
            break;
        }
        pthread_cond_wait(&job_waiting, &lock);
    }
    pthread_mutex_unlock(&lock);
    return work;
}

void work_done(const Work &work, bool cleared)
{
    pthread_mutex_lock(&lock);
    if (work.is_share) {
        share_finished(work.slot, cleared);
    } else {
        jobs[work.job.slot].state = DONE;
        jobs[work.job.slot].cleared = cleared;
        pthread_cond_broadcast(&job_done_cond);
    }
    pthread_mutex_unlock(&lock);
}

int offer_share(const Share &share)
{
    pthread_mutex_lock(&lock);
    int slot = 0;
    while (slot < MAX_SHARES && shares[slot].state != FREE)
        slot++;
    if (slot < MAX_SHARES) {
        shares[slot] = {WAITING, share, false};
        shares_waiting++;
        pthread_cond_signal(&job_waiting);
        pthread_cond_broadcast(&job_done_cond);
    }
    pthread_mutex_unlock(&lock);
    return slot < MAX_SHARES ? slot : -1;
}

bool reclaim_share(int slot, bool *cleared)
{
    pthread_mutex_lock(&lock);
    bool mine = shares[slot].state == WAITING;
    if (mine)
        shares_waiting--;
    while (shares[slot].state == WORKING)
        pthread_cond_wait(&share_done_cond, &lock);
    *cleared = shares[slot].cleared;
    shares[slot].state = FREE;
    pthread_mutex_unlock(&lock);
    return mine;
}

} // namespace ahead
} // namespace host

void delete_ahead(const char *dir)
{
    using namespace host;
    if (worker_count() < 1)
        return;
    int dirfd;
    const char *name;
    std::size_t len = std::strlen(dir);
    if (len >= MAXPATH_SHOWN || resolve(dir, &dirfd, &name) != NO_ERROR ||
        !promises_of(dirfd).gains_from_threads)
        return;
    std::memcpy(ahead_key, dir, len);
    std::memcpy(ahead_key + len, "\\", 2);
    ahead_len = len + 1;
    ahead_owner = dirfd;
    std::strcpy(ahead_name, name);
    // The directory itself is the first job: one big directory is shared
    // too.
    post_job(dirfd, ahead_name, MAXPATH_SHOWN - len - 1);
}
