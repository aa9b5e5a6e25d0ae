// The workers that remove ahead: how many the run may have, their threads,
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
// A batch of more bytes than this is shared, in parts, with workers that
// have no job: unlinking in one directory waits for the directory's lock,
// so that beyond a few threads nothing more is gained.
constexpr std::size_t SHARED_BATCH = 4096;
constexpr int SHARE_PARTS = 3;
// Stack of a worker: its frames are small and its buffer is not on it.
constexpr std::size_t WORKER_STACK = 65536;
// Descriptors the deepest walk opens besides the jobs': every search, the
// one kept between searches, the one of the subdirectory handed out last
// and the terminal; and a job's for each level, done by the removal.
constexpr rlim_t WALK_DESCRIPTORS = 2 * MAX_SEARCHES + 1 + 1 + 1;
// Descriptors counted when the host cannot list those open.
constexpr int PROBED_DESCRIPTORS = 1024;
// Jobs holding a directory open at once where the limit sets none.
constexpr int MOST_JOB_DESCRIPTORS = 4096;

int workers = -1; // not read yet
int job_fds = 0;  // jobs that may hold a directory open at once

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

// Each job holds its directory open until it ends; where the limit leaves
// no room for one per worker beside the deepest walk and what the program
// was started with, the removal works alone.
bool room_for_workers(int count)
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    if (limit.rlim_cur == RLIM_INFINITY) {
        job_fds = MOST_JOB_DESCRIPTORS;
        return true;
    }
    rlim_t used = open_descriptors() + WALK_DESCRIPTORS;
    if (limit.rlim_cur < used + static_cast<rlim_t>(count))
        return false;
    job_fds = static_cast<int>(std::min<rlim_t>(limit.rlim_cur - used, MOST_JOB_DESCRIPTORS));
    return true;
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
// it can write in a path that fits, and a file of no other name.  Sets
// dir for a directory.
bool deletes_quietly(int fd, const struct dirent64 *d, std::size_t room, bool *dir)
{
    *dir = d->d_type == DT_DIR;
    if (*dir || std::strlen(d->d_name) > room || std::strchr(d->d_name, '\\') != nullptr)
        return false;
    // A symbolic link is never read-only: its other names change nothing.
    if (d->d_type == DT_LNK)
        return true;
    struct stat st;
    if (fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    *dir = S_ISDIR(st.st_mode);
    return sole_name(st);
}

bool is_directory(int fd, const struct dirent64 *d)
{
    if (d->d_type != DT_UNKNOWN)
        return d->d_type == DT_DIR;
    struct stat st;
    return fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// The first entry of the batch that starts at or after byte at.
std::size_t entry_at(const char *batch, std::size_t at)
{
    std::size_t entry = 0;
    while (entry < at)
        entry += reinterpret_cast<const struct dirent64 *>(batch + entry)->d_reclen;
    return entry;
}

// Records the subdirectories of a batch of the job of r, whose directory
// is fd, in the order read; gives where it stopped for want of a record,
// else len.
std::size_t record_subdirectories(ahead::Record *r, int fd, const char *batch, std::size_t len,
                                  bool on_removal)
{
    ahead::Record *first = nullptr;
    std::size_t at = 0;
    while (at < len) {
        auto *d = reinterpret_cast<const struct dirent64 *>(batch + at);
        if (!is_dot_name(d->d_name) && is_directory(fd, d)) {
            ahead::Record *found = ahead::record_found(r, d->d_name, on_removal);
            if (found == nullptr)
                break;
            if (first == nullptr)
                first = found;
        }
        at += d->d_reclen;
    }
    if (first != nullptr)
        ahead::post_jobs(first);
    return at;
}

// Deletes the files of a batch, shared in parts where it is big; true
// when every entry but the subdirectories went.
bool delete_files(int fd, const char *batch, std::size_t len, std::size_t room)
{
    int parts = len <= SHARED_BATCH ? 1 : SHARE_PARTS;
    std::size_t cut[SHARE_PARTS + 1];
    int slot[SHARE_PARTS];
    cut[0] = 0;
    for (int i = 1; i <= parts; i++)
        cut[i] = i == parts ? len
                            : entry_at(batch, len * static_cast<std::size_t>(i) /
                                                  static_cast<std::size_t>(parts));
    for (int i = 1; i < parts; i++)
        slot[i] = ahead::offer_share({fd, batch, cut[i], cut[i + 1], room});
    bool cleared = delete_share({fd, batch, cut[0], cut[1], room});
    for (int i = 1; i < parts; i++) {
        bool theirs = true;
        if (slot[i] < 0 || ahead::reclaim_share(slot[i], &theirs))
            theirs = delete_share({fd, batch, cut[i], cut[i + 1], room});
        cleared = theirs && cleared;
    }
    return cleared;
}

// The job of r, in the batch given: its directory read once, each
// subdirectory recorded, the files deleted; whatever fails is left for
// the removal to meet.
void work_on(ahead::Record *r, char *batch, bool on_removal)
{
    if (void (*change)(int, const char *) = before_job_open.load(std::memory_order_relaxed))
        change(r->parent_fd, r->name);
    int fd = open_below(r->parent_fd, r->name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ahead::opened(r, fd, fd < 0 ? errno : 0);
    if (fd < 0) {
        ahead::reading_ends(r, false);
        return;
    }
    std::size_t room = MAXPATH_SHOWN - r->path_len - 1;
    bool cleared = true;
    ssize_t n = getdents64(fd, batch, WORKER_BATCH);
    if (n < 0) {
        ahead::reading_fails(r, errno);
        return;
    }
    for (; n > 0; n = getdents64(fd, batch, WORKER_BATCH)) {
        std::size_t len = static_cast<std::size_t>(n);
        std::size_t stop = record_subdirectories(r, fd, batch, len, on_removal);
        if (stop < len) {
            ahead::hand_on(r, batch + stop, len - stop);
            return;
        }
        cleared = delete_files(fd, batch, len, room) && cleared;
    }
    // A later read that fails is the removal's to meet: its search reads
    // on with this descriptor where the job stopped.
    if (n < 0)
        ahead::hand_on(r, batch, 0);
    else
        ahead::reading_ends(r, cleared);
}

void *worker(void *arg)
{
    char *batch = static_cast<char *>(arg);
    for (;;) {
        ahead::Work work = ahead::next_work();
        if (work.is_share)
            ahead::share_done(work.slot, delete_share(work.share));
        else
            work_on(work.job, batch, false);
    }
}

} // namespace

std::atomic<void (*)(int dirfd, const char *name)> before_job_open{nullptr};

void do_job(ahead::Record *r, bool on_removal)
{
    work_on(r, own_batch, on_removal);
}

bool delete_share(const ahead::Share &share)
{
    bool cleared = true;
    for (std::size_t at = share.begin; at < share.end;) {
        auto *d = reinterpret_cast<const struct dirent64 *>(share.batch + at);
        bool dir;
        bool deleted =
            deletes_quietly(share.fd, d, share.room, &dir) && unlinkat(share.fd, d->d_name, 0) == 0;
        if (!deleted && !dir && !is_dot_name(d->d_name))
            cleared = false;
        at += d->d_reclen;
    }
    return cleared;
}

int job_descriptors()
{
    return job_fds;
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
    // At least the least stack the host allows; a size it refuses anyway
    // leaves the attribute at the host's default, which serves as well.
    long least = sysconf(_SC_THREAD_STACK_MIN);
    std::size_t stack = std::max(WORKER_STACK, least > 0 ? static_cast<std::size_t>(least) : 0);
    static_cast<void>(pthread_attr_setstacksize(&attr, stack));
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
