// Removing ahead: while the walk goes over a confirmed directory's tree,
// worker threads remove it, a directory per job, and record for the walk
// what its messages need.  This header is where the searches and the
// workers meet; its rules hold everywhere.
//
// The words below have one meaning each, here, in the files behind this
// header (engine.h), in docs/design.md and in the host tests:
//
//   the walk        the main thread's passes over the confirmed tree, as
//                   the program makes them, through its searches (its
//                   subdirectories, then its files), with or without jobs
//   a pass          one of the walk's passes over one directory
//   removing ahead  this engine: the jobs, the workers and their records
//   a worker        a thread of the engine besides the walk's own
//   delete, remove  unlink a file; unlink a directory (rmdir)
//   a record        one subdirectory found inside the tree, in the pool
//   a job           the work on a record's directory: open it, read it
//                   once, record its subdirectories, delete its files
//   a piece of work a job's reading, or the job of one of its
//                   subdirectories; a record ends with its last piece
//   queued          a job on the queue, which no thread has started
//   take            a thread takes a queued job or an offered share off
//                   its list, to do it
//   hand over       a job stops reading and hands what is left of its
//                   reading (its descriptor and the entries not yet
//                   looked at: a handover) to the walk's search, which
//                   picks it up and reads on
//   abandon         the walk will not walk a record after all
//   stale           a record whose name no longer names its job's
//                   directory: its entry is handed out as one read afresh
//   a share         a part of a big batch of files that a job offers to
//                   another thread
//   unseen          deleted by a job without asking for the file's
//                   status; a note keeps its inode until the walk is done
//                   with the directory it was in (rule 6)
//   wait            a thread sleeps on a condition (lock.cpp), or the
//                   walk waits for a record (await)
//   settled         a record that has ended, as the walk finds it: from
//                   then on only the walk touches it and the records
//                   below it, without the lock
//
// 1. delete_ahead (platform.h) makes the confirmed directory the first
//    job.  Its record is the entry that the argument search handed out
//    last, and is freed when that search steps past it.
// 2. A job opens its directory relative to the descriptor of the
//    directory that holds it, reads it once and deletes what the walk
//    would delete without a word (rule 6).  Each subdirectory it finds gets
//    a record of its own, in the order read: a job of its own, or, for a
//    name with a backslash or a path the walk could not build, a name
//    only.  The directory is removed by the thread that ends its last
//    piece of work, once nothing else is left in it; where its job
//    recorded no subdirectory, by the job as its reading ends.
// 3. The walk's search over a directory that has a record hands out the
//    recorded subdirectories and nothing else, without reading; where the
//    job failed to open it, the search reads it afresh.  A search for its
//    files finds nothing without reading where the job deleted every
//    file.  Removing it reports success where the job removed it.  So the
//    walk meets, refuses and reports exactly what the jobs left, in the
//    place of its passes where it would have.
// 4. The walk never waits for a queued job: it does that job itself.  It
//    waits for a started one to have opened its directory before it
//    hands it out (a mount point is then known), for its reading before
//    it searches it, and for its end before it removes it; while it
//    waits it does the shares that workers offer (rule 7), or the next
//    job it will walk, unless a handover (rule 5) is kept.
// 5. Records live in a fixed pool.  Where it is full, a worker waits for
//    the walk to free one, unless the walk waits for its job: then, as a
//    job the walk does itself, it stops and hands its reading over to the
//    walk's search, which reads on and makes jobs itself.  At most two
//    handovers are kept at once: that of the one job the walk did while
//    it waited, and that of the job it is about to walk.  Where the walk
//    abandons a record (the tree changed under the search, or the search
//    ended early), the queued jobs below it end undone, and those at work
//    stop at the next subdirectory they would record.  The walk may free
//    a few settled records together, but frees them all before it waits.
//    So nothing waits in a circle, the walk's waits never need a thread
//    to be free, and memory does not grow with the tree.
// 6. A job deletes only what the walk would delete without a word: not
//    a directory, a name it can write in a path that fits.  The walk asks
//    whether a file has other names only where its deletion is refused
//    (a file is read-only where its owner may not write it and it has no
//    other name), and without jobs it would find there every name in a
//    directory it has not passed yet.  So where the file system gives
//    each entry its file's inode, a job notes the inode of each file
//    before it deletes it unseen, and the walk counts a noted name as
//    still there until it is done with the directory the name was in;
//    two names of one file in one directory are refused alike, so the
//    order inside a directory never matters.  Elsewhere, or where the
//    notes are full, a job asks for the file's status and deletes it only
//    where its owner may write it or it has no other name.  It leaves
//    everything else for the walk to meet, and so does whatever fails.
// 7. A job shares each big batch it reads while no job is queued: it
//    offers two of three parts of its files to whichever thread is free,
//    and reads on only once each part is done or withdrawn, so the batch
//    stays valid meanwhile.
// 8. The jobs reach no further than the walk would.  Without jobs, the
//    walk goes on below a directory moved out of the tree only where it
//    is inside it; anywhere else it would look the name up as it gets
//    there and not find it.  So before each batch it has read, a job
//    looks whether its directory still lies as deep below the nearest
//    directory above it on the walk's path (a record the walk has
//    entered, the confirmed directory, or the directory of the search
//    that recorded it) as it did when recorded, and a directory is
//    removed only once its parent is found so: where it is not, the job
//    stops and hands its reading over to the walk (rule 5), which reads
//    on with it only where it gets there.  As the walk hands out a
//    recorded directory it looks the name up: where that no longer names
//    the job's directory and the job did not remove it, the record is
//    stale and the name opened afresh, as without jobs.  So a move
//    reaches at most the batch a job had begun.
#ifndef RAZEDIR_AHEAD_H
#define RAZEDIR_AHEAD_H

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

