// Path building with the length limit, and the program's messages that
// more than one place writes: the progress line of a directory, a failed
// step of a search and a path that does not fit.
#include <cstring>
#include <iostream>

#include "razedir.h"

bool build_path(char *buf, int limit, const char *head, const char *sep, const char *tail)
{
    std::size_t lh = std::strlen(head), ls = std::strlen(sep), lt = std::strlen(tail);
    if (lh + ls + lt > static_cast<std::size_t>(limit))
        return false;
    std::memcpy(buf, head, lh);
    std::memcpy(buf + lh, sep, ls);
    std::memcpy(buf + lh + ls, tail, lt + 1);
    return true;
}

bool build_paths(char *real, char *shown, const char *real_head, const char *shown_head,
                 const char *sep, const char *tail)
{
    if (!build_path(shown, MAXDIR, shown_head, sep, tail))
        return false;
    // Fits: the real head is at most MAXREAL - MAXDIR characters longer.
    build_path(real, MAXREAL, real_head, sep, tail);
    return true;
}

std::size_t drop_trailing_separator(char *path)
{
    std::size_t len = std::strlen(path);
    if (len > 0 && is_separator(path[len - 1]))
        path[--len] = '\0';
    return len;
}

void put_message(std::ostream &os, const char *open, const char *shown, const char *close)
{
    os << open;
    put_shown(os, shown);
    os << close << std::flush;
}

void report_deleting(const char *shown)
{
    put_message(std::cout, verbose == YES ? "Deleting directory " : "Deleting ", shown, "...\n");
}

void report_find_next_error(APIRET rc)
{
    std::cerr << "DosFindNext error: return code = " << rc << std::endl;
}

// Writes s upper-cased without a buffer of its length, since a path that
// is too long fits none.
static void put_upper(std::ostream &os, const char *s)
{
    char chunk[65];
    while (*s) {
        std::size_t n = 0;
        while (*s && n < sizeof chunk - 1)
            chunk[n++] = *s++;
        chunk[n] = '\0';
        put_shown(os, strupr(chunk));
    }
}

void report_too_long(const char *indent, const char *head, const char *sep, const char *tail)
{
    std::cerr << indent << "Path \"";
    put_upper(std::cerr, head);
    std::cerr << sep;
    put_upper(std::cerr, tail);
    std::cerr << "\" is too long.\n";
}
