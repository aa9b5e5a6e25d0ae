// The rests of readings that jobs gave up to the removal (rule 5 in
// ahead.h): a descriptor and the entries not yet looked at, kept until
// the removal's search takes them or passes their record.
#include <unistd.h>

#include <cstring>

#include "engine.h"

namespace host {
namespace ahead {
namespace {

// At most two wait at once: that of one job the removal did while it
// waited (it does no more while a rest waits), and that of the job it
// waits for or does right before it walks it, which it takes as it
// starts to.
constexpr int RESTS = 2;
struct Rest {
    const Record *owner; // null when none waits
    int fd;
    std::size_t len;
    char entries[WORKER_BATCH];
};
Rest rests[RESTS] GUARDED_BY(lock);

} // namespace

bool rest_waits()
{
    for (const Rest &rest : rests)
        if (rest.owner != nullptr)
            return true;
    return false;
}

void keep_rest(const Record *r, int fd, const char *entries, std::size_t len)
{
    Rest *rest = rests;
    while (rest < rests + RESTS && rest->owner != nullptr)
        rest++;
    AHEAD_CHECK(rest < rests + RESTS);
    rest->owner = r;
    rest->fd = fd;
    rest->len = len;
    std::memcpy(rest->entries, entries, len);
}

std::size_t take_rest(Record *r, char *batch, int *fd)
{
    lock.acquire();
    std::size_t len = 0;
    *fd = -1;
    for (Rest &rest : rests)
        if (rest.owner == r) {
            *fd = rest.fd;
            len = rest.len;
            std::memcpy(batch, rest.entries, len);
            rest.owner = nullptr;
        }
    lock.release();
    return len;
}

void drop_rest(const Record *r)
{
    for (Rest &rest : rests)
        if (rest.owner == r) {
            close(rest.fd);
            rest.owner = nullptr;
        }
}

} // namespace ahead
} // namespace host
