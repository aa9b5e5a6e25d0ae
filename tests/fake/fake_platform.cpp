// The in-memory host.  Each search remembers the last name it returned
// and goes on from the next name in order, so entries removed meanwhile
// never disturb it.  It follows the stricter of the rules a host may have:
// a read-only file, a directory that is not empty and a directory that a
// search is still open over all refuse their removal.
#include "fake_platform.h"
#include "razedir.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>

namespace fake {
namespace {

// Ownership runs downward only: a directory holds its kids by shared_ptr and a kid knows its
// parent weakly, so there is no cycle and erasing a kid frees its subtree unless a search still
// holds it.
struct Node {
    // A fresh node is a plain directory, which is why control_node can make missing parents
    // without setting anything.
    ULONG attrs = FILE_DIRECTORY;
    std::string name;
    std::weak_ptr<Node> parent; // empty for the root
    // Sorted by name; step depends on this order to find its place again.
    std::map<std::string, std::shared_ptr<Node>> kids;
};

using NodePtr = std::shared_ptr<Node>;

// seen counts the matching calls so far, and the code is given only when it reaches nth, so each
// injection fires at most once.
struct Injection {
    Op op;
    int nth;
    APIRET code;
    std::string path;
    int seen;
};

// Stages of a search: ".", "..", then the names in order.
enum Stage { DOT, DOTDOT, NAMES };

struct Search {
    bool open = false;
    NodePtr dir;
    std::string pattern; // as the caller gave it
    std::string match;   // its last component
    ULONG filter = 0;
    Stage stage = DOT;
    bool started = false; // a name has been looked at
    std::string last;     // the name looked at last
    bool done = false;
};

// Everything the host remembers sits in this one struct, so reset needs a single assignment.
struct State {
    NodePtr root = std::make_shared<Node>();
    std::set<std::string> refused;
    std::set<std::string> mounts;
    ULONG mounts_skipped = 0;
    std::vector<Injection> injections;
    std::vector<int> keys;
    std::size_t next_key = 0;
    std::string screen;
    std::vector<Call> calls;
    bool terminal[3] = {false, false, false};
    // Slot i belongs to handle i + 1. A closed slot stays in place, so the other handles keep
    // their meaning, and a later search may take it.
    std::vector<Search> searches;
    int open = 0;
    int max_open = 0;
    std::vector<std::string> removed;
};

State &st()
{
    static State state;
    return state;
}

// The root is its own parent, so ".." at the top stays at the top.
NodePtr parent_of(const NodePtr &node)
{
    NodePtr up = node->parent.lock();
    return up != nullptr ? up : node;
}

// Climbs until a node has no parent and so leaves the root out: the root itself gives "", a file f
// in D gives "D/f". The sets refused and mounts are compared with this form.
std::string path_of(const NodePtr &node)
{
    std::string path;
    for (NodePtr n = node; n->parent.lock() != nullptr; n = n->parent.lock())
        path = path.empty() ? n->name : n->name + "/" + path;
    return path;
}

// The high part of the filter lists attributes an entry must have, the low byte those it may have:
// 0x1010 gives must 0x10 and may 0x10. Only hidden, system and directory need leave from the low
// byte; a read-only or archived entry is not turned away for lacking it.
bool admits(ULONG attrs, ULONG filter)
{
    ULONG must = filter >> 8;
    ULONG may = filter & 0xFF;
    return (attrs & must) == must &&
           (attrs & (FILE_HIDDEN | FILE_SYSTEM | FILE_DIRECTORY) & ~may) == 0;
}

// The directory that a prefix names (the root is also the current
// directory), or null.
NodePtr walk(std::string prefix)
{
    // The drive is dropped without a look at its letter, so a caller that cares tests bad_drive
    // first.
    if (prefix.size() >= 2 && has_drive(prefix.c_str()))
        prefix.erase(0, 2);
    NodePtr node = st().root;
    std::size_t start = 0;
    while (start < prefix.size()) {
        std::size_t end = start;
        while (end < prefix.size() && !is_separator(prefix[end]))
            end++;
        std::string part = prefix.substr(start, end - start);
        start = end + 1;
        // Empty parts come from leading, doubled or trailing separators, so "/" alone ends at the
        // root.
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            node = parent_of(node);
            continue;
        }
        // Every part must be a directory, the last one too: for "D\f\" with a file f the walk ends
        // here with null.
        auto it = node->kids.find(part);
        if (it == node->kids.end() || (it->second->attrs & FILE_DIRECTORY) == 0)
            return nullptr;
        node = it->second;
    }
    return node;
}

// The node a control path names, made (with its parents) when asked.
NodePtr control_node(const std::string &path, bool make)
{
    // An empty path gives the root. Unlike walk, this takes the parts literally: "." or a doubled
    // "/" would name an entry of that odd name.
    NodePtr node = st().root;
    std::size_t start = 0;
    while (start < path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        std::string part = path.substr(start, end - start);
        start = end + 1;
        auto it = node->kids.find(part);
        if (it == node->kids.end()) {
            if (!make)
                return nullptr;
            auto kid = std::make_shared<Node>();
            kid->name = part;
            kid->parent = node;
            it = node->kids.emplace(part, kid).first;
        }
        node = it->second;
    }
    return node;
}

// The injected code for this call, or NO_ERROR.  Every matching
// injection counts the call.
APIRET injected(Op op, const std::string &path)
{
    APIRET code = NO_ERROR;
    // The loop runs on after a hit so that later injections count this call as well; of several
    // due at once, the first arranged gives its code. The increment stands after the op and path
    // tests, so other calls are not counted.
    for (Injection &j : st().injections)
        if (j.op == op && (j.path.empty() || j.path == path) && ++j.seen == j.nth &&
            code == NO_ERROR)
            code = j.code;
    return code;
}

// Hands rc back so that an operation can log and return in one step; failed and injected calls are
// logged like the rest.
APIRET logged(Op op, const std::string &path, APIRET rc, ULONG filter = 0,
              const std::string &name = "")
{
    st().calls.push_back(Call{op, path, filter, rc, name});
    return rc;
}

// The entry that a path names: its directory and its name there.
APIRET resolve(const std::string &path, NodePtr *dir, std::string *name)
{
    // Tested before the walk, which would ignore a wrong drive.
    if (bad_drive(path.c_str()))
        return ERR_INVALID_DRIVE;
    std::size_t n = prefix_length(path.c_str());
    *name = path.substr(n);
    // Such a name is never a key in kids, so "D\" or the root cannot be queried or removed through
    // here.
    if (name->empty() || is_dot_name(name->c_str()))
        return ERR_PATH_NOT_FOUND;
    *dir = walk(path.substr(0, n));
    // Whether the name exists is left to the callers, as they answer a missing entry with
    // different codes.
    return *dir == nullptr ? ERR_PATH_NOT_FOUND : NO_ERROR;
}

// Compares nodes, not paths, so any spelling of the directory in the search's pattern counts.
bool searched(const NodePtr &dir)
{
    for (const Search &s : st().searches)
        if (s.open && s.dir == dir)
            return true;
    return false;
}

// The entry must exist: the index operator would otherwise insert a null node.
void detach(const NodePtr &dir, const std::string &name)
{
    // The path is taken first, while the node is still in the tree to be asked.
    st().removed.push_back(path_of(dir->kids[name]));
    dir->kids.erase(name);
}

bool refused(const NodePtr &node)
{
    return st().refused.count(path_of(node)) != 0;
}

// The next entry of a search that passes its pattern and filter.
APIRET step(Search &s, FILEFINDBUF3 *buf)
{
    while (!s.done) {
        std::string name;
        // "." and ".." pass the same pattern and filter tests below as real entries, and count as
        // directories there.
        ULONG attrs = FILE_DIRECTORY;
        bool mount = false;
        if (s.stage == DOT) {
            s.stage = DOTDOT;
            name = ".";
        } else if (s.stage == DOTDOT) {
            s.stage = NAMES;
            name = "..";
        } else {
            // upper_bound needs no entry named last: with a, b, c and b removed after it was
            // returned, the search goes on at c.
            auto it = s.started ? s.dir->kids.upper_bound(s.last) : s.dir->kids.begin();
            if (it == s.dir->kids.end()) {
                // The end is final: an entry added afterwards is not returned by this search.
                s.done = true;
                break;
            }
            s.started = true;
            // Recorded before the tests below, for rejected names too; otherwise the loop would
            // meet the same rejected name forever.
            s.last = name = it->first;
            attrs = it->second->attrs;
            mount = st().mounts.count(path_of(it->second)) != 0;
        }
        // A name longer than an entry may be cannot come from a host.
        if (name.size() >= CCHMAXPATHCOMP || !wild_match(s.match.c_str(), name.c_str()) ||
            !admits(attrs, s.filter))
            continue;
        // Comes after the pattern and filter, so a mount counts only where the search would have
        // returned it, and counts again for each search that meets it.
        if (mount) {
            st().mounts_skipped++;
            continue;
        }
        buf->attrFile = attrs;
        buf->cchName = static_cast<unsigned char>(name.size());
        std::copy(name.begin(), name.end(), buf->achName);
        buf->achName[name.size()] = '\0';
        return NO_ERROR;
    }
    return ERR_NO_FILES;
}

APIRET start_search(const std::string &pattern, ULONG filter, HDIR *handle, FILEFINDBUF3 *buf)
{
    if (bad_drive(pattern.c_str()))
        return ERR_INVALID_DRIVE;
    std::size_t n = prefix_length(pattern.c_str());
    // Nothing follows the prefix, as in "C:" or "D\", so there is no name to search for.
    if (n == pattern.size())
        return ERR_PATH_NOT_FOUND;
    Search s;
    s.dir = walk(pattern.substr(0, n));
    // A missing directory reads as a search without matches here, whereas resolve answers
    // ERR_PATH_NOT_FOUND.
    if (s.dir == nullptr)
        return ERR_NO_FILES;
    s.open = true;
    s.pattern = pattern;
    s.match = name_pattern(pattern.c_str() + n);
    s.filter = filter;
    // The first step runs before a slot is taken, so a search that finds nothing leaves no handle
    // to close and does not touch the open count.
    APIRET rc = step(s, buf);
    if (rc != NO_ERROR)
        return rc;

    std::vector<Search> &all = st().searches;
    std::size_t slot = 0;
    while (slot < all.size() && all[slot].open)
        slot++;
    // Growing the vector may move its elements, so a pointer from search_of must not be kept
    // across a new search.
    if (slot == all.size())
        all.emplace_back();
    // Stored after its first step, so the next one continues behind the name just returned. The
    // first slot gives handle 1, never 0.
    all[slot] = s;
    *handle = static_cast<HDIR>(slot + 1);
    st().max_open = std::max(st().max_open, ++st().open);
    return NO_ERROR;
}

// Null for a handle out of range or closed. With two slots, 1 and 2 are in range; a closed number
// becomes valid again once its slot is reused.
Search *search_of(HDIR handle)
{
    std::vector<Search> &all = st().searches;
    if (handle < 1 || handle > all.size() || !all[handle - 1].open)
        return nullptr;
    return &all[handle - 1];
}

// The buffer is read only on success, since a failed call need not have filled it.
std::string name_found(APIRET rc, const FILEFINDBUF3 *buf)
{
    return rc == NO_ERROR ? std::string(buf->achName) : std::string();
}

// Serves both delete calls, which differ here only in the op that is logged and matched by
// injections.
APIRET remove_file(Op op, const char *path)
{
    std::string p(path);
    // Asked first: an injected code skips all the steps below except the log.
    APIRET rc = injected(op, p);
    NodePtr dir;
    std::string name;
    if (rc == NO_ERROR)
        rc = resolve(p, &dir, &name);
    if (rc == NO_ERROR) {
        auto it = dir->kids.find(name);
        if (it == dir->kids.end())
            rc = ERR_FILE_NOT_FOUND;
        else if ((it->second->attrs & (FILE_DIRECTORY | FILE_READONLY)) != 0 || refused(it->second))
            rc = ERR_ACCESS_DENIED;
        else
            detach(dir, name);
    }
    return logged(op, p, rc);
}

void collect(const NodePtr &node, std::vector<std::string> &out)
{
    for (const auto &kid : node->kids) {
        bool is_dir = (kid.second->attrs & FILE_DIRECTORY) != 0;
        out.push_back(path_of(kid.second) + (is_dir ? "/" : ""));
        collect(kid.second, out);
    }
}

} // namespace

