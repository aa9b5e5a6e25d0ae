// The jobs that wait for a thread, in the order the removal walks them,
// and the descriptors that jobs hold open (rules 4 and 5 in ahead.h).
#include "engine.h"

namespace host {
namespace ahead {
namespace {

Record *waiting GUARDED_BY(lock) = nullptr; // no thread has started them, in walk order
int held GUARDED_BY(lock) = 0;              // jobs holding a directory open
int allowed GUARDED_BY(lock) = 0;           // jobs that may, as the workers set it
int descriptor_limit GUARDED_BY(lock) = 0;  // a host test's lower limit; 0: none
int most_held GUARDED_BY(lock) = 0;         // by a start within the room, since the limit

// Puts the jobs among the records from first to the end of its list of
// siblings at the head of those waiting, in their order: the workers then
// take them in the order the removal walks them, just ahead of it.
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

// True while a job may be started without passing the jobs' share of the
// descriptors.
bool descriptor_free() REQUIRES(lock)
{
    int room = allowed;
    if (descriptor_limit > 0 && descriptor_limit < room)
        room = descriptor_limit;
    return held < room;
}

} // namespace

void post_jobs(Record *first)
{
    lock.acquire();
    enlist(first);
    lock.release();
}

void unlist(Record *r)
{
    AHEAD_CHECK(r->stage == Stage::WAITING);
    if (r->prev_waiting != nullptr)
        r->prev_waiting->next_waiting = r->next_waiting;
    else
        waiting = r->next_waiting;
    if (r->next_waiting != nullptr)
        r->next_waiting->prev_waiting = r->prev_waiting;
}

// Its thread holds a descriptor from now on.
void start_job(Record *r)
{
    unlist(r);
    r->stage = Stage::OPENING;
    held++;
}

Record *take_waiting()
{
    if (waiting == nullptr || !descriptor_free())
        return nullptr;
    Record *r = waiting;
    start_job(r);
    if (held > most_held)
        most_held = held;
    return r;
}

bool jobs_wait()
{
    return waiting != nullptr;
}

void descriptor_freed()
{
    held--;
    AHEAD_CHECK(held >= 0);
    // Only a waiting job can start for it: an idle worker sleeps on.
    if (waiting != nullptr)
        work_cond.signal();
}

void allow_descriptors(int count)
{
    lock.acquire();
    allowed = count;
    lock.release();
}

void limit_descriptors(int count)
{
    descriptor_limit = count;
    most_held = held;
}

void descriptors_in_use(int *now, int *most)
{
    *now = held;
    *most = most_held;
}

Record *job_to_help()
{
    if (rest_waits())
        return nullptr;
    Record *r = take_waiting();
    if (r != nullptr)
        r->wanted = true; // the removal walks it: the rest of its reading is kept
    return r;
}

} // namespace ahead
} // namespace host
