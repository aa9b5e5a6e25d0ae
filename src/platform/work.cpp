// One job's work (rules 2, 6 and 7 in ahead.h): its directory opened
// below its parent's and read once, each subdirectory recorded, the files
// the walk would delete without a word deleted, a big batch shared.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine.h"

namespace host {
namespace {

// A batch of more bytes than this is shared, in parts, with workers that
// have no job: unlinking in one directory waits for the directory's lock,
// so that beyond a few threads nothing more is gained.
constexpr std::size_t SHARED_BATCH = 4096;
constexpr int SHARE_PARTS = 3;

// One batch for each worker and one for the walk's own thread.
alignas(4096) char worker_batches[MAX_THREADS][WORKER_BATCH];
char *const walk_batch = worker_batches[MAX_THREADS - 1];

// A name the walk can write in a path that fits.
bool fits(const struct dirent64 *d, std::size_t room)
{
    return std::strlen(d->d_name) <= room && !holds_backslash(d->d_name);
}

// A file the job deletes unseen where it notes it first: its type shows
// it is no directory, and it is no symbolic link, which is never
// read-only and so needs no note.
bool noted_type(const struct dirent64 *d)
{
    return d->d_type != DT_UNKNOWN && d->d_type != DT_DIR && d->d_type != DT_LNK;
}

bool to_note(const struct dirent64 *d, std::size_t room)
{
    return noted_type(d) && fits(d, room);
}

// What the walk would delete without a word (rule 6): not a
// directory, a name it can write in a path that fits, and a file that
// needs no note, or is noted, or that no order of the walk can make
// read-only where its deletion is refused: one its owner may write, or
// one of no other name.  Sets dir for a directory.
bool deletes_quietly(int fd, const struct dirent64 *d, std::size_t room, bool noted, bool *dir)
{
    *dir = d->d_type == DT_DIR;
    if (*dir || !fits(d, room))
        return false;
    if (d->d_type == DT_LNK || (noted && noted_type(d)))
        return true;
    struct stat st;
    if (fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    *dir = S_ISDIR(st.st_mode);
    return !*dir && ((st.st_mode & S_IWUSR) != 0 || sole_name(st));
}

bool is_directory(int fd, const struct dirent64 *d)
{
    if (d->d_type != DT_UNKNOWN)
        return d->d_type == DT_DIR;
    struct stat st;
    return fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// The first entry of the batch that starts at or after byte at.
std::size_t entry_from(const char *batch, std::size_t at)
{
    std::size_t entry = 0;
    while (entry < at)
        step_entry(batch, &entry);
    return entry;
}

// Subdirectories a job records at once, under one taking of the lock.
constexpr int RECORDED_AT_ONCE = 64;

// Records the subdirectories of a batch of the job of r, whose directory
// is fd, in the order read, and sets *recorded where it recorded one;
// gives where it stopped for want of a record, else len.
std::size_t record_subdirectories(ahead::Record *r, int fd, const char *batch, std::size_t len,
                                  bool on_walk, bool *recorded)
{
    const char *names[RECORDED_AT_ONCE];
    std::size_t starts[RECORDED_AT_ONCE];
    ahead::Record *first = nullptr;
    for (std::size_t at = 0; at < len;) {
        int count = 0;
        std::size_t next = at;
        while (next < len && count < RECORDED_AT_ONCE) {
            std::size_t start = next;
            auto *d = step_entry(batch, &next);
            if (!is_dot_name(d->d_name) && is_directory(fd, d)) {
                names[count] = d->d_name;
                starts[count++] = start;
            }
        }
        bool ends = next == len;
        if (count > 0 || (ends && first != nullptr)) {
            int made = ahead::records_found(r, names, count, on_walk, &first, ends);
            *recorded = *recorded || made > 0;
            if (made < count)
                return starts[made];
        }
        at = next;
    }
    return len;
}

// Deletes the files of a batch of r's directory fd on the device dev,
// shared in parts where it is big; true when every entry but the
// subdirectories went.
bool delete_files(ahead::Record *r, int fd, dev_t dev, const char *batch, std::size_t len,
                  std::size_t room)
{
    int parts = len <= SHARED_BATCH ? 1 : SHARE_PARTS;
    std::size_t cut[SHARE_PARTS + 1];
    int slot[SHARE_PARTS];
    cut[0] = 0;
    for (int i = 1; i <= parts; i++)
        cut[i] = i == parts ? len
                            : entry_from(batch, len * static_cast<std::size_t>(i) /
                                                    static_cast<std::size_t>(parts));
    for (int i = 1; i < parts; i++)
        slot[i] = ahead::offer_share({fd, batch, cut[i], cut[i + 1], room, r, dev});
    bool files_gone = delete_share({fd, batch, cut[0], cut[1], room, r, dev});
    for (int i = 1; i < parts; i++) {
        bool theirs = true;
        if (slot[i] < 0 || ahead::reclaim_share(slot[i], &theirs))
            theirs = delete_share({fd, batch, cut[i], cut[i + 1], room, r, dev});
        files_gone = theirs && files_gone;
    }
    return files_gone;
}

} // namespace

std::atomic<void (*)(int dirfd, const char *name)> before_job_open{nullptr};
std::atomic<void (*)(int fd, const char *name)> before_job_batch{nullptr};

namespace {

// The directory r's job has open, and which directory that is; -1 with
// errno set where it cannot be opened.
int open_job_directory(const ahead::Record *r, ahead::Identity *identity)
{
    if (void (*change)(int, const char *) = before_job_open.load(std::memory_order_relaxed))
        change(r->parent_fd, r->name);
    int fd = open_below(r->parent_fd, r->name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) != 0) {
        int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    if (fd >= 0)
        *identity = ahead::identity_of(st);
    return fd;
}

// True where the job of r, whose directory is fd, may go on with the
// batch it has read: the directory still lies in the tree (rule 8).
bool may_go_on(const ahead::Record *r, int fd)
{
    if (void (*change)(int, const char *) = before_job_batch.load(std::memory_order_relaxed))
        change(fd, r->name);
    return ahead::lies_in_tree(r, fd);
}

} // namespace

// The job of r, in the batch given: its directory read once, each
// subdirectory recorded, the files deleted; whatever fails is left for
// the walk to meet.
void work_on(ahead::Record *r, char *batch, bool on_walk)
{
    ahead::Identity identity = {};
    int fd = open_job_directory(r, &identity);
    if (fd < 0) {
        ahead::reading_fails(r, errno);
        return;
    }
    ahead::opened(r, fd, identity);
    std::size_t room = ahead::name_room(r->path_len);
    bool files_gone = true;
    bool recorded = false;
    ssize_t n = read_batch(fd, batch, WORKER_BATCH);
    if (n < 0) {
        ahead::reading_fails(r, errno);
        return;
    }
    for (; n > 0; n = read_batch(fd, batch, WORKER_BATCH)) {
        std::size_t len = static_cast<std::size_t>(n);
        // Moved out of the tree: the walk reads on here only where it gets
        // here.
        if (!may_go_on(r, fd)) {
            ahead::hand_over_reading(r, batch, len);
            return;
        }
        std::size_t stop = record_subdirectories(r, fd, batch, len, on_walk, &recorded);
        if (stop < len) {
            ahead::hand_over_reading(r, batch + stop, len - stop);
            return;
        }
        files_gone = delete_files(r, fd, identity.dev, batch, len, room) && files_gone;
    }
    // A later read that fails is the walk's to meet: its search reads on
    // with this descriptor where the job stopped.
    if (n < 0)
        ahead::hand_over_reading(r, batch, 0);
    else
        ahead::reading_ends(r, files_gone, !recorded);
}

void do_job(ahead::Record *r)
{
    work_on(r, walk_batch, true);
}

namespace {

// Notes the files of the share that its job deletes unseen, before it
// deletes any, so that the walk never finds one gone without its
// note; false where the file system does not give the inodes or the
// notes have no room for them all: then none is noted.
bool note_unseen(const ahead::Share &share)
{
    if (!ahead::notes_unseen_deletes())
        return false;
    std::size_t count = 0;
    for (std::size_t at = share.begin; at < share.end;)
        if (to_note(step_entry(share.batch, &at), share.room))
            count++;
    if (count == 0)
        return true;
    ahead::notes_lock.acquire();
    bool room = ahead::room_for_notes(count);
    for (std::size_t at = share.begin; room && at < share.end;) {
        auto *d = step_entry(share.batch, &at);
        if (to_note(d, share.room))
            ahead::note(share.record, {share.dev, d->d_ino});
    }
    ahead::notes_lock.release();
    return room;
}

} // namespace

bool delete_share(const ahead::Share &share)
{
    bool noted = note_unseen(share);
    bool files_gone = true;
    for (std::size_t at = share.begin; at < share.end;) {
        auto *d = step_entry(share.batch, &at);
        bool dir;
        bool deleted = deletes_quietly(share.fd, d, share.room, noted, &dir) &&
                       unlinkat(share.fd, d->d_name, 0) == 0;
        if (!deleted && noted && to_note(d, share.room))
            ahead::unnote(share.record, {share.dev, d->d_ino});
        if (!deleted && !dir && !is_dot_name(d->d_name))
            files_gone = false;
    }
    return files_gone;
}

char *worker_batch(int i)
{
    return worker_batches[i];
}

} // namespace host
