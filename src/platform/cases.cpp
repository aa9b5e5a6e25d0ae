// Whether a path, shown upper-cased, can name only the entry it names.
//
// The matches of one argument share their directory, and a question comes
// for each: the directories on the way, and the matches' directory itself,
// are read once for the argument, when its first question is checked, so
// the wait between two questions does not grow with the directory.  What
// that reading keeps is bounded: only the names that read as the argument's
// pattern once both are upper-cased (every match and each name that
// differs from one in case alone), each with whether a second spelling of
// it was met.  A match that the table cannot answer for, where it was full
// or the name came since, is checked on its own against a fresh reading.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "search.h"

using namespace host;

namespace {

// Bytes of directory entries read per call.
constexpr std::size_t READ_SIZE = 32768;

// Calls visit with the name of each entry of the directory dirfd until it
// returns true.  False where the directory cannot be read to its end or to
// the entry that stopped it.
template <typename Visit> bool read_names(int dirfd, Visit visit)
{
    int fd = openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    alignas(struct dirent64) char batch[READ_SIZE];
    bool read = visit_entries(fd, batch, sizeof batch,
                              [&visit](const struct dirent64 *d) { return visit(d->d_name); });
    close(fd);
    return read;
}

// True when the directory dirfd holds an entry other than name whose name
// reads the same upper-cased, or when it cannot be read to tell.
bool has_case_sibling(int dirfd, const char *name)
{
    bool found = false;
    bool read = read_names(dirfd, [name, &found](const char *entry) {
        found = std::strcmp(entry, name) != 0 && same_upper_cased(entry, name);
        return found;
    });
    return found || !read;
}

// Opens the directory dir (a host path, "/" or "." or longer) for lookups,
// walking it from its start, each component checked against the other
// names of the directory it is looked up in.  "." and ".." read the same
// in either case.  Gives the descriptor, or -1 where a component has a
// case sibling or the walk fails.
int open_way(char *dir)
{
    int dirfd = open(dir[0] == '/' ? "/" : ".", PATH_ONLY | O_DIRECTORY | O_CLOEXEC);
    for (char *part = dir; dirfd >= 0 && *part != '\0';) {
        char *end = std::strchr(part, '/');
        bool last = end == nullptr;
        if (!last)
            *end = '\0';
        if (*part != '\0' && !is_dot_name(part)) {
            int next = has_case_sibling(dirfd, part)
                           ? -1
                           : openat(dirfd, part, PATH_ONLY | O_DIRECTORY | O_CLOEXEC);
            close(dirfd);
            dirfd = next;
        }
        if (!last)
            *end = '/';
        part = last ? part + std::strlen(part) : end + 1;
    }
    return dirfd;
}

// The names of one directory that may share a match's upper-cased name:
// each upper-cased name once, in the spelling met first.  The slots are
// found by a hash of the upper-cased name; a quarter stays free, so a
// probe always ends.
constexpr int SLOTS = 4096; // a power of two
constexpr int MOST_NAMES = SLOTS / 4 * 3;
constexpr std::size_t NAME_BYTES = 65536;

struct Slot {
    bool used;
    bool shared;      // a second spelling was met
    std::uint32_t at; // of the first spelling, in names
};

struct Table {
    Slot slots[SLOTS];
    int count;
    // Once a name did not fit, none is added: an upper-cased name that is
    // in went in with the first of its spellings, and every later one
    // found it there.
    bool full;
    std::size_t used_bytes;
    char names[NAME_BYTES];
};

// What was read for the argument in hand.
struct Learned {
    unsigned argument;        // its number, or 0 where nothing is kept
    char dir[MAXPATTERN + 1]; // host path of the matches' directory
    // No name on the way has a case sibling and dir was read to its end:
    // the table tells.
    bool told;
    Table table;
};
Learned learned;

// FNV-1a over the upper-cased bytes.
std::uint32_t hash_upper_cased(const char *name)
{
    std::uint32_t h = 2166136261u;
    for (; *name != '\0'; name++)
        h = (h ^ static_cast<unsigned char>(upper(*name))) * 16777619u;
    return h;
}

// The slot of name's upper-cased form: the one that holds it, or the free
// one where it would go.
std::uint32_t slot_of(const Table &t, const char *name)
{
    std::uint32_t i = hash_upper_cased(name) % SLOTS;
    while (t.slots[i].used && !same_upper_cased(t.names + t.slots[i].at, name))
        i = (i + 1) % SLOTS;
    return i;
}

void note(Table &t, const char *name)
{
    Slot *slot = &t.slots[slot_of(t, name)];
    if (slot->used) {
        slot->shared = slot->shared || std::strcmp(t.names + slot->at, name) != 0;
        return;
    }
    std::size_t len = std::strlen(name) + 1;
    t.full = t.full || t.count == MOST_NAMES || NAME_BYTES - t.used_bytes < len;
    if (t.full)
        return;
    *slot = {true, false, static_cast<std::uint32_t>(t.used_bytes)};
    std::memcpy(t.names + t.used_bytes, name, len);
    t.used_bytes += len;
    t.count++;
}

// Fills the table from the directory dirfd with the names that the
// pattern, upper-cased, matches upper-cased.  False where the directory
// cannot be read to its end.
bool fill(Table &t, int dirfd, const char *pattern)
{
    char shouted[MAXPATTERN + 1];
    strupr(std::strcpy(shouted, pattern));
    std::memset(t.slots, 0, sizeof t.slots);
    t.count = 0;
    t.full = false;
    t.used_bytes = 0;
    return read_names(dirfd, [&t, &shouted](const char *entry) {
        char name[CCHMAXPATHCOMP];
        if (!is_dot_name(entry) && std::strlen(entry) < sizeof name &&
            wild_match(shouted, strupr(std::strcpy(name, entry))))
            note(t, entry);
        return false;
    });
}

// Reads the directory dir and the way to it for the argument in hand,
// where that was not done yet.
const Learned &learn(const char *dir)
{
    unsigned argument = argument_number();
    if (argument != 0 && learned.argument == argument && std::strcmp(learned.dir, dir) == 0)
        return learned;
    learned.argument = argument;
    std::strcpy(learned.dir, dir);
    char way[MAXPATTERN + 1];
    int dirfd = open_way(std::strcpy(way, dir));
    const Search *s = argument_search();
    learned.told = dirfd >= 0 && fill(learned.table, dirfd, s != nullptr ? pattern_of(s) : "*");
    if (dirfd >= 0)
        close(dirfd);
    return learned;
}

enum Spelling { ALONE, SHARED, UNKNOWN };

// What the table knows of name's spellings.
Spelling spelling_of(const Table &t, const char *name)
{
    const Slot &slot = t.slots[slot_of(t, name)];
    if (!slot.used)
        return UNKNOWN;
    return slot.shared || std::strcmp(t.names + slot.at, name) != 0 ? SHARED : ALONE;
}

} // namespace

bool unique_upper_cased(const char *path)
{
    char dir[MAXPATTERN + 1];
    if (bad_drive(path) || !host_path(dir, path, std::strlen(path)))
        return false;
    // dir becomes the directory of the entry, name its name.
    char name[MAXPATTERN + 1];
    char *cut = std::strrchr(dir, '/');
    if (cut == nullptr) {
        std::strcpy(name, dir);
        std::strcpy(dir, ".");
    } else {
        std::strcpy(name, cut + 1);
        cut[cut == dir ? 1 : 0] = '\0';
    }
    const Learned &known = learn(dir);
    if (!known.told)
        return false;
    if (name[0] == '\0' || is_dot_name(name))
        return true;
    switch (spelling_of(known.table, name)) {
    case ALONE:
        return true;
    case SHARED:
        return false;
    default:
        break;
    }
    int dirfd = open(dir, PATH_ONLY | O_DIRECTORY | O_CLOEXEC);
    bool unique = dirfd >= 0 && !has_case_sibling(dirfd, name);
    if (dirfd >= 0)
        close(dirfd);
    return unique;
}
