// Directory searches on a POSIX system with Linux's directory calls.
//
// Paths use "\" or "/" as separator; "C:" (either case) is the one drive,
// "C:\" and a leading separator name the host root.  A search's role is
// decided once, where it starts; the table (table.cpp) holds it and its
// directory, reading.cpp reads its directory, deciding.cpp decides on each
// entry and ahead.h says how it meets the workers.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ahead.h"
#include "search.h"

using namespace host;

namespace {

// The role of a search from its pattern, its filter and whether it is the
// only search open.
Role role_of(bool wild, bool opened_alone, ULONG filter)
{
    if (!wild)
        return Role::LOOKUP;
    if ((filter & MUST_HAVE_READONLY) != 0)
        return Role::READ_ONLY;
    if ((filter & MUST_HAVE_DIRECTORY) != 0)
        return opened_alone ? Role::MATCHES : Role::SUBDIRS;
    if ((filter & FILE_DIRECTORY) != 0)
        return Role::ENTRIES;
    return Role::FILES;
}

void fill(FILEFINDBUF3 *buf, ULONG attrs, const char *name)
{
    std::size_t len = std::strlen(name);
    buf->attrFile = attrs;
    buf->cchName = static_cast<unsigned char>(len);
    std::memcpy(buf->achName, name, len + 1);
}

// Hands out the entry name with the verdict on it, r its record or null;
// true with buf filled.
bool hand_out_entry(Search *s, Verdict verdict, ULONG attrs, const char *name, ahead::Record *r,
                    FILEFINDBUF3 *buf)
{
    bool stale = false;
    if (verdict == TO_OPEN && r != nullptr)
        verdict = ahead::verdict_of(s, r, &stale);
    if (verdict == TO_OPEN)
        verdict = hand_out(s, name);
    switch (verdict) {
    case ADMITTED:
    case UNOPENED:
        fill(buf, attrs, name);
        ahead::handing_out(s, r, stale);
        return true;
    case UNREACHABLE:
        report_unreachable(s, name);
        break;
    case MOUNT_POINT:
        report_mount_point(s, name);
        break;
    default:
        break;
    }
    if (r != nullptr)
        ahead::not_handed_out(r);
    return false;
}

// Decides one directory entry for the search; true with buf filled.
bool hand_out_read(Search *s, const struct dirent64 *d, FILEFINDBUF3 *buf)
{
    ULONG attrs;
    Verdict verdict = decide(s, d, &attrs);
    ahead::Record *r = verdict == TO_OPEN ? ahead::made_for(s, d->d_name) : nullptr;
    return hand_out_entry(s, verdict, attrs, d->d_name, r, buf);
}

// The next recorded subdirectory of a search that replays, as a search
// that read it would have decided it.
bool hand_out_recorded(Search *s, ahead::Record *r, FILEFINDBUF3 *buf)
{
    Verdict verdict = r->name_holds_backslash ? UNREACHABLE : TO_OPEN;
    return hand_out_entry(s, verdict, FILE_DIRECTORY, r->name, r, buf);
}

// The next of "." and ".." that the pattern matches, in a directory that
// holds no other directory.
APIRET next_dot(Search *s, FILEFINDBUF3 *buf)
{
    while (s->dots_left > 0) {
        const char *name = s->dots_left-- == 2 ? "." : "..";
        if (wild_match(pattern_of(s), name)) {
            fill(buf, dot_attributes(), name);
            return NO_ERROR;
        }
    }
    s->exhausted = !s->replaying;
    return ERR_NO_FILES;
}

// The next entry of a wildcard search: read in batches, or just the dots
// where there is nothing else to find.
APIRET next_entry(Search *s, FILEFINDBUF3 *buf)
{
    if (s->dots_only)
        return next_dot(s, buf);
    if (s->replaying) {
        if (s->dots_left > 0 && next_dot(s, buf) == NO_ERROR)
            return NO_ERROR;
        while (ahead::Record *r = ahead::next_recorded(s))
            if (hand_out_recorded(s, r, buf))
                return NO_ERROR;
        s->replaying = false;
        s->exhausted = !s->reads_on;
        if (s->exhausted)
            return ERR_NO_FILES;
    }
    for (;;) {
        while (const struct dirent64 *d = next_read(s))
            if (hand_out_read(s, d, buf))
                return NO_ERROR;
        APIRET rc;
        if (!read_more(s, &rc)) {
            if (rc == ERR_NO_FILES)
                s->exhausted = true;
            return rc;
        }
        ahead::batch_read(s);
    }
}

// The one entry that a pattern without wildcards names.
APIRET lookup(Search *s, FILEFINDBUF3 *buf)
{
    s->exhausted = true;
    // Longer than any entry's name: found nowhere, whatever the file
    // system answers (one over a network may report a failure).
    if (std::strlen(pattern_of(s)) >= static_cast<std::size_t>(CCHMAXPATHCOMP))
        return ERR_NO_FILES;
    struct stat st;
    if (fstatat(s->fd, pattern_of(s), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENAMETOOLONG ? ERR_NO_FILES : code_of_access_error(errno);
    ULONG attrs;
    switch (decide_lookup(s, st, &attrs)) {
    case ADMITTED:
        fill(buf, attrs, pattern_of(s));
        return NO_ERROR;
    case MOUNT_POINT:
        report_mount_point(s, pattern_of(s));
        return ERR_NO_FILES;
    default:
        return ERR_NO_FILES;
    }
}

APIRET next_of(Search *s, FILEFINDBUF3 *buf)
{
    return s->role == Role::LOOKUP ? lookup(s, buf) : next_entry(s, buf);
}

void end_search(Search *s)
{
    step_handed(s);
    ahead::search_ends(s);
    release_window(s);
    keep_or_close(s);
    free_slot(s);
}

// Sets up the search in its slot over the directory fd.
void start(Search *s, Role role, bool opened_alone, int fd, const Promises &fs, const char *pattern,
           std::size_t keylen, ULONG filter, ahead::Start begins, ahead::Record *dir_record)
{
    const char *last = pattern + keylen;
    s->role = role;
    s->fd = fd;
    s->filter = filter;
    s->keylen = keylen;
    std::memcpy(s->pattern, pattern, keylen);
    std::strcpy(s->pattern + keylen, name_pattern(last));
    s->exhausted = false;
    open_slot(s, opened_alone);
    // Below an argument's search without a directory prefix, a leading
    // ".\\" is the program's own, put before a name that reads as a drive.
    bool dotted = keylen >= 2 && starts_with_current_dir(pattern);
    const Search *argument = argument_search();
    s->unshown = !opened_alone && dotted && argument != nullptr && argument->keylen == 0 ? 2 : 0;
    s->dev_known = false;
    s->fs = fs;
    s->batch_len = s->batch_pos = 0;
    s->sorted = false;
    // Looking for directories where there is none needs no reading: the
    // saving that matters in a big directory of files.
    s->dots_only = false;
    s->replaying = ahead::replays(begins);
    if (finds_only_directories(role) && !s->replaying)
        learn_directory(s);
    s->dots_left = 2;
    s->makes_jobs = begins == ahead::Start::MAKES_JOBS;
    s->reads_on = false;
    s->dir_record = dir_record;
    s->handed_record = s->stale_record = nullptr;
    s->made_first = s->made_last = nullptr;
    if (begins == ahead::Start::READS_ON)
        ahead::read_on(s, batch_of(s));
    claim_window(s);
}

} // namespace

APIRET DosFindFirst(const char *pattern, HDIR *handle, ULONG filter, FILEFINDBUF3 *buf, ULONG cbBuf,
                    ULONG *count, ULONG level)
{
    if (level != FIL_STANDARD)
        return ERR_INVALID_LEVEL;
    if (cbBuf < sizeof(FILEFINDBUF3) || *count < 1)
        return ERR_BUFFER_OVERFLOW;
    if (bad_drive(pattern))
        return ERR_INVALID_DRIVE;
    std::size_t keylen = prefix_length(pattern);
    const char *last = pattern + keylen;
    if (*last == '\0')
        return ERR_PATH_NOT_FOUND;
    if (std::strlen(pattern) > static_cast<std::size_t>(MAXPATTERN))
        return ERR_FILENAME_EXCED_RANGE;
    Search *s = new_search();
    if (s == nullptr)
        return ERR_NO_MORE_SEARCH_HANDLES;

    bool opened_alone = open_search_count() == 0;
    Role role = role_of(has_wildcard(last), opened_alone, filter);
    ahead::Record *dir_record = nullptr;
    ahead::Start begins = ahead::search_starts(role, pattern, keylen, &dir_record);
    if (begins == ahead::Start::NOTHING_LEFT)
        return ERR_NO_FILES;
    // Only a search inside an open one reuses a descriptor: a first search
    // walks its path afresh.  One that replays opens nothing yet.
    bool replays = ahead::replays(begins);
    Promises fs = {};
    int fd = claim_kept(pattern, keylen, role != Role::LOOKUP && !opened_alone && !replays, &fs);
    if (fd < 0 && !replays) {
        APIRET rc = open_directory(pattern, keylen, role != Role::LOOKUP, &fd);
        if (rc != NO_ERROR)
            return rc;
    }
    start(s, role, opened_alone, fd, fs, pattern, keylen, filter, begins, dir_record);

    APIRET rc = next_of(s, buf);
    if (rc != NO_ERROR) {
        end_search(s);
        return rc;
    }
    *handle = handle_of(s);
    *count = 1;
    return NO_ERROR;
}

APIRET DosFindNext(HDIR handle, FILEFINDBUF3 *buf, ULONG cbBuf, ULONG *count)
{
    Search *s = search_of(handle);
    if (s == nullptr)
        return ERR_INVALID_HANDLE;
    if (cbBuf < sizeof(FILEFINDBUF3) || *count < 1)
        return ERR_BUFFER_OVERFLOW;
    step_handed(s);
    ahead::stepped(s);
    // A lookup is exhausted by its first search.
    if (s->exhausted)
        return ERR_NO_FILES;
    APIRET rc = next_entry(s, buf);
    if (rc == NO_ERROR)
        *count = 1;
    return rc;
}

APIRET DosFindClose(HDIR handle)
{
    Search *s = search_of(handle);
    if (s == nullptr)
        return ERR_INVALID_HANDLE;
    end_search(s);
    return NO_ERROR;
}
