// Deleting ahead: while the removal walks a confirmed directory's tree,
// worker threads delete the files of its directories, each directory a
// job, so that the removal finds them gone.  This header is where the
// searches and the workers meet; its rules hold everywhere:
//
// 1. delete_ahead (platform.h) makes the confirmed directory the first
//    job.  Its name lies in the argument search that found it, and the job
//    ends when that search steps past it.
// 2. Only a search for subdirectories inside the directory deleted ahead
//    makes jobs: one for each directory of a batch it has just read that
//    it will hand out, decided as it decides.  So a name with a backslash
//    never becomes a job; the root of a mount may, and a worker's opening
//    refuses it as the search's own does.
// 3. A job's name lies in the batch of the search that made it, and the
//    worker opens it relative to that search's descriptor: the search ends
//    its jobs before it reads its next batch and before it closes, so both
//    stay valid while a worker is at work.
// 4. A search for the files of a directory deleted ahead first waits for
//    that directory's job, or takes it over when no worker has started it,
//    and so reads only what the job left.  A big directory's job it does
//    at once, as a worker would, to share its batches (rule 6).  Where the
//    job deleted every entry but the subdirectories, that search finds
//    nothing without reading.
// 5. A worker deletes only what the removal would delete without a word
//    and leaves everything else for the removal to meet, refuse and
//    report; whatever fails is left too.
// 6. A worker shares each batch it reads: it offers its second half to
//    whichever thread is free, another worker or the removal waiting for
//    that job, and reads on only once the half is done or taken back, so
//    the batch it lies in stays valid while another thread works on it.
#ifndef RAZEDIR_AHEAD_H
#define RAZEDIR_AHEAD_H

#include <cstddef>

#include "search.h"

namespace host {
namespace ahead {

// The searches' side.  A search of the role with the pattern whose first
// keylen bytes are its directory prefix starts: a search for files waits
// for its directory's job (rule 4).
enum class Start {
    PLAIN,
    MAKES_JOBS,   // the search makes jobs (rule 2)
    NOTHING_LEFT, // the job deleted every file: there is nothing to find
};
Start search_starts(Role role, const char *pattern, std::size_t keylen);
// The search has read a batch: jobs of its directories (rule 2).
void batch_read(Search *s);
// The search reads on (rule 3).
void batch_ends(const Search *s);
// The search steps past the entry it returned last (rule 1).
void stepped(const Search *s);
// The search closes: every job it made is ended (rules 1 and 3).
void search_ends(const Search *s);

// The workers' side.
struct Job {
    int dirfd;        // the descriptor of the search that made the job
    const char *name; // the directory's name, in that search's batch
    std::size_t room; // longest file name the removal builds a path for
    int slot;         // the job's place in the table
};
// The entries of a batch from byte begin to byte end, in the directory
// fd, to be deleted as a job's own are (rule 6).
struct Share {
    int fd;
    const char *batch;
    std::size_t begin, end;
    std::size_t room;
};
// What a worker does next: a job, or a share of another worker's batch.
struct Work {
    bool is_share;
    Job job;
    Share share;
    int slot; // the share's place
};
// Waits for the next share or job and marks it at work; shares first,
// since a worker waits for each.
Work next_work();
// The job or the share is done; cleared when it deleted every entry but
// the subdirectories.
void work_done(const Work &work, bool cleared);
// Offers a share of the job's batch; gives its place, or -1 when none is
// free and the worker does it itself.
int offer_share(const Share &share);
// Takes the share back when no thread has started it, true; else waits
// until it is done, false, with cleared set as work_done had it.
bool reclaim_share(int slot, bool *cleared);

} // namespace ahead

// The workers (workers.cpp).  Threads the removal may use besides its own:
// none unless RAZEDIR_THREADS asks for more than one.
int worker_count();
// Starts the workers; called once, with the first job.
void start_workers();
// Deletes what a share holds that the removal would delete without a
// word; true when that was every entry but the subdirectories.
bool delete_share(const ahead::Share &share);
// Does a job on the removal's own thread, as a worker would; true when it
// deleted every entry but the subdirectories.
bool do_job_here(const ahead::Job &job);
// Called by a worker right before it opens the directory of a job, when
// set: the host tests change the tree at that moment.
extern void (*before_job_open)(int dirfd, const char *name);

} // namespace host

#endif
