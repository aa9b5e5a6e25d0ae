// The engine of the removal ahead: the files behind ahead.h, each one
// part of its rules, and what each offers the others.  Only they, the
// searches' side (ahead.cpp) and the host tests that reach into the
// engine include it.  The calls go one way, from the
// top of this list to the bottom: the searches' side; the removal's
// waits (waits.cpp); the threads (workers.cpp); one job's work
// (work.cpp); a job's stages and end (jobs.cpp); the shares (shares.cpp);
// the pool (pool.cpp); the waiting list and the descriptors
// (waiting.cpp); the rests (rests.cpp); the lock (lock.cpp).
#ifndef RAZEDIR_ENGINE_H
#define RAZEDIR_ENGINE_H

#include <atomic>
#include <cstddef>

#include "ahead.h"

namespace host {
namespace ahead {

// A part of a big batch that a job offers to another thread (rule 7).
struct Share {
    int fd;
    const char *batch;
    std::size_t begin, end;
    std::size_t room; // longest file name the removal builds a path for
    Record *record;   // of the directory fd
    dev_t dev;        // fd's device, and its files'
};

// The removal's waits (waits.cpp).  Waits until r reaches the stage,
// doing its job here when no thread has started it; shares and the next
// job are taken meanwhile (rule 4).
Seen await(Record *r, Stage stage);
Seen await_end(Record *r);
// The removal will not walk r after all, unless its job removed it: the
// jobs below it end undone or stop.  Once r has ended, true where it was
// removed.
bool ends_removed(Record *r);
// The removal has passed r: once its job has ended, r and whatever is
// still recorded below it are freed.
void done_with(Record *r);

// A job's stages and its end (jobs.cpp), each move under the lock.
// The job's directory is open (fd), which is the directory identity
// names, or could not be opened (fd -1).
void opened(Record *r, int fd, int error, const Identity &identity);
// True where the directory fd, r's, still lies as deep below the nearest
// directory above it on the removal's path as when r was recorded (rule
// 8).
bool lies_in_tree(const Record *r, int fd);
// A subdirectory found by the job of r; null when none could be had
// and the job must give its reading up (rule 5).
Record *record_found(Record *r, const char *name, bool on_removal);
// The job of r has read its directory to the end, or could not open it
// (files_gone false); files_gone as for Record.
void reading_ends(Record *r, bool files_gone);
// The job's first read of r failed with error: as where it could not be
// opened, the removal's search reads the directory afresh.
void reading_fails(Record *r, int error);
// The job of r stops at the entries not yet looked at (len bytes; none
// where a read failed), and gives the rest of its reading up to the
// removal once the removal waits for it; where it will not walk r, the
// rest is left.
void give_up_reading(Record *r, const char *entries, std::size_t len);
// One piece of work on r has ended: its reading or a subdirectory's job.
void end_work(Record *r) REQUIRES(lock);
// Unless the last piece of work on r has ended, the removal holds it
// from ending, true: one more piece, so that its parent's descriptor
// stays open, until let_end, which marks it entered where the removal
// walks it.
bool hold(Record *r);
void let_end(Record *r, bool entered);
// The removal will not walk r (rule 5).
void abandon(Record *r) REQUIRES(lock);

// The shares of big batches (shares.cpp).  Offers a share; gives its
// place, or -1 when none is free and the job's thread does it itself.
int offer_share(const Share &share);
// Takes the share back when no thread has started it, true; else waits
// until it is done, false, with files_gone set as share_done had it.
bool reclaim_share(int slot, bool *files_gone);
// A share that waits, marked at work, into share; its place, or -1 when
// none waits.
int take_share(Share *share) REQUIRES(lock);
void finish_share(int slot, bool files_gone) REQUIRES(lock);
void share_done(int slot, bool files_gone);

// The pool (pool.cpp).  A record of the entry name of the directory
// parent_fd that a search has read, linked after the record after (null
// for the first of a list); null when the pool is full.  anchor is the
// identity of that directory, or null for the first job.
Record *new_record(int parent_fd, const char *name, std::size_t path_len, Record *after,
                   const Identity *anchor);
// The record made after r by the same search, or null.
Record *next_made(const Record *r);
// The next recorded subdirectory of r, taken off its list; null at its end.
Record *next_child(Record *r);
// A record of the name in the directory parent_fd, the child of parent
// or linked after the record after, with the anchor of new_record where
// it has no parent; null when the pool is full.
Record *make(Record *parent, int parent_fd, const char *name, std::size_t path_len, Record *after,
             const Identity *anchor) REQUIRES(lock);
// Host tests lower the records the pool may hold at once and the jobs
// that may hold a directory open at once, to see them run out; 0 gives
// back all there is.  Called while no job is at work.
void limit_for_tests(int records, int descriptors);
// What host tests see of the pool and the descriptors: records in use,
// the most in use since the limits were set, jobs holding a descriptor,
// the most that did as a job was started within the room.
struct Use {
    int records, most_records;
    int descriptors, most_descriptors;
};
Use use_for_tests();
// The record after x in a walk of the records below top, or null.
Record *next_below(const Record *top, Record *x) REQUIRES(lock);
// Frees r and whatever is still recorded below it, all of it ended.
void free_below(Record *r) REQUIRES(lock);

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
// The removal has passed r's directory: its notes go.
void forget_notes(Record *r);
// Host tests lower the notes that fit at once, to see them run out; 0
// gives back all there is.  Called while no job is at work.
void limit_notes(int count);

// The waiting list and the descriptors jobs hold (waiting.cpp).  The
// jobs of the records made from first to the end of its list, waiting
// for the workers from now on.
void post_jobs(Record *first);
void unlist(Record *r) REQUIRES(lock);
// Takes the waiting job r off the list and marks it at work.
void start_job(Record *r) REQUIRES(lock);
// The first waiting job, marked at work, where a descriptor is free;
// else null.
Record *take_waiting() REQUIRES(lock);
// True while jobs wait.
bool jobs_wait() REQUIRES(lock);
// A job's descriptor is closed or given to the removal: a worker may
// take a job.
void descriptor_freed() REQUIRES(lock);
// Jobs that may hold a directory open at once, beside the walk's own:
// the workers set it as they start.
void allow_descriptors(int count);
// The job the removal does while it waits (rule 4), marked at work; null
// where none waits, no descriptor is free or a rest waits.
Record *job_to_help() REQUIRES(lock);
// Host tests lower the jobs that may hold a directory open at once, and
// see how many hold one now and the most that did as a start within the
// room left them.
void limit_descriptors(int count) REQUIRES(lock);
void descriptors_in_use(int *now, int *most) REQUIRES(lock);

// The rests of readings given up to the removal (rests.cpp).
bool rest_waits() REQUIRES(lock);
// Keeps the rest of r's reading: its descriptor and len bytes of entries.
void keep_rest(const Record *r, int fd, const char *entries, std::size_t len) REQUIRES(lock);
// Takes the descriptor and the entries not yet looked at that a job
// gave up to the removal (into batch, WORKER_BATCH bytes); gives their
// length.
std::size_t take_rest(Record *r, char *batch, int *fd);
// Closes the rest of r's reading where it was given up and never taken.
void drop_rest(const Record *r) REQUIRES(lock);

// The conditions the threads wait on under the lock (lock.cpp).
// Signalled for a worker: a job or a share waits, or a descriptor is free.
extern Condition work_cond;
// Signalled for the removal, which waits for awaited to move on.
extern Condition change_cond;
extern Record *awaited GUARDED_BY(lock);
// r has moved on (null: a share waits): the removal wakes only where it
// waits for that.
void notify(const Record *r) REQUIRES(lock);
// Broadcast for a job that waits for a record: one is free, or the
// removal wants its reading, or will not walk it.
extern Condition freed_cond;

} // namespace ahead

// Threads the removal may use, its own included.
constexpr int MAX_THREADS = 64;

// One job's work (work.cpp).  Does the job of r in batch (WORKER_BATCH
// bytes); on_removal where it is the removal's own thread.
void work_on(ahead::Record *r, char *batch, bool on_removal);
// The same on the removal's own thread, in its own batch.
void do_job(ahead::Record *r);
// Deletes what a share holds that the removal would delete without a
// word; true when that was every entry but the subdirectories.
bool delete_share(const ahead::Share &share);
// The batch of worker i, below MAX_THREADS - 1.
char *worker_batch(int i);

// The threads (workers.cpp).  Threads the removal may use besides its
// own: none unless RAZEDIR_THREADS asks for more than one.
int worker_count();
// Starts the workers, once.
void start_workers();
// Called right before a job opens its directory, and before it looks at
// each batch it has read, when set: the host tests change the tree at
// those moments.
extern std::atomic<void (*)(int dirfd, const char *name)> before_job_open;
extern std::atomic<void (*)(int fd, const char *name)> before_job_batch;

} // namespace host

#endif
