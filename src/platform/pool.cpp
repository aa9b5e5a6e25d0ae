// The pool of records (rules 2 and 5 in ahead.h): each subdirectory found
// inside the tree removed ahead, until the removal passes it.
#include <cstring>

#include "engine.h"

namespace host {
namespace ahead {
namespace {

// Subdirectories recorded and not yet passed by the removal, at most.
constexpr int MAX_RECORDS = 4096;

Record pool[MAX_RECORDS];
int pool_used GUARDED_BY(lock) = 0; // no record at or above this index was ever used
int in_use GUARDED_BY(lock) = 0;
Record *free_list GUARDED_BY(lock) = nullptr; // linked by next_sibling
int record_limit GUARDED_BY(lock) = MAX_RECORDS;
int most_in_use GUARDED_BY(lock) = 0; // since the limits were last set

} // namespace

// A job unless its name holds a backslash or its path would be too long.
Record *make(Record *parent, int parent_fd, const char *name, std::size_t path_len, Record *after,
             const Identity *anchor)
{
    if (in_use >= record_limit)
        return nullptr;
    Record *r = free_list;
    if (r != nullptr)
        free_list = r->next_sibling;
    else if (pool_used < MAX_RECORDS)
        r = &pool[pool_used++];
    else
        return nullptr;
    in_use++;
    if (in_use > most_in_use)
        most_in_use = in_use;
    std::size_t len = std::strlen(name);
    *r = {};
    std::memcpy(r->name, name, len + 1);
    r->unreachable = holds_backslash(name);
    // The removal builds this path and a file's below it within the limit
    // as shown; the path given is never shorter, so no job deletes what
    // the removal would report as too long.
    r->job = !r->unreachable && path_len < static_cast<std::size_t>(MAXPATH_SHOWN);
    r->fd = -1;
    r->parent_fd = parent_fd;
    r->path_len = path_len;
    r->parent = parent;
    if (anchor != nullptr) {
        r->anchored = true;
        r->anchor = *anchor;
    }
    r->nothing_stays = true;
    if (after != nullptr)
        after->next_sibling = r;
    if (parent != nullptr) {
        if (parent->last_child != nullptr)
            parent->last_child->next_sibling = r;
        else
            parent->first_child = r;
        parent->last_child = r;
        if (!r->job)
            parent->nothing_stays = false;
    }
    if (!r->job) {
        r->stage = Stage::READ;
        r->ended = true;
        return r;
    }
    r->stage = Stage::FOUND;
    r->pending = 1;
    if (parent != nullptr)
        parent->pending++;
    return r;
}

Record *next_below(const Record *top, Record *x)
{
    if (x->first_child != nullptr)
        return x->first_child;
    for (; x != top; x = x->parent)
        if (x->next_sibling != nullptr)
            return x->next_sibling;
    return nullptr;
}

void free_below(Record *r)
{
    for (Record *x = r; x != nullptr;) {
        if (x->first_child != nullptr) {
            Record *child = x->first_child;
            x->first_child = child->next_sibling;
            x = child;
            continue;
        }
        Record *up = x == r ? nullptr : x->parent;
        AHEAD_CHECK(x->ended);
        drop_rest(x);
        forget_notes(x);
        x->stage = Stage::FREE;
        x->next_sibling = free_list;
        free_list = x;
        in_use--;
        x = up;
    }
    freed_cond.broadcast();
}

Record *new_record(int parent_fd, const char *name, std::size_t path_len, Record *after,
                   const Identity *anchor)
{
    lock.acquire();
    Record *r = make(nullptr, parent_fd, name, path_len, after, anchor);
    lock.release();
    return r;
}

Record *next_made(const Record *r)
{
    lock.acquire();
    Record *next = r->next_sibling;
    lock.release();
    return next;
}

Record *next_child(Record *r)
{
    lock.acquire();
    Record *child = r->first_child;
    if (child != nullptr)
        r->first_child = child->next_sibling;
    lock.release();
    return child;
}

void limit_for_tests(int records, int descriptors)
{
    lock.acquire();
    record_limit = records > 0 ? records : MAX_RECORDS;
    most_in_use = in_use;
    limit_descriptors(descriptors);
    lock.release();
}

Use use_for_tests()
{
    lock.acquire();
    Use use = {in_use, most_in_use, 0, 0};
    descriptors_in_use(&use.descriptors, &use.most_descriptors);
    lock.release();
    return use;
}

} // namespace ahead
} // namespace host
