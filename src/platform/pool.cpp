// The pool of records (rules 2 and 5 in ahead.h): each subdirectory found
// inside the tree removed ahead, until the walk is done with it.
#include <cstring>

#include "engine.h"

namespace host {
namespace ahead {
int record_limit GUARDED_BY(lock) = MAX_RECORDS;
int records_in_use GUARDED_BY(lock) = 0;
int most_records GUARDED_BY(lock) = 0;

namespace {

// MAX_RECORDS (engine.h): subdirectories recorded and not yet freed by
// the walk, at most.
Record pool[MAX_RECORDS];
int pool_used GUARDED_BY(lock) = 0;           // no record at or above this index was ever used
Record *free_list GUARDED_BY(lock) = nullptr; // linked by next_free

// Settled records the walk is done with and frees later, together: the
// walk's alone.
constexpr int FREED_TOGETHER = 16;
Record *freed_later[FREED_TOGETHER];
int freed_later_count = 0;

// r's first recorded subdirectory, taken off its list.
Record *take_child(Record *r) REQUIRES(lock)
{
    Record *child = r->first_child;
    if (child != nullptr)
        r->first_child = child->next_sibling;
    return child;
}

// The same where r is settled: its job, which appends to the list, has
// ended, so the walk takes its subdirectories without the lock.
Record *take_settled_child(Record *r) NO_THREAD_SAFETY_ANALYSIS
{
    return take_child(r);
}

// True where r, settled, has no subdirectory left on its list.
bool settled_alone(const Record *r) NO_THREAD_SAFETY_ANALYSIS
{
    return r->first_child == nullptr;
}

} // namespace

// A job unless its name holds a backslash or its path would be too long.
Record *make(Record *parent, int parent_fd, const char *name, std::size_t path_len, Record *after,
             const Identity *anchor)
{
    if (records_in_use >= record_limit)
        return nullptr;
    Record *r = free_list;
    if (r != nullptr)
        free_list = r->next_free;
    else if (pool_used < MAX_RECORDS)
        r = &pool[pool_used++];
    else
        return nullptr;
    records_in_use++;
    if (records_in_use > most_records)
        most_records = records_in_use;
    std::size_t len = std::strlen(name);
    *r = {};
    std::memcpy(r->name, name, len + 1);
    r->name_holds_backslash = holds_backslash(name);
    // The path given is never shorter than the one the walk shows, so no
    // job deletes what the walk would report as too long.
    r->job = !r->name_holds_backslash && path_fits(path_len);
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
        r->ended.set();
        return r;
    }
    r->stage = Stage::FOUND;
    r->pieces_left = 1;
    if (parent != nullptr)
        parent->pieces_left++;
    return r;
}

Record *next_below(const Record *root, Record *x)
{
    if (x->first_child != nullptr)
        return x->first_child;
    for (; x != root; x = x->parent)
        if (x->next_sibling != nullptr)
            return x->next_sibling;
    return nullptr;
}

void free_below(Record *r)
{
    for (Record *x = r; x != nullptr;) {
        if (Record *child = take_child(x)) {
            x = child;
            continue;
        }
        Record *up = x == r ? nullptr : x->parent;
        AHEAD_CHECK(settled(x));
        drop_handover(x);
        forget_notes(x);
        x->stage = Stage::FREE;
        x->next_free = free_list;
        free_list = x;
        records_in_use--;
        x = up;
    }
    freed_cond.broadcast();
}

bool free_later(Record *r)
{
    // A kept handover is closed as its record is freed (rule 5): with one
    // kept, the walk frees at once.  None kept now means none below r,
    // whose jobs have all ended.  The notes of r's directory go now, as
    // the walk is done with it (rule 6), and so r must have nothing left
    // below it, whose notes would go only as it is freed.
    if (!settled(r) || handover_kept() || !settled_alone(r) || freed_later_count == FREED_TOGETHER)
        return false;
    forget_notes(r);
    freed_later[freed_later_count++] = r;
    return true;
}

void free_those_done()
{
    for (int i = 0; i < freed_later_count; i++)
        free_below(freed_later[i]);
    freed_later_count = 0;
}

Record *new_record(int parent_fd, const char *name, std::size_t path_len, Record *after,
                   const Identity *anchor)
{
    lock.acquire();
    free_those_done();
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
    if (settled(r))
        return take_settled_child(r);
    lock.acquire();
    Record *child = take_child(r);
    lock.release();
    return child;
}

} // namespace ahead
} // namespace host
