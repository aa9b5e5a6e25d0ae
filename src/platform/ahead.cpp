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

enum JobState { FREE, WAITING, WORKING, DONE };

struct Entry {
    JobState state;
    ahead::Job job;
};

pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t job_waiting = PTHREAD_COND_INITIALIZER;
pthread_cond_t job_done_cond = PTHREAD_COND_INITIALIZER;
Entry jobs[MAX_JOBS];
int jobs_used = 0; // no job at or above this index is in use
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

// Makes a job, unless the table is full.  Called with the lock held.
bool add_job(int dirfd, const char *name, std::size_t room)
{
    int i = jobs_used;
    if (i == MAX_JOBS)
        return false;
    jobs[i] = {WAITING, {dirfd, name, room, i}};
    jobs_used++;
    return true;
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
    pthread_mutex_lock(&lock);
    if (add_job(dirfd, name, MAXPATH_SHOWN - len - 1)) {
        if (!started) {
            started = true;
            start_workers();
        }
        pthread_cond_signal(&job_waiting);
    }
    pthread_mutex_unlock(&lock);
}

// The job of the directory name in the search of dirfd that is still
// waiting or at work.  Called with the lock held.
Entry *job_of(int dirfd, const char *name)
{
    for (int i = jobs_used - 1; i >= 0; i--)
        if ((jobs[i].state == WAITING || jobs[i].state == WORKING) && jobs[i].job.dirfd == dirfd &&
            std::strcmp(jobs[i].job.name, name) == 0)
            return &jobs[i];
    return nullptr;
}

// Waits for the job of the directory name in the search of dirfd, or
// takes it over.
void await_job(int dirfd, const char *name)
{
    pthread_mutex_lock(&lock);
    Entry *e = job_of(dirfd, name);
    if (e != nullptr && e->state == WAITING)
        e->state = DONE; // taken over
    while (e != nullptr && e->state == WORKING)
        pthread_cond_wait(&job_done_cond, &lock);
    pthread_mutex_unlock(&lock);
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

bool search_starts(Role role, const char *pattern, std::size_t keylen)
{
    if (!inside(pattern, keylen))
        return false;
    if (finds_no_directory(role)) {
        char dir[MAXPATTERN + 1];
        std::memcpy(dir, pattern, keylen - 1); // without its separator
        dir[keylen - 1] = '\0';
        int parent;
        const char *name;
        if (resolve(dir, &parent, &name) == NO_ERROR)
            await_job(parent, name);
    }
    return role == Role::SUBDIRS;
}

void batch_read(Search *s)
{
    if (!s->makes_jobs)
        return;
    const char *batch = batch_of(s);
    for (std::size_t at = 0; at < s->batch_len;) {
        auto *d = reinterpret_cast<const struct dirent64 *>(batch + at);
        ULONG attrs;
        if (!is_dot_name(d->d_name) && decide(s, d, &attrs) == TAKEN &&
            (attrs & FILE_DIRECTORY) != 0)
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

Job next_job()
{
    pthread_mutex_lock(&lock);
    Entry *e;
    while ((e = next_waiting()) == nullptr)
        pthread_cond_wait(&job_waiting, &lock);
    e->state = WORKING;
    Job mine = e->job;
    pthread_mutex_unlock(&lock);
    return mine;
}

void job_done(const Job &job)
{
    pthread_mutex_lock(&lock);
    jobs[job.slot].state = DONE;
    pthread_cond_broadcast(&job_done_cond);
    pthread_mutex_unlock(&lock);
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
    if (len >= MAXPATH_SHOWN || resolve(dir, &dirfd, &name) != NO_ERROR)
        return;
    std::memcpy(ahead_key, dir, len);
    std::memcpy(ahead_key + len, "\\", 2);
    ahead_len = len + 1;
    ahead_owner = dirfd;
    std::strcpy(ahead_name, name);
    // The directory itself is the first job; the workers start with the
    // first job of a directory inside it.
    pthread_mutex_lock(&lock);
    if (add_job(dirfd, ahead_name, MAXPATH_SHOWN - len - 1) && started)
        pthread_cond_signal(&job_waiting);
    pthread_mutex_unlock(&lock);
}
