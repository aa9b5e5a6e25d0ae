// The notes of what the jobs deleted unseen (rule 6 in ahead.h): the
// inode of each file a job deleted without asking for its status, kept
// until the walk is done with the directory it was deleted from, so that
// a refused read-only file the walk meets before then counts those names
// as still there, as they would be without jobs.
#include <atomic>

#include "engine.h"

namespace host {
namespace ahead {

Lock notes_lock;
int note_limit = MAX_NOTES;
int notes_in_use = 0;

namespace {

constexpr int BUCKETS = 4096;

// A record's notes are chained from its first_note.
struct Note {
    Identity file;
    int next_in_bucket;
    int next_in_record; // or the next free note
};

// Note 0 is never used: 0 ends a list.
Note notes[MAX_NOTES + 1] GUARDED_BY(notes_lock);
int buckets[BUCKETS] GUARDED_BY(notes_lock);
int notes_used GUARDED_BY(notes_lock) = 1; // no note at or above this index was ever used
int free_notes GUARDED_BY(notes_lock) = 0;

std::atomic<bool> noting{false};

int bucket_of(const Identity &file)
{
    return static_cast<int>((file.ino ^ (file.ino >> 12) ^ file.dev) % BUCKETS);
}

// Takes note i off its bucket's list and frees it.
void drop(int i) REQUIRES(notes_lock)
{
    int *link = &buckets[bucket_of(notes[i].file)];
    while (*link != i)
        link = &notes[*link].next_in_bucket;
    *link = notes[i].next_in_bucket;
    notes[i].next_in_record = free_notes;
    free_notes = i;
    notes_in_use--;
}

} // namespace

void note_unseen_deletes(bool on)
{
    noting.store(on, std::memory_order_relaxed);
}

bool notes_unseen_deletes()
{
    return noting.load(std::memory_order_relaxed);
}

bool room_for_notes(std::size_t count)
{
    return count <= static_cast<std::size_t>(note_limit - notes_in_use);
}

void note(Record *r, const Identity &file)
{
    AHEAD_CHECK(notes_in_use < note_limit);
    int i = free_notes;
    if (i != 0)
        free_notes = notes[i].next_in_record;
    else
        i = notes_used++;
    notes_in_use++;
    int b = bucket_of(file);
    notes[i] = {file, buckets[b], r->first_note};
    buckets[b] = i;
    r->first_note = i;
}

void unnote(Record *r, const Identity &file)
{
    notes_lock.acquire();
    for (int *link = &r->first_note; *link != 0; link = &notes[*link].next_in_record)
        if (same(notes[*link].file, file)) {
            int i = *link;
            *link = notes[i].next_in_record;
            drop(i);
            break;
        }
    notes_lock.release();
}

namespace {

// True where r, settled, has notes: its job noted them all before it
// ended, and only the walk takes them away.
bool has_notes(const Record *r) NO_THREAD_SAFETY_ANALYSIS
{
    return r->first_note != 0;
}

} // namespace

void forget_notes(Record *r)
{
    if (!has_notes(r))
        return;
    notes_lock.acquire();
    while (int i = r->first_note) {
        r->first_note = notes[i].next_in_record;
        drop(i);
    }
    notes_lock.release();
}

bool deleted_unseen(const Identity &file)
{
    notes_lock.acquire();
    int i = buckets[bucket_of(file)];
    while (i != 0 && !same(notes[i].file, file))
        i = notes[i].next_in_bucket;
    notes_lock.release();
    return i != 0;
}

} // namespace ahead
} // namespace host
