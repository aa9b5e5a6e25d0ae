// The lock of the removal ahead, the conditions its threads wait on under
// it, the schedule point the host tests pause at, and the stop where a
// rule is found broken.
//
// Who waits where: a worker on work_cond (its loop) for a job or a
// share; the removal on change_cond (wait_until) for the record it waits
// for; a job on freed_cond (record_found, give_up_reading) for a record, or for
// the removal to want its reading or to abandon it; a job on share_cond
// (reclaim_share, shares.cpp) for a share another thread does.
//
// The workers touch only plain data: a run ended by exit, with workers
// still at work, destroys nothing that they use.
#include <cstdio>
#include <cstdlib>

#include "engine.h"

namespace host {

std::atomic<void (*)(SchedulePoint point)> schedule_point{nullptr};

namespace ahead {

Lock lock;
Condition work_cond;
Condition change_cond;
Record *awaited = nullptr;
Condition freed_cond;

void notify(const Record *r)
{
    if (awaited != nullptr && (r == nullptr || r == awaited))
        change_cond.signal();
}

void broken_rule(const char *rule, const char *file, int line)
{
    std::fprintf(stderr, "razedir: %s:%d: the removal ahead broke its rule: %s\n", file, line,
                 rule);
    std::abort();
}

} // namespace ahead
} // namespace host
