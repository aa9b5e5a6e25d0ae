// Deleting ahead: while the removal walks a confirmed directory's tree,
// worker threads delete the files of its directories in parallel, each
// directory a job, so that the removal finds them gone.  A worker deletes
// only what the removal would delete without a word and leaves the rest,
// so the removal still meets, refuses and reports the very same entries.
//
// A job is made by the search that hands out its directory, for every
// directory of the batch the search reads, and lives inside that search:
// it is finished before the search reads its next batch or is closed, so
// the worker's step through the search's descriptor stays valid.  The
// search that deletes a directory's files first waits for its job, or
// takes it over when no worker has started it, and reads only what the
// job left.
//
// The workers touch only plain data: a run ended by exit, with workers
// still at work, destroys nothing that they use.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "host.h"

using namespace host;

namespace {

// Threads the removal may use, its own included.
constexpr int MAX_THREADS = 64;
// Jobs waiting or at work at once; beyond that the removal does the work.
constexpr int MAX_JOBS = 4096;
// Bytes of directory entries one worker reads per system call.
constexpr std::size_t WORKER_BATCH = 32768;
// Stack of a worker: its frames are small and its buffer is not on it.
constexpr std::size_t WORKER_STACK = 65536;
// Descriptors the deepest walk opens besides the workers' own: every
// search, the one kept between searches and the terminal.
constexpr rlim_t WALK_DESCRIPTORS = MAX_SEARCHES + 1 + 1;
// Descriptors counted when the host cannot list those open.
constexpr int PROBED_DESCRIPTORS = 1024;

enum JobState { FREE, WAITING, WORKING, DONE };

struct Job {
    JobState state;
    int dirfd;        // the descriptor of the search that made the job
    const char *name; // the directory's name, in that search's batch
    std::size_t room; // longest file name the removal builds a path for
};

// The threads asked for, from the environment: 1 unless told otherwise.
int threads_wanted();
const int workers = threads_wanted() - 1;

pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t job_waiting = PTHREAD_COND_INITIALIZER;
pthread_cond_t job_done = PTHREAD_COND_INITIALIZER;
Job jobs[MAX_JOBS];
int jobs_used = 0; // no job at or above this index is in use
bool started = false;

// The directory being removed ahead, its path and a separator: the key of
// every search inside it starts so.  Empty when none is.
char ahead_key[CALLER_PATH_MAX + 2];
std::size_t ahead_len = 0;
int ahead_owner = -1;                 // the descriptor of the search that found it
char ahead_name[CALLER_PATH_MAX + 1]; // its name there, for its job

alignas(4096) char worker_batches[MAX_THREADS][WORKER_BATCH];

bool all_digits(const char *s)
{
    for (; *s != '\0'; s++)
        if (*s < '0' || *s > '9')
            return false;
    return true;
}

int cpus_available()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    return CPU_COUNT(&set);
}

// Descriptors open now: those the program was started with, since it
// has opened none of its own yet.
rlim_t open_descriptors()
{
    int dir = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    rlim_t count = 0;
    if (dir < 0) {
        for (int fd = 0; fd < PROBED_DESCRIPTORS; fd++)
            if (fcntl(fd, F_GETFD) != -1)
                count++;
        return count;
    }
    char batch[4096];
    ssize_t n;
    while ((n = getdents64(dir, batch, sizeof batch)) > 0)
        for (ssize_t at = 0; at < n;) {
            auto *d = reinterpret_cast<const struct dirent64 *>(batch + at);
            if (!is_dot_name(d->d_name))
                count++;
            at += d->d_reclen;
        }
    close(dir);
    return count - 1; // the listing's own
}

// Each worker holds one descriptor while at work; where the limit leaves
// no room for them beside the deepest walk and what the program was
// started with, the removal works alone.
bool room_for_workers(int count)
{
    struct rlimit limit;
    return getrlimit(RLIMIT_NOFILE, &limit) == 0 &&
           (limit.rlim_cur == RLIM_INFINITY ||
            limit.rlim_cur >= open_descriptors() + WALK_DESCRIPTORS + static_cast<rlim_t>(count));
}

// RAZEDIR_THREADS: 1 to 64 threads, 0 for one per CPU the process may run
// on; unset or empty, one.  Any other value is reported and means one.
int threads_wanted()
{
    const char *value = std::getenv("RAZEDIR_THREADS");
    if (value == nullptr || value[0] == '\0')
        return 1;
    if (!all_digits(value) || std::strlen(value) > 2 || std::atoi(value) > MAX_THREADS) {
        std::cerr << "RAZEDIR_THREADS \"";
        put_shown(value);
        std::cerr << "\" is not valid; one thread is used.\n";
        return 1;
    }
    int wanted = std::atoi(value);
    if (wanted == 0)
        wanted = std::min(cpus_available(), MAX_THREADS);
    return wanted > 1 && room_for_workers(wanted - 1) ? wanted : 1;
}

// What the removal would delete without a word: not a directory, a name
// it can write in a path that fits, and a file of no other name, whose
// attributes the removal might yet read through that other name.
bool deletes_quietly(int fd, const struct dirent64 *d, std::size_t room)
{
    if (d->d_type == DT_DIR || std::strlen(d->d_name) > room ||
        std::strchr(d->d_name, '\\') != nullptr)
        return false;
    struct stat st;
    return fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode) &&
           st.st_nlink == 1;
}