#include "lock.h"
#include "search.h"

// Stops the run where removing ahead finds one of the rules above
// broken: going on could remove what the walk alone would not, or hang.
// Checked in every build.
#define AHEAD_CHECK(rule) ((rule) ? (void)0 : ::host::ahead::broken_rule(#rule, __FILE__, __LINE__))

namespace host {
namespace ahead {

[[noreturn]] void broken_rule(const char *rule, const char *file, int line);

// The engine's lock (lock.cpp): it guards every record's
// protocol fields, the pool, the queue, the descriptor budget, the shares
// and the handovers.
extern Lock lock;
// The lock of the notes of what the jobs deleted unseen (rule 6,
// notes.cpp).  Taken alone, or inside the lock above, never around it.
extern Lock notes_lock;

// How far a record has come.  Each stage implies those before it, and
// only the moves below happen, each under the lock:
//
//   stage     event                                 next         moved by
//   FREE      a search or a job records a subdir.   FOUND        that thread (make)
//             (a name only: READ at once, and ended)
//   FOUND     its batch is queued                   QUEUED       that thread (enqueue)
//   FOUND,    the walk abandons it                  READ         the walk (abandon),
//   QUEUED                                                       error ECANCELED
//   QUEUED    a thread takes the job                OPENING      a worker (take_job), or
//                                                                the walk (await,
//                                                                job_to_help)
//   OPENING   its directory is opened, or not,      READING      the job's thread, at its
//             and the job makes its next move                    next move (begin_reading)
//   READING   its directory is read to the end,     READ         the job's thread
//             or its first read failed                           (reading_ends,
//                                                                reading_fails)
//   READING   no record could be had for a          HANDED_OVER  the job's thread, once the
//             subdirectory, a later read failed,                 walk wants its reading or
//             or the directory left the tree                     abandons it
//                                                                (hand_over_reading)
//   READ,     the walk is done with it, and it      FREE         the walk (done_with)
//   HANDED_   and all below it have ended
//   OVER
//
// A record has ended once its reading and the jobs of all that it
// recorded have ended (end_work): only then is it removed, by the thread
// that ended the last of that work, and only a record that has ended is
// freed.  A record whose job recorded nothing and deleted every file is
// removed by its job just before its reading ends (Removal).
enum class Stage {
    FREE,        // the slot holds no record
    FOUND,       // recorded, its batch not yet queued: no thread may take it
    QUEUED,      // on the queue: no thread has started it
    OPENING,     // a thread has started it
    READING,     // its directory is open, or could not be opened (error set)
    READ,        // its reading is over, the subdirectories all recorded
    HANDED_OVER, // the rest of its reading is the walk's (rule 5)
};

// Who removes a record's directory.  Its job removes it as its reading
// ends where that reading recorded no subdirectory and deleted every
// file: nothing is left in it, and the job's one taking of the lock
// then both ends the reading and, unless the walk holds the record,
// ends the record.
enum class Removal {
    AT_END,  // the thread that ends it, once nothing is left in it
    REMOVED, // its job, which removed it
    FAILED,  // its job, which found it could not be removed
};

// Which file or directory a descriptor or a name is: its device and
// inode.
struct Identity {
    dev_t dev;
    ino_t ino;
};
inline Identity identity_of(const struct stat &st)
{
    return {st.st_dev, st.st_ino};
}
inline bool same(const Identity &a, const Identity &b)
{
    return a.dev == b.dev && a.ino == b.ino;
}

// One subdirectory found inside the tree removed ahead.  The pool owns
// it.
//
// The first group is written by make, under the lock, before any other
// thread can reach the record, and not again until it is freed: any
// thread that holds the record may read it without the lock.  Every
// other field is guarded by the lock; who writes it is noted.  The walk
// reads what it needs of them through Seen, a copy taken under the lock
// once it has waited for a stage (await): stage, error and files_gone
// change no more once READ is reached (error once READING, where the
// open failed), removed once the record has ended.  Once a record has
// ended, only the walk writes it or any record below it (the list of
// its subdirectories, and their freeing): where the walk finds it ended,
// it reads and takes them without the lock (settled).
struct Record {
    bool job;                  // a directory to remove; else a name only
    bool name_holds_backslash; // so the walk cannot write its path
    int parent_fd;             // the directory that holds it, open while it is recorded
    std::size_t path_len;      // of its path as the walk builds it, at most
    Record *parent;            // null for the first job or one a search made
    // For a record a search made, the directory that search reads, on
    // the walk's path (rule 8).
    bool anchored;
    Identity anchor;
    char name[CCHMAXPATHCOMP];

