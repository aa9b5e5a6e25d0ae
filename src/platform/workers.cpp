// The threads that remove ahead: how many the run may have, as the CPUs
// and the descriptor budget (descriptors.cpp) allow, and the loop of each.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "engine.h"

namespace host {
namespace {

// Stack of a worker: its frames are small and its buffer is not on it.
constexpr std::size_t WORKER_STACK = 65536;

int workers = -1; // not read yet
bool started = false;

bool all_digits(const char *s)
{
    for (; *s != '\0'; s++)
        if (*s < '0' || *s > '9')
            return false;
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
    return wanted > 1 && ahead::room_for_workers(wanted - 1) ? wanted : 1;
}

// A worker's loop: a share of another job's batch, else the next queued
// job where a descriptor is free; it waits for either.
void *worker(void *arg)
{
    char *batch = static_cast<char *>(arg);
    for (;;) {
        ahead::lock.acquire();
        ahead::Share share;
        int slot;
        ahead::Record *job = nullptr;
        while ((slot = ahead::take_share(&share)) < 0 && (job = ahead::take_job()) == nullptr)
            ahead::work_cond.wait(ahead::lock);
        ahead::lock.release();
        if (slot >= 0)
            ahead::share_done(slot, delete_share(share));
        else
            work_on(job, batch, false);
    }
}

} // namespace

int worker_count()
{
    if (workers < 0)
        workers = threads_wanted() - 1;
    return workers;
}

// With every signal blocked: a signal is the walk's thread's, and ends
// the program as it would without workers.
void start_workers()
{
    if (started)
        return;
    started = true;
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
        if (pthread_create(&thread, &attr, worker, worker_batch(i)) != 0)
            break; // fewer workers; the walk does the rest
    }
    pthread_attr_destroy(&attr);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

} // namespace host

void host_settings()
{
    host::worker_count();
}