// Deletes what the job's directory holds that the removal would delete
// without a word; whatever fails is left for the removal to meet.
void work_on(const Job &job, char *batch)
{
    if (before_job_open != nullptr)
        before_job_open(job.dirfd, job.name);
    int fd = open_below(job.dirfd, job.name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ssize_t n;
    while ((n = getdents64(fd, batch, WORKER_BATCH)) > 0)
        for (ssize_t at = 0; at < n;) {
            auto *d = reinterpret_cast<const struct dirent64 *>(batch + at);
            if (deletes_quietly(fd, d, job.room))
                unlinkat(fd, d->d_name, 0);
            at += d->d_reclen;
        }
    close(fd);
}

// The job a worker should take next: of the oldest search that still has
// jobs waiting, its last.  The removal takes a search's jobs from the
// first on, each only after everything below that directory, so a worker
// meets it at last in the middle, and the newest jobs, inside the
// directory it is in, are those it is about to take over itself.  Called
// with the lock held.
Job *next_waiting()
{
    for (int i = 0; i < jobs_used; i++) {
        if (jobs[i].state != WAITING)
            continue;
        int last = i;
        for (int j = i + 1; j < jobs_used && jobs[j].dirfd == jobs[i].dirfd; j++)
            if (jobs[j].state == WAITING)
                last = j;
        return &jobs[last];
    }
    return nullptr;
}

void *worker(void *arg)
{
    char *batch = static_cast<char *>(arg);
    pthread_mutex_lock(&lock);
    for (;;) {
        Job *job = next_waiting();
        if (job == nullptr) {
            pthread_cond_wait(&job_waiting, &lock);
            continue;
        }
        job->state = WORKING;
        Job mine = *job;
        pthread_mutex_unlock(&lock);
        work_on(mine, batch);
        pthread_mutex_lock(&lock);
        job->state = DONE;
        pthread_cond_broadcast(&job_done);
    }
}

// Starts the workers, with every signal blocked: a signal is the main
// thread's, and ends the program as it would without them.
void start_workers()
{
    started = true;
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, WORKER_STACK);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    for (int i = 0; i < workers; i++) {
        pthread_t thread;
        if (pthread_create(&thread, &attr, worker, worker_batches[i]) != 0)
            break; // fewer workers; the removal does the rest
    }
    pthread_attr_destroy(&attr);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// Makes a job, unless the table is full.  Called with the lock held.
bool add_job(int dirfd, const char *name, std::size_t room)
{
    int i = jobs_used;
    if (i == MAX_JOBS)
        return false;
    jobs[i] = {WAITING, dirfd, name, room};
    jobs_used++;
    return true;
}

// The job of the directory name in the search of dirfd that is still
// waiting or at work.  Called with the lock held.
Job *job_of(int dirfd, const char *name)
{
    for (int i = jobs_used - 1; i >= 0; i--)
        if ((jobs[i].state == WAITING || jobs[i].state == WORKING) && jobs[i].dirfd == dirfd &&
            std::strcmp(jobs[i].name, name) == 0)
            return &jobs[i];
    return nullptr;
}

} // namespace

namespace host {

void (*before_job_open)(int dirfd, const char *name) = nullptr;

bool ahead_of(const char *key, std::size_t keylen)
{
    return ahead_len > 0 && keylen >= ahead_len && std::memcmp(key, ahead_key, ahead_len) == 0;
}

void make_job(int dirfd, const char *name, std::size_t keylen)
{
    // The removal builds the directory's path of the search's key and the
    // name, and a file's path of that, a separator and the file's name.
    // It holds the path as shown to the limit, and that is never longer
    // than the one given here: measured so, no job deletes a file that the
    // removal would report as too long.
    std::size_t len = keylen + std::strlen(name);
    if (len >= CALLER_PATH_MAX)
        return;
    pthread_mutex_lock(&lock);
    if (add_job(dirfd, name, CALLER_PATH_MAX - len - 1)) {
        if (!started)
            start_workers();
        pthread_cond_signal(&job_waiting);
    }
    pthread_mutex_unlock(&lock);
}

void await_job(int dirfd, const char *name)
{
    pthread_mutex_lock(&lock);
    Job *job = job_of(dirfd, name);
    if (job != nullptr && job->state == WAITING)
        job->state = DONE; // taken over
    while (job != nullptr && job->state == WORKING)
        pthread_cond_wait(&job_done, &lock);
    pthread_mutex_unlock(&lock);
}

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
        if (jobs[i].dirfd != dirfd || jobs[i].state == FREE)
            continue;
        if (jobs[i].state == WAITING)
            jobs[i].state = DONE;
        while (jobs[i].state == WORKING)
            pthread_cond_wait(&job_done, &lock);
        jobs[i].state = FREE;
    }
    while (jobs_used > 0 && jobs[jobs_used - 1].state == FREE)
        jobs_used--;
    pthread_mutex_unlock(&lock);
}

void step_past(int dirfd)
{
    if (dirfd == ahead_owner)
        finish_jobs(dirfd);
}

} // namespace host

void delete_ahead(const char *dir)
{
    if (workers < 1)
        return;
    int dirfd;
    const char *name;
    std::size_t len = std::strlen(dir);
    if (len >= CALLER_PATH_MAX || resolve(dir, &dirfd, &name) != NO_ERROR)
        return;
    std::memcpy(ahead_key, dir, len);
    std::memcpy(ahead_key + len, "\\", 2);
    ahead_len = len + 1;
    ahead_owner = dirfd;
    std::strcpy(ahead_name, name);
    // The directory itself is the first job; the workers start with the
    // first job of a directory inside it.
    pthread_mutex_lock(&lock);
    if (add_job(dirfd, ahead_name, CALLER_PATH_MAX - len - 1) && started)
        pthread_cond_signal(&job_waiting);
    pthread_mutex_unlock(&lock);
}