    // Who writes each: see the table above for the stage.
    Stage stage GUARDED_BY(lock);
    // The walk waits for its reading, or does its job: its job hands the
    // reading over rather than wait for a record (rule 5): the walk.
    bool reading_wanted GUARDED_BY(lock);
    bool abandoned GUARDED_BY(lock);     // the walk will not walk it: the walk (abandon)
    bool files_gone GUARDED_BY(lock);    // every entry but the subdirectories deleted: the job
    bool nothing_stays GUARDED_BY(lock); // nothing is known to stay: the job, its children's ends
    PublishedFlag ended;                 // no more work on it is to come: end_work
    bool removed GUARDED_BY(lock);       // its directory is gone: end_work
    Removal removal GUARDED_BY(lock);    // the job (reading_ends)
    bool fd_owned GUARDED_BY(lock);      // fd is the record's to close (descriptors.cpp)
    int error GUARDED_BY(lock);          // errno of a failed open or first read, else 0
    // Its directory, while its job needs it (-1, as made, where it could
    // not be opened), and which directory that is: written by its job's
    // thread as it opens it (opened), without the lock, and not again;
    // read by other threads only once the record is READING, which its
    // job's next move under the lock makes it.
    int fd;
    Identity identity;
    // Handed out by the walk, which goes into it: the walk, under the
    // lock; read by the jobs below it without (rule 8).
    PublishedFlag entered;
    // Its pieces of work not ended: its reading and its subdirectories'
    // jobs, and the walk's hold (hold).
    int pieces_left GUARDED_BY(lock);
    // Its subdirectories' records, in the order read: appended by its job
    // (make), taken off the front by the walk (next_child, free_below).
    Record *first_child GUARDED_BY(lock);
    Record *last_child GUARDED_BY(lock);
    // The next record made by the same job (its parent's) or the same
    // search, in the order made.
    Record *next_sibling GUARDED_BY(lock);
    Record *next_free GUARDED_BY(lock);   // the pool's free list, while FREE
    Record *prev_queued GUARDED_BY(lock); // the queue, while QUEUED
    Record *next_queued GUARDED_BY(lock);
    // The first note of what its job deleted unseen (rule 6): its job,
    // forgotten as it is freed.
    int first_note GUARDED_BY(notes_lock);
};

// What the walk may rely on of a record once it has waited for a stage.
struct Seen {
    Stage stage;
    int error;
    bool files_gone;
    bool removed;
    Identity identity;
};

// The searches' side (ahead.cpp).  A search of the role starts over the
// directory that the pattern's first keylen bytes name.
enum class Start {
    ALONE,        // no record meets it: it runs as it would without jobs
    REPLAYS,      // it hands out its directory's record (rule 3)
    READS_ON,     // it replays, then reads on with the handover of the job
    MAKES_JOBS,   // it reads, and records each subdirectory it reads
    NOTHING_LEFT, // the job deleted every file: there is nothing to find
};
// *dir_record is set to the record it replays, else null.
Start search_starts(Role role, const char *pattern, std::size_t keylen, Record **dir_record);
// True where the search hands out its directory's record, reading
// nothing to begin with.
inline bool replays(Start begins)
{
    return begins == Start::REPLAYS || begins == Start::READS_ON;
}
// A search that reads on picks up the handover of its directory's job:
// the job's descriptor, and the entries not yet looked at into its batch.
void read_on(Search *s, char *batch);
// The next recorded subdirectory of a search that replays, or null at
// the end of the list.
Record *next_recorded(Search *s);
// How a search hands out a subdirectory that has a job: once that job
// has opened it (rule 4), ADMITTED, or MOUNT_POINT, or TO_OPEN where the
// search must open it itself.  *stale is set where the name no longer
// names the job's directory (rule 8): the entry is handed out as one
// read afresh.
Verdict verdict_of(Search *s, Record *r, bool *stale);
// The record a search that makes jobs has made for the entry name, when
// it is the next of those it made; else null.
Record *made_for(Search *s, const char *name);
// The search has read a batch: records of the directories it hands out.
void batch_read(Search *s);
// The search hands out r (null for an entry without a record), steps
// past what it handed out, or ends: a stale record is freed.
void handing_out(Search *s, Record *r, bool stale);
// The search does not hand out r after all.
void not_handed_out(Record *r);
void stepped(Search *s);
void search_ends(Search *s);
// True when the entry name of the search's directory has a record whose
// job removed it, once that job has ended.
bool removed_ahead(Search *s, const char *name);
// True where a job deleted a name of the file unseen in a directory the
// walk is not yet done with (rule 6).
bool deleted_unseen(const Identity &file);

} // namespace ahead

// Bytes of directory entries one job reads per system call.
constexpr std::size_t WORKER_BATCH = 32768;

} // namespace host

#endif
