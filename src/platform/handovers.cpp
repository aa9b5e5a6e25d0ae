// The handovers of readings to the walk (rule 5 in ahead.h): the
// descriptor and the entries not yet looked at of a job that stopped
// reading, kept until the walk's search picks them up or the walk is
// done with their record.
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "engine.h"

namespace host {
namespace ahead {
namespace {

// At most two are kept at once: that of one job the walk did while it
// waited (it does no more while a handover is kept), and that of the job
// it waits for or does right before it goes into it, which it picks up as it
// starts to.
constexpr int HANDOVERS = 2;
struct Handover {
    const Record *owner; // null when none is kept
    int fd;
    std::size_t len;
    char entries[WORKER_BATCH];
};
Handover handovers[HANDOVERS] GUARDED_BY(lock);
// How many are kept: written under the lock, read by the walk without it.
std::atomic<int> kept{0};

} // namespace

bool handover_kept()
{
    return kept.load(std::memory_order_relaxed) > 0;
}

void keep_handover(const Record *r, int fd, const char *entries, std::size_t len)
{
    Handover *handover = handovers;
    while (handover < handovers + HANDOVERS && handover->owner != nullptr)
        handover++;
    AHEAD_CHECK(handover < handovers + HANDOVERS);
    handover->owner = r;
    kept.fetch_add(1, std::memory_order_relaxed);
    handover->fd = fd;
    handover->len = len;
    std::memcpy(handover->entries, entries, len);
}

std::size_t pick_up_handover(Record *r, char *batch, int *fd)
{
    lock.acquire();
    std::size_t len = 0;
    *fd = -1;
    for (Handover &handover : handovers)
        if (handover.owner == r) {
            *fd = handover.fd;
            len = handover.len;
            std::memcpy(batch, handover.entries, len);
            handover.owner = nullptr;
            kept.fetch_sub(1, std::memory_order_relaxed);
        }
    lock.release();
    return len;
}

void drop_handover(const Record *r)
{
    for (Handover &handover : handovers)
        if (handover.owner == r) {
            close(handover.fd);
            handover.owner = nullptr;
            kept.fetch_sub(1, std::memory_order_relaxed);
        }
}

} // namespace ahead
} // namespace host
