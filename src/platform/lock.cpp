// The lock of removing ahead, the conditions its threads wait on under
// it, the schedule point the host tests pause at, and the stop where a
// rule is found broken.
//
// Who waits on each condition, for what, and who wakes it:
//
//   condition    waits                        for                    woken by
//   work_cond    a worker (its loop,          a queued job, where a  enqueue, one for each job
//                workers.cpp)                 descriptor is free,    queued (queue.cpp);
//                                             or an offered share    descriptor_freed where a
//                                                                    job is queued
//                                                                    (descriptors.cpp);
//                                                                    offer_share (shares.cpp)
//   change_cond  the walk (wait_until,        the record awaited     notify (below), from
//                walk.cpp), awaited set       to move on, or a       begin_reading, reading_ends,
//                                             share to do            reading_fails,
//                                                                    hand_over_reading and
//                                                                    end_work (stages.cpp), and
//                                                                    from offer_share
//                                                                    (shares.cpp) for any record
//   freed_cond   a job (records_found,        a free record, the     free_below (pool.cpp); await
//                hand_over_reading,           walk to want its       where it first wants a
//                stages.cpp)                  reading, or to         reading (walk.cpp); abandon
//                                             abandon it             (stages.cpp)
//   share_cond   a job (reclaim_share,        the share it offered   finish_share (shares.cpp),
//                shares.cpp)                  to be done             for a worker or the walk
//
// The walk also wants the reading of a job it does itself (await,
// job_to_help): no thread waits for that one, so nothing is woken.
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