void reset()
{
    // Drops the open searches too, so handles from before are no longer valid.
    st() = State();
}

void add_dir(const std::string &path, ULONG attrs)
{
    // On an existing entry this replaces the attributes and keeps its kids.
    control_node(path, true)->attrs = attrs | FILE_DIRECTORY;
}

void add_file(const std::string &path, ULONG attrs)
{
    control_node(path, true)->attrs = attrs & ~FILE_DIRECTORY;
}

void mount_at(const std::string &path)
{
    add_dir(path);
    st().mounts.insert(path);
}

void refuse(const std::string &path)
{
    st().refused.insert(path);
}

void fail(Op op, int nth, APIRET code, const std::string &path)
{
    // Counting starts now: nth 1 is the next matching call, whatever was called before.
    st().injections.push_back(Injection{op, nth, code, path, 0});
}

void queue_keys(const std::vector<int> &keys)
{
    // Appends behind unread keys; next_key stays where it is.
    st().keys.insert(st().keys.end(), keys.begin(), keys.end());
}

void set_terminal(int handle, bool terminal)
{
    // handle must be 0 to 2, as it indexes the array directly.
    st().terminal[handle] = terminal;
}

const std::string &screen()
{
    return st().screen;
}

const std::vector<Call> &calls()
{
    return st().calls;
}

