// The queue of jobs that no thread has started, in the order the walk
// goes over them (rule 4 in ahead.h).
#include "engine.h"

namespace host {
namespace ahead {
namespace {

Record *head GUARDED_BY(lock) = nullptr; // the first queued job, in walk order

} // namespace

// Puts the jobs among the records from first to the end of its list of
// siblings at the head of the queue, in their order: the workers then
// take them in the order the walk goes over them, just ahead of it.
void enqueue(Record *first) REQUIRES(lock)
{
    Record *after = nullptr;
    for (Record *r = first; r != nullptr; r = r->next_sibling) {
        if (r->stage != Stage::FOUND)
            continue;
        r->stage = Stage::QUEUED;
        r->prev_queued = after;
        r->next_queued = after != nullptr ? after->next_queued : head;
        if (r->next_queued != nullptr)
            r->next_queued->prev_queued = r;
        if (after != nullptr)
            after->next_queued = r;
        else
            head = r;
        after = r;
        work_cond.signal(); // one worker for each: no herd
    }
}

void queue_jobs(Record *first)
{
    lock.acquire();
    enqueue(first);
    lock.release();
}

void unqueue(Record *r)
{
    AHEAD_CHECK(r->stage == Stage::QUEUED);
    if (r->prev_queued != nullptr)
        r->prev_queued->next_queued = r->next_queued;
    else
        head = r->next_queued;
    if (r->next_queued != nullptr)
        r->next_queued->prev_queued = r->prev_queued;
}

Record *first_queued()
{
    return head;
}

bool jobs_queued()
{
    return head != nullptr;
}

} // namespace ahead
} // namespace host
