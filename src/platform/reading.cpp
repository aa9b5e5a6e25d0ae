// Reading directories: each search's batch, the one larger window lent to
// a search that finds no directory, and the order of a full window.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "ahead.h"
#include "search.h"

namespace host {
namespace {

// Bytes of directory entries read per system call by one search: few calls
// for a big directory, and a read touches only the part it fills, so a
// small directory costs one page however deep the tree.
constexpr std::size_t BATCH_SIZE = 32768;
// A search picks up what is left of a job's batch when the job hands its
// reading over.
static_assert(BATCH_SIZE >= WORKER_BATCH, "a job's batch fits a search's");
// Bytes of directory entries read at once by a search that finds no
// directory: the search that deletes.  Where a directory fills it, its
// entries are handed out in the order of their inode numbers, which saves
// the file system several per cent of its work on a big directory; the
// gain levels off at this size.
constexpr std::size_t WINDOW_SIZE = 262144;
// The shortest and the longest directory entry getdents64 gives: its
// header and a name of 1 or 255 bytes with their end, padded to 8.
constexpr std::size_t MIN_ENTRY = 24;
constexpr std::size_t MAX_ENTRY = 280;

// Each search's read buffer, apart from the slots and page-aligned, so a
// deep tree's small directories cost a page each.
alignas(4096) char batches[MAX_SEARCHES][BATCH_SIZE];

// The one larger buffer, lent to a search that finds no directory while
// no other search holds it, and the order of its entries.  Nothing
// descends from such a search, so one window serves a whole tree; a
// search opened while it is held reads through its own batch.
alignas(4096) char window[WINDOW_SIZE];
struct Place {
    std::uint64_t ino;
    std::uint32_t offset;
};
Place window_order[WINDOW_SIZE / MIN_ENTRY];
const Search *window_owner = nullptr;

// Puts the len bytes of entries in the window in the order of their inode
// numbers; gives their number.
std::size_t sort_window(std::size_t len)
{
    std::size_t count = 0;
    for (std::size_t at = 0; at < len; count++) {
        auto offset = static_cast<std::uint32_t>(at);
        window_order[count] = {step_entry(window, &at)->d_ino, offset};
    }
    std::sort(window_order, window_order + count,
              [](const Place &a, const Place &b) { return a.ino < b.ino; });
    return count;
}

} // namespace

void claim_window(const Search *s)
{
    if (window_owner == nullptr && finds_no_directory(s->role) && !s->dots_only)
        window_owner = s;
}

void release_window(const Search *s)
{
    if (window_owner == s)
        window_owner = nullptr;
}

char *batch_of(const Search *s)
{
    return s == window_owner ? window : batches[handle_of(s) - 1];
}

const struct dirent64 *next_read(Search *s)
{
    if (s->batch_pos >= s->batch_len)
        return nullptr;
    if (s->sorted)
        return entry_at(window, window_order[s->batch_pos++].offset);
    return step_entry(batch_of(s), &s->batch_pos);
}

bool read_more(Search *s, APIRET *rc)
{
    bool windowed = s == window_owner;
    ssize_t n = read_batch(s->fd, batch_of(s), windowed ? WINDOW_SIZE : BATCH_SIZE);
    if (n <= 0) {
        *rc = n == 0 ? ERR_NO_FILES : code_of_access_error(errno);
        return false;
    }
    s->batch_pos = 0;
    s->batch_len = static_cast<std::size_t>(n);
    // In a directory that fits the window the file system finds each name
    // sooner in the order it gave them; only a bigger one gains by sorting.
    s->sorted = windowed && s->fs.inode_order && WINDOW_SIZE - s->batch_len < MAX_ENTRY;
    if (s->sorted)
        s->batch_len = sort_window(s->batch_len);
    return true;
}

} // namespace host
