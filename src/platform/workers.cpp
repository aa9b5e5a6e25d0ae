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
// A batch of more bytes than this is shared: two threads unlinking the
// halves of a big directory's batches take 0.6 to 0.7 of one thread's
// time, more threads gain nothing.
constexpr std::size_t SHARED_BATCH = 4096;
// Stack of a worker: its frames are small and its buffer is not on it.
constexpr std::size_t WORKER_STACK = 65536;
// Descriptors the deepest walk opens besides the workers' own: every
// search, the one kept between searches, the one of the subdirectory
// handed out last and the terminal.
constexpr rlim_t WALK_DESCRIPTORS = MAX_SEARCHES + 1 + 1 + 1;
// Descriptors counted when the host cannot list those open.
constexpr int PROBED_DESCRIPTORS = 1024;

int workers = -1; // not read yet

// One batch for each worker and one for the removal's own thread.
alignas(4096) char worker_batches[MAX_THREADS][WORKER_BATCH];
char *const own_batch = worker_batches[MAX_THREADS - 1];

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

// The first entry of the batch of len bytes that starts at or after its
// middle.
std::size_t middle_of(const char *batch, std::size_t len)
{
    std::size_t at = 0;
    while (at < len / 2)
        at += reinterpret_cast<const struct dirent64 *>(batch + at)->d_reclen;
    return at;
}

// Deletes what the job's directory holds that the removal would delete
// without a word, the second half of each big batch shared; whatever
// fails is left for the removal to meet.  True when it read the whole
// directory and deleted every entry but the subdirectories.
bool work_on(const ahead::Job &job, char *batch)
{
    if (before_job_open != nullptr)
        before_job_open(job.dirfd, job.name);
    int fd = open_below(job.dirfd, job.name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool cleared = true;
    ssize_t n;
    while ((n = getdents64(fd, batch, WORKER_BATCH)) > 0) {
        std::size_t len = static_cast<std::size_t>(n);
        ahead::Share whole = {fd, batch, 0, len, job.room};
        if (len <= SHARED_BATCH) {
            cleared = delete_share(whole) && cleared;
            continue;
        }
        ahead::Share first = whole, second = whole;
        first.end = second.begin = middle_of(batch, len);
        int slot = ahead::offer_share(second);
        cleared = delete_share(first) && cleared;
        bool theirs = true;
        if (slot < 0 || ahead::reclaim_share(slot, &theirs))
            theirs = delete_share(second);
        cleared = theirs && cleared;
    }
    close(fd);
    return cleared && n == 0;
}

void *worker(void *arg)
{
    char *batch = static_cast<char *>(arg);
    for (;;) {
        ahead::Work work = ahead::next_work();
        bool cleared = work.is_share ? delete_share(work.share) : work_on(work.job, batch);
        ahead::work_done(work, cleared);
    }
}

} // namespace

void (*before_job_open)(int dirfd, const char *name) = nullptr;

bool do_job_here(const ahead::Job &job)
{
    return work_on(job, own_batch);
}

bool delete_share(const ahead::Share &share)
{
    bool cleared = true;
    for (std::size_t at = share.begin; at < share.end;) {
        auto *d = reinterpret_cast<const struct dirent64 *>(share.batch + at);
        bool deleted =
            deletes_quietly(share.fd, d, share.room) && unlinkat(share.fd, d->d_name, 0) == 0;
        if (!deleted && d->d_type != DT_DIR && !is_dot_name(d->d_name))
            cleared = false;
        at += d->d_reclen;
    }
    return cleared;
}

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
