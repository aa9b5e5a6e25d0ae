// The shares of big batches (rule 7 in ahead.h): parts of a job's batch
// of files that another thread may delete while the job does its own.
#include "engine.h"

namespace host {
namespace ahead {
namespace {

// Shares offered at once: one per worker at most.
constexpr int MAX_SHARES = 64;

// A share is offered, taken by a thread, done, and withdrawn or seen
// done by the job that offered it, which frees its place.
enum class Offered { FREE, OFFERED, TAKEN, DONE };

struct Offer {
    Offered state;
    Share share;
    bool files_gone;
};

Offer offers[MAX_SHARES] GUARDED_BY(lock);
int shares_offered GUARDED_BY(lock) = 0; // in state OFFERED
// Broadcast for the job that offered a share: it is done.
Condition share_cond;

} // namespace

int take_share(Share *share)
{
    if (shares_offered == 0)
        return -1;
    for (int i = 0; i < MAX_SHARES; i++)
        if (offers[i].state == Offered::OFFERED) {
            offers[i].state = Offered::TAKEN;
            shares_offered--;
            *share = offers[i].share;
            return i;
        }
    return -1;
}

void finish_share(int slot, bool files_gone)
{
    offers[slot].state = Offered::DONE;
    offers[slot].files_gone = files_gone;
    share_cond.broadcast();
}

void share_done(int slot, bool files_gone)
{
    lock.acquire();
    finish_share(slot, files_gone);
    lock.release();
}

int offer_share(const Share &share)
{
    lock.acquire();
    // While jobs are queued, every worker has one to do: a share would
    // only make two threads meet over one batch.
    int slot = jobs_queued() ? MAX_SHARES : 0;
    while (slot < MAX_SHARES && offers[slot].state != Offered::FREE)
        slot++;
    if (slot < MAX_SHARES) {
        offers[slot] = {Offered::OFFERED, share, false};
        shares_offered++;
        work_cond.signal();
        notify(nullptr);
    }
    lock.release();
    return slot < MAX_SHARES ? slot : -1;
}

bool reclaim_share(int slot, bool *files_gone)
{
    lock.acquire();
    bool mine = offers[slot].state == Offered::OFFERED;
    if (mine)
        shares_offered--;
    while (offers[slot].state == Offered::TAKEN)
        share_cond.wait(lock);
    *files_gone = offers[slot].files_gone;
    offers[slot].state = Offered::FREE;
    lock.release();
    return mine;
}

} // namespace ahead
} // namespace host
