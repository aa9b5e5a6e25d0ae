// The lock and the conditions of removing ahead, written so that clang
// checks who holds the lock (-Wthread-safety): a field marked GUARDED_BY
// is read and written only under it, a function marked REQUIRES is called
// only with it held.  Other compilers see plain pthread calls.
//
// Each point where a thread takes the lock, waits or wakes another first
// calls schedule_point, where set: the host tests put a seeded
// pseudo-random pause there to try the protocol under many schedules.
#ifndef RAZEDIR_LOCK_H
#define RAZEDIR_LOCK_H

#include <pthread.h>

#include <atomic>

#include "host_only.h"

#if defined(__clang__)
#define THREAD_ANNOTATION(x) __attribute__((x))
#else
#define THREAD_ANNOTATION(x)
#endif
#define CAPABILITY(x) THREAD_ANNOTATION(capability(x))
#define GUARDED_BY(x) THREAD_ANNOTATION(guarded_by(x))
#define REQUIRES(...) THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// A function that reads guarded data without the lock, where its comment
// says why no other thread writes that data then.
#define NO_THREAD_SAFETY_ANALYSIS THREAD_ANNOTATION(no_thread_safety_analysis)

namespace host {

// Where a thread meets the others.
enum class SchedulePoint { LOCK, WAIT, WAKE };
// Null unless a host test sets it: in the program each meeting costs one
// relaxed load and a branch not taken, beside a lock or a wake-up that
// costs far more, so the hook stays in the program's objects.
extern std::atomic<void (*)(SchedulePoint point)> schedule_point;

inline void meet(SchedulePoint point)
{
    if (void (*pause)(SchedulePoint) = schedule_point.load(std::memory_order_relaxed))
        pause(point);
}

class CAPABILITY("mutex") Lock {
  public:
    void acquire() ACQUIRE()
    {
        meet(SchedulePoint::LOCK);
        pthread_mutex_lock(&mutex_);
    }
    void release() RELEASE() { pthread_mutex_unlock(&mutex_); }

  private:
    friend class Condition;
    // Held for a few stores at a time by up to one thread per CPU: where
    // the host can, a thread that finds it taken spins a little before it
    // sleeps, which spares most waits a sleep and a wake-up.
#if defined(PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP)
    pthread_mutex_t mutex_ = PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP;
#else
    pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
#endif
};

// A flag set once, under a Lock, that another thread may also read
// without it: setting it releases every store made before, and a read
// that finds it set acquires them.  Assigning one clears it, as an
// object nobody else can reach is made anew.  Clear where it is zeroed,
// as in static storage: a table of records needs no code to start.
class PublishedFlag {
  public:
    PublishedFlag() = default;
    PublishedFlag(const PublishedFlag &) = delete;
    PublishedFlag &operator=(const PublishedFlag &)
    {
        flag_.store(false, std::memory_order_relaxed);
        return *this;
    }
    void set() { flag_.store(true, std::memory_order_release); }
    bool is_set() const { return flag_.load(std::memory_order_acquire); }

  private:
    std::atomic<bool> flag_;
};

// A condition waited on under one Lock.
class Condition {
  public:
    // Releases the lock until the condition is signalled, and takes it
    // again.
    void wait(Lock &lock) REQUIRES(lock)
    {
        meet(SchedulePoint::WAIT);
        pthread_cond_wait(&cond_, &lock.mutex_);
    }
    void signal()
    {
        meet(SchedulePoint::WAKE);
        pthread_cond_signal(&cond_);
    }
    void broadcast()
    {
        meet(SchedulePoint::WAKE);
        pthread_cond_broadcast(&cond_);
    }

  private:
    pthread_cond_t cond_ = PTHREAD_COND_INITIALIZER;
};

} // namespace host

#endif
