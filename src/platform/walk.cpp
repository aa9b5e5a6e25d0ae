// The walk's side of removing ahead (rule 4 in ahead.h): its waits, for a
// record to reach a stage or to end; what it does meanwhile (the shares
// that workers offer, and the next job it will walk: job_to_help); and
// the record it is done with.
#include "engine.h"

namespace host {
namespace ahead {
namespace {

// True when r has reached the stage, and has ended where to_end is set.
bool reached(const Record *r, Stage stage, bool to_end) REQUIRES(lock)
{
    return r->stage >= stage && (!to_end || settled(r));
}

// The job the walk does while it waits, started; null where none is
// queued, no descriptor is free or a handover is kept.  The walk goes
// into it next, so the rest of its reading is wanted: its job hands it over
// rather than wait for a record.  With a handover kept it does none: at
// most two are kept at once (rule 5).
Record *job_to_help() REQUIRES(lock)
{
    if (handover_kept())
        return nullptr;
    Record *r = take_job();
    if (r != nullptr)
        r->reading_wanted = true;
    return r;
}

// Waits on change_cond until r has reached the stage (and ended, where
// to_end is set), doing the shares that workers offer meanwhile, and the
// next job to walk; the records left to free later go first.
void wait_until(Record *r, Stage stage, bool to_end) REQUIRES(lock)
{
    free_those_done();
    while (!reached(r, stage, to_end)) {
        Share share;
        int slot = take_share(&share);
        if (slot >= 0) {
            lock.release();
            bool files_gone = delete_share(share);
            lock.acquire();
            finish_share(slot, files_gone);
        } else if (Record *job = job_to_help()) {
            lock.release();
            do_job(job);
            lock.acquire();
        } else {
            awaited = r;
            change_cond.wait(lock);
            awaited = nullptr;
        }
    }
}

// What the walk may rely on of r from now on.
Seen seen(const Record *r) REQUIRES(lock)
{
    return {r->stage, r->error, r->files_gone, r->removed, r->identity};
}

// The same of a settled record, read without the lock: no other thread
// writes it any more.
Seen seen_settled(const Record *r) NO_THREAD_SAFETY_ANALYSIS
{
    return seen(r);
}

} // namespace

Seen await(Record *r, Stage stage)
{
    if (settled(r))
        return seen_settled(r);
    lock.acquire();
    free_those_done(); // room for the records of the job it may do
    AHEAD_CHECK(r->stage != Stage::FOUND && r->stage != Stage::FREE);
    if (r->stage == Stage::QUEUED) {
        start_job(r);
        r->reading_wanted = true;
        lock.release();
        do_job(r);
        lock.acquire();
    }
    if (stage >= Stage::READ && !r->reading_wanted) {
        // Its job may wait for a record, or to hand its reading over.
        r->reading_wanted = true;
        freed_cond.broadcast();
    }
    wait_until(r, stage, false);
    Seen now = seen(r);
    lock.release();
    return now;
}

Seen await_end(Record *r)
{
    if (settled(r))
        return seen_settled(r);
    await(r, Stage::READ);
    lock.acquire();
    wait_until(r, Stage::READ, true);
    Seen now = seen(r);
    lock.release();
    return now;
}

namespace {

// The walk goes no further with r: unless r has ended, it abandons it,
// then waits for its end.
void let_go(Record *r) REQUIRES(lock)
{
    if (!settled(r))
        abandon(r);
    wait_until(r, Stage::READ, true);
}

} // namespace

bool ends_removed(Record *r)
{
    if (settled(r))
        return seen_settled(r).removed;
    lock.acquire();
    let_go(r);
    bool removed = r->removed;
    lock.release();
    return removed;
}

namespace {

void free_now(Record *r)
{
    lock.acquire();
    // Once r has ended, so has everything below it: the subdirectories
    // the walk did not walk are freed with it.
    let_go(r);
    free_below(r);
    lock.release();
}

} // namespace

void done_with(Record *r)
{
    if (!free_later(r))
        free_now(r);
}

void done_with_tree(Record *r)
{
    free_now(r);
}

} // namespace ahead
} // namespace host