std::vector<std::string> paths_of(Op op)
{
    // Calls that failed are included.
    std::vector<std::string> out;
    for (const Call &c : st().calls)
        if (c.op == op)
            out.push_back(c.path);
    return out;
}

int open_searches()
{
    return st().open;
}

int max_open_searches()
{
    return st().max_open;
}

bool exists(const std::string &path)
{
    return control_node(path, false) != nullptr;
}

std::string listing()
{
    std::vector<std::string> all;
    collect(st().root, all);
    // Needed although kids are sorted: with a directory a holding x and a file a.b, collect gives
    // "a/", "a/x", "a.b", but "." sorts before "/", so "a.b" comes first.
    std::sort(all.begin(), all.end());
    std::string out;
    for (const std::string &p : all)
        out += p + "\n";
    return out;
}

const std::vector<std::string> &removed()
{
    return st().removed;
}

std::vector<std::string> directories_matching(const std::string &pattern)
{
    std::vector<std::string> out;
    std::size_t n = prefix_length(pattern.c_str());
    // Reads the tree directly, so neither the log nor any injection's count changes.
    NodePtr dir = bad_drive(pattern.c_str()) ? nullptr : walk(pattern.substr(0, n));
    if (dir == nullptr || n == pattern.size())
        return out;
    std::string match = name_pattern(pattern.c_str() + n);
    for (const auto &kid : dir->kids)
        if (wild_match(match.c_str(), kid.first.c_str()) &&
            admits(kid.second->attrs, MUST_HAVE_DIRECTORY | FILE_DIRECTORY))
            out.push_back(path_of(kid.second));
    return out;
}

