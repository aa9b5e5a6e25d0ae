// The engine of removing ahead: the files behind ahead.h, each one part
// of its rules, and what each offers the others.  Only they, the
// searches' side (ahead.cpp) and the host tests that reach into the
// engine include it.  The calls go one way, from the top of this list to
// the bottom: the searches' side; the walk's waits and its policy
// (walk.cpp); the threads (workers.cpp); one job's work (work.cpp); a
// record's stages and its end (stages.cpp); the shares (shares.cpp); the
// pool (pool.cpp); the descriptor budget (descriptors.cpp); the queue
// (queue.cpp); the handovers (handovers.cpp); the lock (lock.cpp).
#ifndef RAZEDIR_ENGINE_H
#define RAZEDIR_ENGINE_H

#include <atomic>
#include <cstddef>

#include "ahead.h"

namespace host {
namespace ahead {

// The walk's path limit, as the program builds a path: a directory's
// path or a file's fits where it is at most MAXPATH_SHOWN long.  A job
// deletes, and a record is a job, only where its path fits (rules 2, 6).
inline bool path_fits(std::size_t len)
{
    return len <= static_cast<std::size_t>(MAXPATH_SHOWN);
}
// The longest name whose path fits below a directory whose path is
// dir_len long.
inline std::size_t name_room(std::size_t dir_len)
{
    return path_fits(dir_len + 1) ? MAXPATH_SHOWN - dir_len - 1 : 0;
}

// A part of a big batch that a job offers to another thread (rule 7).
struct Share {
    int fd;
    const char *batch;
    std::size_t begin, end;
    std::size_t room; // longest file name the walk builds a path for
    Record *record;   // of the directory fd
    dev_t dev;        // fd's device, and its files'
};

// True once r has ended: from then on it and the records below it are
// the walk's alone, which reads them without the lock.
inline bool settled(const Record *r)
{
    return r->ended.is_set();
}

// The walk's waits (walk.cpp).  Waits until r reaches the stage, doing
// its job here when it is queued; shares and the next job are done
// meanwhile (rule 4).
Seen await(Record *r, Stage stage);
Seen await_end(Record *r);
// The walk abandons r, unless its job removed it: the jobs below it end
// undone or stop.  Once r has ended, true where it was removed.
bool ends_removed(Record *r);
// The walk is done with r: once its job has ended, r and whatever is
// still recorded below it are freed, now or with the next few.
void done_with(Record *r);
// The same for the confirmed directory's record, freed now with every
// record the walk left to free later: none is in use after.
void done_with_tree(Record *r);

// A record's stages and its end (stages.cpp), each move under the lock.
// The job has opened r's directory (fd), which is the directory identity
// names: kept without the lock, since no other thread looks before the
// job's next move makes r READING.  Where it could not, r's fd stays -1,
// as made.
void opened(Record *r, int fd, const Identity &identity);
// True where the directory fd, r's, still lies as deep below the nearest
// directory above it on the walk's path as when r was recorded (rule 8).
bool lies_in_tree(const Record *r, int fd);
// Subdirectories of a batch found by the job of r, the count of names
// given, recorded in the order given; gives how many, fewer where no
// record could be had for the next and the job must hand its reading
// over (rule 5).  *first is the first record of the batch, set by the
// first call; its jobs are queued together, in the order read, with the
// call where the batch ends or one falls short.  on_walk where the job is
// the walk's own, which never waits for a record.
int records_found(Record *r, const char *const *names, int count, bool on_walk, Record **first,
                  bool batch_ends);
// The job of r has read its directory to the end; files_gone as for
// Record, recorded_none where it recorded no subdirectory.
void reading_ends(Record *r, bool files_gone, bool recorded_none);
// The job could not open r's directory, or its first read failed, with
// error: the walk's search reads the directory afresh.
void reading_fails(Record *r, int error);
// The job of r stops at the entries not yet looked at (len bytes; none
// where a read failed), and hands its reading over once the walk wants
// it; where the walk abandons r, the rest is left.
void hand_over_reading(Record *r, const char *entries, std::size_t len);
// One piece of work on r has ended: its reading or a subdirectory's job.
void end_work(Record *r) REQUIRES(lock);
// Unless the last piece of work on r has ended, the walk holds it from
// ending, true: one more piece, so that its parent's descriptor stays
// open, until let_end, which marks it entered where the walk goes into it.
bool hold(Record *r);
void let_end(Record *r, bool entered);
// The walk abandons r (rule 5).
void abandon(Record *r) REQUIRES(lock);

// The shares of big batches (shares.cpp).  Offers a share; gives its
// place, or -1 when none is free and the job's thread does it itself.
int offer_share(const Share &share);
// Withdraws the share where no thread has taken it, true; else waits
// until it is done, false, with files_gone set as share_done had it.
bool reclaim_share(int slot, bool *files_gone);
// Takes an offered share into share; its place, or -1 when none is
// offered.
int take_share(Share *share) REQUIRES(lock);
void finish_share(int slot, bool files_gone) REQUIRES(lock);
void share_done(int slot, bool files_gone);

// The pool (pool.cpp).  A record of the entry name of the directory
// parent_fd that a search has read, made after the record after (null
// for the first of a list); null when the pool is full.  anchor is the
// identity of that directory, or null for the first job.
Record *new_record(int parent_fd, const char *name, std::size_t path_len, Record *after,
                   const Identity *anchor);
// The record made after r by the same search, or null.
Record *next_made(const Record *r);
// The next recorded subdirectory of r, taken off its list; null at its end.
Record *next_child(Record *r);
// A record of the name in the directory parent_fd, the child of parent
// or made after the record after, with the anchor of new_record where
// it has no parent; null when the pool is full.
Record *make(Record *parent, int parent_fd, const char *name, std::size_t path_len, Record *after,
             const Identity *anchor) REQUIRES(lock);
// The record after x in a walk of the records below root, or null.
Record *next_below(const Record *root, Record *x) REQUIRES(lock);
// Frees r and whatever is still recorded below it, all of it ended.
void free_below(Record *r) REQUIRES(lock);
// The walk is done with r: where r is settled, has nothing left below
// it and no reading is handed over, true, its notes forgotten, and r is
// freed with the next few, as the walk next takes the lock
// (free_those_done) or waits; else false, and r is the caller's to free.
// Only the walk frees later, and frees before it waits, so a job that
// waits for a record never waits for these.
bool free_later(Record *r);
void free_those_done() REQUIRES(lock);

// The notes of what the jobs deleted unseen (notes.cpp, rule 6).  Set
// for each confirmed directory: where its file system gives each entry
// its file's inode.
void note_unseen_deletes(bool on);
bool notes_unseen_deletes();
// True where count more notes fit.
bool room_for_notes(std::size_t count) REQUIRES(notes_lock);
// Notes that the job of r deletes the file unseen; room_for_notes
// first.
void note(Record *r, const Identity &file) REQUIRES(notes_lock);
// The job of r did not delete the file after all.
void unnote(Record *r, const Identity &file);
// The walk is done with r's directory, settled: its notes go.
void forget_notes(Record *r);
// Notes kept at once, at most: a job that finds no room for a share's
// files asks for each file's status instead.
constexpr int MAX_NOTES = 32768;
extern int note_limit GUARDED_BY(notes_lock);   // MAX_NOTES unless a test lowers it
extern int notes_in_use GUARDED_BY(notes_lock); // noted and not yet forgotten

// The descriptor budget (descriptors.cpp), with who holds each
// descriptor.  Jobs that may hold a directory open at once, beside the
// walk's own, as the limit on descriptors leaves room for count workers;
// false where it leaves none.
bool room_for_workers(int count);
// Takes the queued job r off the queue, marked at work: its thread holds
// a descriptor from now on.
void start_job(Record *r) REQUIRES(lock);
// The first queued job, started, where a descriptor is free; else null.
Record *take_job() REQUIRES(lock);
// A job's descriptor is closed or handed over: a worker may take a job.
void descriptor_freed() REQUIRES(lock);

// The queue (queue.cpp).  The jobs of the records made from first to
// the end of its list, queued for the workers from now on.
void queue_jobs(Record *first);
void enqueue(Record *first) REQUIRES(lock);
void unqueue(Record *r) REQUIRES(lock);
// The first queued job, or null.
Record *first_queued() REQUIRES(lock);
bool jobs_queued() REQUIRES(lock);

// The handovers of readings to the walk (handovers.cpp).
// True while a handover is kept.  Exact under the lock; the walk, which
// alone takes handovers away, may also ask without it.
bool handover_kept();
// Keeps the handover of r: its descriptor and len bytes of entries.
void keep_handover(const Record *r, int fd, const char *entries, std::size_t len) REQUIRES(lock);
// Picks up the descriptor and the entries not yet looked at that the job
// of r handed over (into batch, WORKER_BATCH bytes); gives their length.
std::size_t pick_up_handover(Record *r, char *batch, int *fd);
// Closes the handover of r where it was kept and never picked up.
void drop_handover(const Record *r) REQUIRES(lock);

// The conditions the threads wait on under the lock (lock.cpp, which
// says who waits for what and who wakes whom).
extern Condition work_cond;
extern Condition change_cond;
extern Record *awaited GUARDED_BY(lock);
// r has moved on (null: a share is offered): the walk wakes only where
// it waits for that.
void notify(const Record *r) REQUIRES(lock);
extern Condition freed_cond;

// What the host tests read and lower to see the pool and the budget run
// out (tests/platform/engine_for_tests.cpp).  The program only keeps the
// counts: a compare and a store as a record is made or a job started.
constexpr int MAX_RECORDS = 4096;
extern int record_limit GUARDED_BY(lock);     // MAX_RECORDS unless a test lowers it
extern int records_in_use GUARDED_BY(lock);   // made and not yet freed
extern int most_records GUARDED_BY(lock);     // in use at once, since a test set the limits
extern int descriptor_limit GUARDED_BY(lock); // a test's lower budget; 0: none
extern int descriptors_held GUARDED_BY(lock); // by jobs, now
extern int most_descriptors GUARDED_BY(lock); // held by a start within the budget, since then

} // namespace ahead

// Threads removing ahead may use, the walk's own included.
constexpr int MAX_THREADS = 64;

// One job's work (work.cpp).  Does the job of r in batch (WORKER_BATCH
// bytes); on_walk where it is the walk's own thread.
void work_on(ahead::Record *r, char *batch, bool on_walk);
// The same on the walk's own thread, in its own batch.
void do_job(ahead::Record *r);
// Deletes what a share holds that the walk would delete without a word;
// true when that was every entry but the subdirectories.
bool delete_share(const ahead::Share &share);
// The batch of worker i, below MAX_THREADS - 1.
char *worker_batch(int i);

// The threads (workers.cpp).  Threads removing ahead may use besides the
// walk's own: none unless RAZEDIR_THREADS asks for more than one.
int worker_count();
// Starts the workers, once.
void start_workers();
// Called right before a job opens its directory, and before it looks at
// each batch it has read, when set: the host tests change the tree at
// those moments.  Null in the program: one load each.
extern std::atomic<void (*)(int dirfd, const char *name)> before_job_open;
extern std::atomic<void (*)(int fd, const char *name)> before_job_batch;

} // namespace host

#endif
