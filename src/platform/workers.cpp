// The workers that delete ahead: how many the run may have, their threads,
// and the work on one job.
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

#include "ahead.h"

namespace host {
namespace {

// Threads the removal may use, its own included.
constexpr int MAX_THREADS = 64;
// Bytes of directory entries one worker reads per system call.
constexpr std::size_t WORKER_BATCH = 32768;
// Stack of a worker: its frames are small and its buffer is not on it.
constexpr std::size_t WORKER_STACK = 65536;
// Descriptors the deepest walk opens besides the workers' own: every
// search, the one kept between searches, the one of the subdirectory
// handed out last and the terminal.
constexpr rlim_t WALK_DESCRIPTORS = MAX_SEARCHES + 1 + 1 + 1;
// Descriptors counted when the host cannot list those open.
constexpr int PROBED_DESCRIPTORS = 1024;

int workers = -1; // not read yet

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
// it can write in a path that fits, and a file of no other name.
bool deletes_quietly(int fd, const struct dirent64 *d, std::size_t room)
{
    if (d->d_type == DT_DIR || std::strlen(d->d_name) > room ||
        std::strchr(d->d_name, '\\') != nullptr)
        return false;
    struct stat st;
    return fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && sole_name(st);
}

// Deletes what the job's directory holds that the removal would delete
// without a word; whatever fails is left for the removal to meet.
void work_on(const ahead::Job &job, char *batch)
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

void *worker(void *arg)
{
    char *batch = static_cast<char *>(arg);
    for (;;) {
        ahead::Job job = ahead::next_job();
        work_on(job, batch);
        ahead::job_done(job);
    }
}

} // namespace

void (*before_job_open)(int dirfd, const char *name) = nullptr;

int worker_count()
{
    if (workers < 0)
        workers = threads_wanted() - 1;
    return workers;
}

// With every signal blocked: a signal is the main thread's, and ends the
// program as it would without them.
void start_workers()
{
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, WORKER_STACK);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    for (int i = 0; i < worker_count(); i++) {
        pthread_t thread;
        if (pthread_create(&thread, &attr, worker, worker_batches[i]) != 0)
            break; // fewer workers; the removal does the rest
    }
    pthread_attr_destroy(&attr);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

} // namespace host

void host_settings()
{
    host::worker_count();
}