int run_program(const std::vector<std::string> &args, std::vector<std::string> *after)
{
    // Each argument gets its own writable buffer, because the program may change its arguments in
    // place.
    std::vector<std::vector<char>> text;
    text.push_back({'r', 'a', 'z', 'e', 'd', 'i', 'r', '\0'});
    for (const std::string &a : args) {
        text.emplace_back(a.begin(), a.end());
        text.back().push_back('\0');
    }
    // Pointers are taken only once all the texts are complete, as appending to a text may move its
    // buffer.
    std::vector<char *> argv;
    for (std::vector<char> &t : text)
        argv.push_back(t.data());
    argv.push_back(nullptr);
    int status = razedir_main(static_cast<int>(text.size()), argv.data());
    if (after != nullptr) {
        after->clear();
        // Skips the program's name. Each argument is read up to its first NUL, so one that was cut
        // short comes back short.
        for (std::size_t i = 1; i < text.size(); i++)
            after->emplace_back(text[i].data());
    }
    return status;
}

} // namespace fake

APIRET DosFindFirst(const char *pattern, HDIR *handle, ULONG filter, FILEFINDBUF3 *buf, ULONG cbBuf,
                    ULONG *count, ULONG level)
{
    std::string p(pattern);
    APIRET rc = fake::injected(fake::Op::FindFirst, p);
    if (rc == NO_ERROR && level != FIL_STANDARD)
        rc = ERR_INVALID_LEVEL;
    // One entry per call is all this host gives, so any other count is refused along with a small
    // buffer.
    if (rc == NO_ERROR && (cbBuf < sizeof(FILEFINDBUF3) || *count != 1))
        rc = ERR_BUFFER_OVERFLOW;
    // Only a request for a new handle is taken; an existing search cannot be restarted through its
    // handle.
    if (rc == NO_ERROR && *handle != HDIR_CREATE)
        rc = ERR_INVALID_HANDLE;
    if (rc == NO_ERROR)
        rc = fake::start_search(p, filter, handle, buf);
    return fake::logged(fake::Op::FindFirst, p, rc, filter, fake::name_found(rc, buf));
}

