// Removing ahead: while the removal walks a confirmed directory's tree,
// worker threads remove it, a directory per job, and record for the
// removal what its messages need.  This header is where the searches and
// the workers meet; its rules hold everywhere:
//
// 1. delete_ahead (platform.h) makes the confirmed directory the first
//    job.  Its record is the entry that the argument search handed out
//    last, and is freed when that search steps past it.
// 2. A job opens its directory relative to the descriptor of the
//    directory that holds it, reads it once and deletes what the removal
//    would delete without a word (rule 6).  Each subdirectory it finds gets
//    a record of its own, in the order read: a job of its own, or, for a
//    name with a backslash or a path the removal could not build, a name
//    only.  The directory is removed by the thread that ends its last
//    piece of work, once nothing else is left in it.
// 3. The removal's search over a directory that has a record hands out
//    the recorded subdirectories and nothing else, without reading; where
//    the job failed to open it, the search reads it afresh.  A search for
//    its files finds nothing without reading where the job deleted every
//    file.  Its removal reports success where the job removed it.  So the
//    removal meets, refuses and reports exactly what the jobs left, in the
//    place of its passes where it would have.
// 4. The removal never waits for a job that no thread has started: it
//    does that job itself.  It waits for a started one to have opened its
//    directory before it hands it out (a mount point is then known), for
//    its reading before it searches it, and for its end before it removes
//    it; while it waits it takes the shares that workers offer (rule 7),
//    or does the next job it will walk, unless a rest (rule 5) waits.
// 5. Records live in a fixed pool.  Where it is full, a worker waits for
//    the removal to free one, unless the removal waits for its job: then,
//    as a job the removal does itself, it stops and gives up the rest of its
//    reading, the descriptor and the entries not yet looked at, to the
//    removal's search, which reads on and makes jobs itself.  At most two
//    rests wait at once: that of the one job the removal did while it
//    waited, and that of the job it is about to walk.  Where the removal
//    passes a record it will not walk (the tree changed under the search,
//    or the search ended early), the jobs below it that no thread has
//    started end undone, and those at work stop at the next subdirectory
//    they would record.  So nothing waits in a circle, the removal's waits
//    never need a thread to be free, and memory does not grow with the
//    tree.
// 6. A job deletes only what the removal would delete without a word:
//    not a directory, a name it can write in a path that fits.  The
//    removal asks whether a file has other names only where its deletion
//    is refused (a file is read-only where its owner may not write it and
//    it has no other name), and alone it would find there every name in
//    a directory it has not passed yet.  So where the file system gives
//    each entry its file's inode, a job notes the inode of each file
//    before it deletes it unseen, and the removal counts a noted name as
//    still there until it has passed the directory the name was in; two
//    names of one file in one directory are refused alike, so the order
//    inside a directory never matters.  Elsewhere, or where the notes
//    are full, a job asks for the file's status and deletes it only where
//    its owner may write it or it has no other name.  It leaves
//    everything else for the removal to meet, and so does whatever
//    fails.
// 7. A job shares each big batch it reads while no job waits: it offers
//    two of three parts of its files to whichever thread is free, and
//    reads on only once each part is done or taken back, so the batch
//    stays valid meanwhile.
// 8. The jobs reach no further than the removal would.  Alone, the
//    removal goes on below a directory moved out of the tree only where
//    it is inside it; anywhere else it would look the name up as it
//    walks there and not find it.  So before each batch it has read, a
//    job looks whether its directory still lies as deep below the
//    nearest directory above it on the removal's path (a record the
//    removal has entered, the confirmed directory, or the directory of
//    the search that recorded it) as it did when recorded, and a
//    directory is removed only once its parent is found so: where it is
//    not, the job stops and gives its reading up to the removal (rule
//    5), which reads on with it only where it walks there.  As the
//    removal hands out a recorded directory it looks the name up: where
//    that no longer names the job's directory and the job did not remove
//    it, the record is passed and the name opened afresh, as alone.  So
//    a move reaches at most the batch a job had begun.
#ifndef RAZEDIR_AHEAD_H
#define RAZEDIR_AHEAD_H

#include <sys/types.h>

#include <cstddef>

#include "lock.h"
#include "search.h"

