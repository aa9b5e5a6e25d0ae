// The platform's own messages: a name that cannot be written in a path,
// and a mount point that is not handed out.  Paths are shown as the
// program shows them, upper-cased and without the ".\\" it may have put in
// front.
#include <cstring>
#include <iostream>

#include "search.h"

namespace host {
namespace {

ULONG skipped_mounts = 0;

// The directory prefix of a search's pattern as messages show it, in
// shown (MAXPATTERN + 1 bytes): upper-cased, its trailing separator kept.
// Gives its length.
std::size_t shown_prefix(const Search *s, char *shown)
{
    std::size_t len = s->keylen - s->unshown;
    std::memcpy(shown, s->pattern + s->unshown, len);
    shown[len] = '\0';
    strupr(shown);
    return len;
}

} // namespace

// Shown once, by the search of the pass that would remove the name: the
// read-only pass leaves it to the file pass.
void report_unreachable(const Search *s, const char *name)
{
    if (s->role == Role::READ_ONLY)
        return;
    char shown[MAXPATTERN + 1];
    std::size_t len = shown_prefix(s, shown);
    if (len > 1 && is_separator(shown[len - 1]))
        shown[len - 1] = '\0';
    if (shown[0] == '\0')
        std::strcpy(shown, ".");
    std::cerr << "   Name \"";
    put_shown(name);
    std::cerr << "\" in \"";
    put_shown(shown);
    std::cerr << "\" holds a backslash and is skipped.\n";
}

// Shown as the directory's progress line would show it, whole.
void report_mount_point(const Search *s, const char *name)
{
    skipped_mounts++;
    char shown[MAXPATTERN + CCHMAXPATHCOMP];
    std::size_t len = shown_prefix(s, shown);
    std::memcpy(shown + len, name, std::strlen(name) + 1);
    std::cerr << (s->opened_alone ? "" : "   ") << "Mount point \"";
    put_shown(strupr(shown));
    std::cerr << "\" is skipped.\n";
}

} // namespace host

ULONG mount_points_skipped()
{
    return host::skipped_mounts;
}