APIRET DosFindNext(HDIR handle, FILEFINDBUF3 *buf, ULONG cbBuf, ULONG *count)
{
    fake::Search *s = fake::search_of(handle);
    // Fetched before the injections are asked, since they match FindNext by its search's pattern;
    // an unknown handle has "".
    std::string p = s != nullptr ? s->pattern : std::string();
    APIRET rc = fake::injected(fake::Op::FindNext, p);
    if (rc == NO_ERROR && s == nullptr)
        rc = ERR_INVALID_HANDLE;
    if (rc == NO_ERROR && (cbBuf < sizeof(FILEFINDBUF3) || *count != 1))
        rc = ERR_BUFFER_OVERFLOW;
    // s is not null here: a null one has already set rc.
    if (rc == NO_ERROR)
        rc = fake::step(*s, buf);
    ULONG filter = s != nullptr ? s->filter : 0;
    return fake::logged(fake::Op::FindNext, p, rc, filter, fake::name_found(rc, buf));
}

APIRET DosFindClose(HDIR handle)
{
    fake::Search *s = fake::search_of(handle);
    if (s == nullptr)
        return fake::logged(fake::Op::FindClose, "", ERR_INVALID_HANDLE);
    // The slot keeps its pattern and filter for the log line below; only the hold on the directory
    // is let go, and with it the bar to removing that directory.
    s->open = false;
    s->dir = nullptr;
    fake::st().open--;
    return fake::logged(fake::Op::FindClose, s->pattern, NO_ERROR, s->filter);
}

ULONG mount_points_skipped()
{
    return fake::st().mounts_skipped;
}

APIRET DosQueryPathInfo(const char *path, ULONG level, FILESTATUS3 *info, ULONG cbInfo)
{
    std::string p(path);
    APIRET rc = fake::injected(fake::Op::QueryPathInfo, p);
    if (rc == NO_ERROR && level != FIL_STANDARD)
        rc = ERR_INVALID_LEVEL;
    if (rc == NO_ERROR && cbInfo < sizeof(FILESTATUS3))
        rc = ERR_BUFFER_OVERFLOW;
    fake::NodePtr dir;
    std::string name;
    if (rc == NO_ERROR)
        rc = fake::resolve(p, &dir, &name);
    if (rc == NO_ERROR) {
        auto it = dir->kids.find(name);
        if (it == dir->kids.end())
            rc = ERR_FILE_NOT_FOUND;
        else
            info->attrFile = it->second->attrs;
    }
    return fake::logged(fake::Op::QueryPathInfo, p, rc);
}