// Stops the run where the removal ahead finds one of the rules above
// broken: going on could remove what the removal alone would not, or
// hang.  Checked in every build.
#define AHEAD_CHECK(rule) ((rule) ? (void)0 : ::host::ahead::broken_rule(#rule, __FILE__, __LINE__))

namespace host {
namespace ahead {

[[noreturn]] void broken_rule(const char *rule, const char *file, int line);

// The one lock of the removal ahead (lock.cpp): it guards every
// record's protocol fields, the pool, the list of waiting jobs, the
// descriptor count, the shares and the rests.
extern Lock lock;
// The lock of the notes of what the jobs deleted unseen (rule 6,
// notes.cpp).  Taken alone, or inside the lock above, never around it.
extern Lock notes_lock;

// How far a record has come.  Each stage implies those before it, and
// only the moves below happen, each under the lock:
//
//   stage     event                                 next      moved by
//   FREE      a search or a job records a subdir.   FOUND     that thread (make)
//             (a name only: READ at once, and ended)
//   FOUND     its batch is posted                   WAITING   that thread (enlist)
//   FOUND,    the removal will not walk it          READ      the removal (abandon),
//   WAITING                                                   error ECANCELED
//   WAITING   a thread takes the job                OPENING   a worker (take_waiting), or the
//                                                             removal (await, job_to_help)
//   OPENING   its directory is opened, or not       READING   the job's thread (opened)
//   READING   its directory is read to the end,     READ      the job's thread (reading_ends,
//             or its first read failed                        reading_fails)
//   READING   no record could be had for a          GIVEN_UP  the job's thread, once the
//             subdirectory, a later read failed,              removal wants it or will not
//             or the directory left the tree                  walk it (give_up_reading)
//   READ,     the removal is done with it, and it   FREE      the removal (done_with)
//   GIVEN_UP  and all below it have ended
//
// A record has ended once its reading and the jobs of all that it
// recorded have ended (end_work): only then is it removed, by the thread
// that ended the last of that work, and only a record that has ended is
// freed.
enum class Stage {
    FREE,     // the slot holds no record
    FOUND,    // recorded, its batch not yet posted: no thread may take it
    WAITING,  // on the waiting list: no thread has started it
    OPENING,  // a thread has started it
    READING,  // its directory is open, or could not be opened (error set)
    READ,     // its reading is over, the subdirectories all recorded
    GIVEN_UP, // the rest of its reading is the removal's (rule 5)
};

// Which directory a descriptor or a name is: its device and inode.
struct Identity {
    dev_t dev;
    ino_t ino;
};

// One subdirectory found inside the tree deleted ahead.  The pool owns
// it.
//
// The first group is written by make, under the lock, before any other
// thread can reach the record, and not again until it is freed: any
// thread that holds the record may read it without the lock.  Every
// other field is guarded by the lock; who writes it is noted.  The
// removal reads what it needs of them through Seen, a copy taken under
// the lock once it has waited for a stage (await): stage, error and
// files_gone change no more once READ is reached (error once READING, where
// the open failed), removed once the record has ended.
struct Record {
    bool job;             // a directory to remove; else a name only
    bool unreachable;     // its name holds a backslash
    int parent_fd;        // the directory that holds it, open while it is recorded
    std::size_t path_len; // of its path as the removal builds it, at most
    Record *parent;       // null for the first job or one a search made
    // For a record a search made, the directory that search reads, on
    // the removal's path (rule 8).
    bool anchored;
    Identity anchor;
    char name[CCHMAXPATHCOMP];

