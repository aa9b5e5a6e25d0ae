// The descriptor budget of removing ahead: how many directories the jobs
// may hold open at once beside the walk's own, and who holds each
// descriptor and closes it:
// - a job opens its directory (opened): the record owns it (fd_owned),
//   and the thread that ends its last piece of work closes it (end_work);
//   while the record owns it, it counts against the budget.
// - a job that hands its reading over to the walk (hand_over_reading)
//   moves it to a handover, with the entries not yet looked at: the
//   record no longer owns it, and it no longer counts.
// - the walk's search that replays the record picks it up
//   (pick_up_handover) and closes it as it closes (keep_or_close); where
//   the walk is done with the record without picking it up, done_with
//   closes it (drop_handover).
// - a job below a record the walk abandons keeps its descriptor to the
//   end, and end_work closes it.
// - the job of the record the walk waits for, which the walk does itself,
//   counts too, but starts whatever the budget: the walk's own room
//   (WALK_DESCRIPTORS) holds one for each level (rule 4).
// parent_fd is the parent record's fd, or a search's: it stays open while
// a record below it exists, since a parent ends only after its children.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

#include "engine.h"

namespace host {
namespace ahead {

int descriptor_limit GUARDED_BY(lock) = 0;
int descriptors_held GUARDED_BY(lock) = 0;
int most_descriptors GUARDED_BY(lock) = 0;

namespace {

// Descriptors the deepest walk opens besides the jobs': every search, the
// one kept between searches, the one of the subdirectory handed out last
// and the terminal; and a job's for each level, done by the walk.
constexpr rlim_t WALK_DESCRIPTORS = 2 * MAX_SEARCHES + 1 + 1 + 1;
// Jobs holding a directory open at once where the limit sets none.
constexpr int MOST_JOB_DESCRIPTORS = 4096;

int allowed GUARDED_BY(lock) = 0; // jobs that may hold one, as the workers start

void allow(int count)
{
    lock.acquire();
    allowed = count;
    lock.release();
}

// True while a job may be started within the budget.
bool descriptor_free() REQUIRES(lock)
{
    int room = allowed;
    if (descriptor_limit > 0 && descriptor_limit < room)
        room = descriptor_limit;
    return descriptors_held < room;
}

} // namespace

// Each job holds its directory open until it ends; where the limit leaves
// no room for one per worker beside the deepest walk and what the program
// was started with, the walk goes alone.
bool room_for_workers(int count)
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    if (limit.rlim_cur == RLIM_INFINITY) {
        allow(MOST_JOB_DESCRIPTORS);
        return true;
    }
    rlim_t used = open_descriptors() + WALK_DESCRIPTORS;
    if (limit.rlim_cur < used + static_cast<rlim_t>(count))
        return false;
    allow(static_cast<int>(std::min<rlim_t>(limit.rlim_cur - used, MOST_JOB_DESCRIPTORS)));
    return true;
}

void start_job(Record *r)
{
    unqueue(r);
    r->stage = Stage::OPENING;
    descriptors_held++;
}

Record *take_job()
{
    Record *r = first_queued();
    if (r == nullptr || !descriptor_free())
        return nullptr;
    start_job(r);
    if (descriptors_held > most_descriptors)
        most_descriptors = descriptors_held;
    return r;
}

void descriptor_freed()
{
    descriptors_held--;
    AHEAD_CHECK(descriptors_held >= 0);
    // Only a queued job can start for it: an idle worker sleeps on.
    if (jobs_queued())
        work_cond.signal();
}

} // namespace ahead
} // namespace host