// A plain question to the tree: it is not logged and takes no injection. The root and dot names
// give false, as resolve rejects them.
bool names_directory(const char *path)
{
    fake::NodePtr dir;
    std::string name;
    if (fake::resolve(path, &dir, &name) != NO_ERROR)
        return false;
    auto it = dir->kids.find(name);
    return it != dir->kids.end() && (it->second->attrs & FILE_DIRECTORY) != 0;
}

APIRET DosDeleteDir(const char *path)
{
    std::string p(path);
    APIRET rc = fake::injected(fake::Op::DeleteDir, p);
    fake::NodePtr dir;
    std::string name;
    if (rc == NO_ERROR)
        rc = fake::resolve(p, &dir, &name);
    if (rc == NO_ERROR) {
        auto it = dir->kids.find(name);
        // A missing entry and a file get the same code, unlike in remove_file. A caller must close
        // its own search over a directory before removing it, or the next test refuses.
        if (it == dir->kids.end() || (it->second->attrs & FILE_DIRECTORY) == 0)
            rc = ERR_PATH_NOT_FOUND;
        else if (!it->second->kids.empty() || fake::searched(it->second) ||
                 fake::refused(it->second))
            rc = ERR_ACCESS_DENIED;
        else
            fake::detach(dir, name);
    }
    return fake::logged(fake::Op::DeleteDir, p, rc);
}

APIRET DosDelete(const char *path)
{
    return fake::remove_file(fake::Op::Delete, path);
}

APIRET DosForceDelete(const char *path)
{
    return fake::remove_file(fake::Op::ForceDelete, path);
}

// The removal alone deletes here: nothing is deleted ahead of it.
void delete_ahead(const char *) {}

void host_settings() {}

int _chmod(const char *path, int mode)
{
    std::string p(path);
    // Whatever code was injected, the caller sees just -1.
    int result = fake::injected(fake::Op::Chmod, p) == NO_ERROR ? 0 : -1;
    fake::NodePtr dir;
    std::string name;
    if (result == 0 && fake::resolve(p, &dir, &name) != NO_ERROR)
        result = -1;
    if (result == 0) {
        auto it = dir->kids.find(name);
        if (it == dir->kids.end())
            result = -1;
        else if ((mode & 0x80) != 0)
            it->second->attrs &= ~FILE_READONLY;
    }
    fake::logged(fake::Op::Chmod, p, static_cast<APIRET>(result));
    return result;
}

bool unique_upper_cased(const char *path)
{
    // Each name on the way, from the last, against the other names of the
    // directory its prefix names.
    std::string p(path);
    // Works upward: for "D\d", d is compared with the kids of D, then D with those of the root.
    // Each pass shortens p, so the loop ends.
    while (!p.empty()) {
        std::size_t n = prefix_length(p.c_str());
        std::string name = p.substr(n);
        p.erase(n);
        if (!name.empty() && !is_dot_name(name.c_str())) {
            fake::NodePtr dir = fake::walk(p);
            if (dir == nullptr)
                return false;
            // The name itself is passed over, and it need not exist; only a different spelling
            // that is equal in upper case fails the path.
            for (const auto &kid : dir->kids)
                if (kid.first != name && same_upper_cased(kid.first.c_str(), name.c_str()))
                    return false;
        }
        if (p.empty() || !is_separator(p.back()))
            break; // a drive, or nothing left
        // Without its separator the rest ends in the parent's name, which the next pass checks.
        p.pop_back();
    }
    return true;
}

int _getch()
{
    fake::State &s = fake::st();
    return s.next_key < s.keys.size() ? s.keys[s.next_key++] : -1;
}

int _putch(int c)
{
    fake::st().screen += static_cast<char>(c);
    return c;
}

int _isatty(int handle)
{
    // The range is tested before the array is indexed; any other handle is no terminal.
    return handle >= 0 && handle <= 2 && fake::st().terminal[handle] ? 1 : 0;
}