    // Who writes each: see the table above for the stage.
    Stage stage GUARDED_BY(lock);
    bool wanted GUARDED_BY(lock);        // the removal waits for its reading (rule 5): the removal
    bool abandoned GUARDED_BY(lock);     // the removal will not walk it: the removal (abandon)
    bool files_gone GUARDED_BY(lock);    // every entry but the subdirectories deleted: the job
    bool nothing_stays GUARDED_BY(lock); // nothing is known to stay: the job, its children's ends
    bool ended GUARDED_BY(lock);         // no more work on it is to come: end_work
    bool removed GUARDED_BY(lock);       // its directory is gone: end_work
    bool fd_owned GUARDED_BY(lock);      // fd is the record's to close (below): the job, end_work
    int error GUARDED_BY(lock);          // errno of a failed open or first read, else 0
    int fd GUARDED_BY(lock);             // its directory, while its job needs it: the job (opened)
    Identity identity GUARDED_BY(lock);  // of the directory its job opened: the job (opened)
    bool entered GUARDED_BY(lock);       // handed out by the removal, which walks it: the removal
    int pending GUARDED_BY(lock);        // its reading and its subdirectories' jobs not ended
    // Its subdirectories' records, in the order read: appended by its job
    // (make), taken off the front by the removal (next_child, free_below).
    Record *first_child GUARDED_BY(lock);
    Record *last_child GUARDED_BY(lock);
    // The next of its parent's children; for a record a search made, the
    // next that search made; on the free list, the next free record.
    Record *next_sibling GUARDED_BY(lock);
    Record *prev_waiting GUARDED_BY(lock); // the waiting list, while WAITING
    Record *next_waiting GUARDED_BY(lock);
    // The first note of what its job deleted unseen (rule 6): its job,
    // forgotten as it is freed.
    int first_note GUARDED_BY(notes_lock);
};

// Who holds each directory descriptor of the removal ahead, and closes it:
// - a job opens its directory (opened): the record owns it (fd_owned),
//   and the thread that ends its last piece of work closes it (end_work);
//   while the record owns it, it counts against job_descriptors().
// - a job that gives its reading up to the removal (give_up_reading) moves it to a
//   rest, with the entries not yet looked at: the record no longer owns
//   it, and it no longer counts.
// - the removal's search that replays the record takes it from the rest
//   (take_rest) and closes it as it closes (keep_or_close); where
//   the removal is done with the record without taking it, done_with
//   closes it (drop_rest).
// - a job below a record the removal will not walk keeps its descriptor
//   to the end, and end_work closes it.
// parent_fd is the parent record's fd, or a search's: it stays open while
// a record below it exists, since a parent ends only after its children.

// What the removal may rely on of a record once it has waited for a stage.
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
    PLAIN,
    REPLAYS,      // it hands out its directory's record (rule 3)
    TAKES_OVER,   // it replays, then reads on where the job gave its reading up
    MAKES_JOBS,   // it reads, and records each subdirectory it reads
    NOTHING_LEFT, // the job deleted every file: there is nothing to find
};
Start search_starts(Role role, const char *pattern, std::size_t keylen, Record **own);
// True where the search hands out its directory's record, reading
// nothing to begin with.
inline bool replays(Start begins)
{
    return begins == Start::REPLAYS || begins == Start::TAKES_OVER;
}
// A search that takes over a reading starts with the job's descriptor
// and the entries not yet looked at in its batch.
void take_over(Search *s, char *batch);
// The next recorded subdirectory of a search that replays, or null at
// the end of the list.
Record *next_recorded(Search *s);
// How a search hands out a subdirectory that has a job: once that job
// has opened it (rule 4), TAKEN, or MOUNT_POINT, or TO_OPEN where the
// search must open it itself.  *passed is set where the name no longer
// names the job's directory (rule 8): the entry is handed out as one
// read afresh.
Verdict verdict_of(Search *s, Record *r, bool *passed);
// The record a search that makes jobs has made for the entry name, when
// it is the next of those it made; else null.
Record *made_for(Search *s, const char *name);
// The search has read a batch: records of the directories it hands out.
void batch_read(Search *s);
// The search hands out r (null for an entry without a record), steps
// past what it handed out, or ends: a record passed is freed.
void handing_out(Search *s, Record *r, bool passed);
// The search does not hand out r after all.
void passed_over(Record *r);
void stepped(Search *s);
void search_ends(Search *s);
// True when the entry name of the search's directory has a record whose
// job removed it, once that job has ended.
bool removed_ahead(Search *s, const char *name);
// True where a job deleted a name of the file unseen in a directory the
// removal has not passed yet (rule 6).
bool deleted_unseen(const Identity &file);

} // namespace ahead

// Bytes of directory entries one job reads per system call.
constexpr std::size_t WORKER_BATCH = 32768;

} // namespace host

#endif
