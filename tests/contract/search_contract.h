// The searches that the real host and its in-memory double answer alike:
// one tree, and for each pattern and filter the code of the first search
// and every name found.  The unit tests run the table on the double, the
// host tests on real directories, both through check_contract below, so
// the double cannot drift from the host without one of them failing.
#ifndef RAZEDIR_SEARCH_CONTRACT_H
#define RAZEDIR_SEARCH_CONTRACT_H

#include <gtest/gtest.h>

#include <cstddef>
#include <set>
#include <string>

#include "platform.h"
#include "search_filters.h"

namespace contract {

// The tree, below the current directory: "/" between components.
struct Entry {
    const char *path;
    bool directory;
    bool read_only;
};

const Entry tree[] = {
    {"D/d", true, false},        {"D/a", false, false},         {"D/f", false, false},
    {"D/r", false, true},        {"U/\xc3\xa9", false, false},  {"U/\xc3", false, false},
    {"U/\xff", false, false},    {"U/e\xcc\x81", false, false}, {"U/\xed\xa0\x80", false, false},
    {"W/a", false, false},       {"W/ab", false, false},        {"W/abc", false, false},
    {"W/b.txt", false, false},   {"W/a.b.c", false, false},     {"W/[x]", false, false},
    {"W/x", false, false},       {"W/x.", false, false},        {"W/A", false, false},
    {"W/.hidden", false, false}, {"W/a?c", false, false},       {"W/aab", false, false},
    {"W/abbc", false, false},    {"W/aaab", false, false},      {"W/aaa", false, false},
    {"W/aaba", false, false},    {"W/abbcb", false, false},
};

struct Case {
    const char *pattern;
    ULONG filter;
    APIRET first;                // DosFindFirst's result
    std::set<std::string> names; // every entry found, in any order
};

const std::set<std::string> all_of_w = {".",    "..",   "a",   "ab",   "abc",     "b.txt", "a.b.c",
                                        "[x]",  "x",    "x.",  "A",    ".hidden", "a?c",   "aab",
                                        "abbc", "aaab", "aaa", "aaba", "abbcb"};

const Case cases[] = {
    // Each pass's filter.
    {"D\\*", DIRECTORIES, NO_ERROR, {".", "..", "d"}},
    {"D\\*", READ_ONLY, NO_ERROR, {"r"}},
    {"D\\*", FILES, NO_ERROR, {"a", "f", "r"}},
    {"D/*.*", FILES, NO_ERROR, {"a", "f", "r"}},
    {"D\\?", EVERYTHING, NO_ERROR, {".", "a", "d", "f", "r"}},
    // Names without wildcards, paths and drives.
    {"D", DIRECTORIES, NO_ERROR, {"D"}},
    {"C:D", DIRECTORIES, NO_ERROR, {"D"}},
    {"c:D\\d", DIRECTORIES, NO_ERROR, {"d"}},
    {"c:D/d", DIRECTORIES, NO_ERROR, {"d"}},
    {"D\\*d", DIRECTORIES, NO_ERROR, {"d"}},
    {"D\\.", DIRECTORIES, NO_ERROR, {"."}},
    {"d", DIRECTORIES, ERR_NO_FILES, {}},
    {"D\\D", DIRECTORIES, ERR_NO_FILES, {}},
    {"D\\f", DIRECTORIES, ERR_NO_FILES, {}},
    {"D\\h*", DIRECTORIES, ERR_NO_FILES, {}},
    {"D\\[d]", DIRECTORIES, ERR_NO_FILES, {}},
    {"Missing", DIRECTORIES, ERR_NO_FILES, {}},
    {"Missing\\*", DIRECTORIES, ERR_NO_FILES, {}},
    {"D\\f\\*", DIRECTORIES, ERR_NO_FILES, {}},
    {"", DIRECTORIES, ERR_PATH_NOT_FOUND, {}},
    {"\\", DIRECTORIES, ERR_PATH_NOT_FOUND, {}},
    {"/", DIRECTORIES, ERR_PATH_NOT_FOUND, {}},
    {"C:", DIRECTORIES, ERR_PATH_NOT_FOUND, {}},
    {"c:", DIRECTORIES, ERR_PATH_NOT_FOUND, {}},
    {"C:\\", DIRECTORIES, ERR_PATH_NOT_FOUND, {}},
    {"D\\", DIRECTORIES, ERR_PATH_NOT_FOUND, {}},
    {"x:D\\*", DIRECTORIES, ERR_INVALID_DRIVE, {}},
    {"D:x", DIRECTORIES, ERR_INVALID_DRIVE, {}},
    {"d:*", DIRECTORIES, ERR_INVALID_DRIVE, {}},
    {"Z:", DIRECTORIES, ERR_INVALID_DRIVE, {}},
    {"b:\\D", DIRECTORIES, ERR_INVALID_DRIVE, {}},
    // "?" is one character: a valid UTF-8 sequence, or any other byte.
    {"U\\?", FILES, NO_ERROR, {"\xc3", "\xc3\xa9", "\xff"}},
    {"U\\??", FILES, NO_ERROR, {"e\xcc\x81"}},
    {"U\\???", FILES, NO_ERROR, {"\xed\xa0\x80"}},
    {"U\\*\xa9", FILES, ERR_NO_FILES, {}},
    // Wildcards over whole names, with their case.
    {"W\\*", EVERYTHING, NO_ERROR, all_of_w},
    {"W\\**", EVERYTHING, NO_ERROR, all_of_w},
    {"W\\*.*", EVERYTHING, NO_ERROR, all_of_w},
    {"W\\*.txt", EVERYTHING, NO_ERROR, {"b.txt"}},
    {"W\\a*",
     EVERYTHING,
     NO_ERROR,
     {"a", "ab", "abc", "a.b.c", "a?c", "aab", "abbc", "aaab", "aaa", "aaba", "abbcb"}},
    {"W\\?", EVERYTHING, NO_ERROR, {".", "a", "x", "A"}},
    {"W\\a?", EVERYTHING, NO_ERROR, {"ab"}},
    {"W\\a?c", EVERYTHING, NO_ERROR, {"abc", "a?c"}},
    {"W\\*c", EVERYTHING, NO_ERROR, {"abc", "a.b.c", "a?c", "abbc"}},
    {"W\\*x*", EVERYTHING, NO_ERROR, {"[x]", "b.txt", "x", "x."}},
    {"W\\x*.*", EVERYTHING, NO_ERROR, {"x."}},
    {"W\\*.*.*", EVERYTHING, NO_ERROR, {"..", "a.b.c"}},
    {"W\\.*", EVERYTHING, NO_ERROR, {".", "..", ".hidden"}},
    {"W\\??", EVERYTHING, NO_ERROR, {"..", "ab", "x."}},
    {"W\\[x]", EVERYTHING, NO_ERROR, {"[x]"}},
    {"W\\[ax]", EVERYTHING, ERR_NO_FILES, {}},
    {"W\\A", EVERYTHING, NO_ERROR, {"A"}},
    {"W\\B.TXT", EVERYTHING, ERR_NO_FILES, {}},
    {"W\\a*d", EVERYTHING, ERR_NO_FILES, {}},
    // The text after a star that first matches too early.
    {"W\\*ab", EVERYTHING, NO_ERROR, {"ab", "aab", "aaab"}},
    {"W\\a*bc", EVERYTHING, NO_ERROR, {"abc", "abbc"}},
    {"W\\*aab", EVERYTHING, NO_ERROR, {"aab", "aaab"}},
    {"W\\*a*a", EVERYTHING, NO_ERROR, {"aaa", "aaba"}},
};

// Runs each case's search and checks the code of its first search and the
// names it found.  search(pattern, filter, &names) runs one search to its
// end on one side, adds every name found and gives the first search's code.
template <std::size_t N, typename Search> void check_cases(const Case (&table)[N], Search search)
{
    for (const Case &c : table) {
        SCOPED_TRACE(std::string(c.pattern) + " " + std::to_string(c.filter));
        std::set<std::string> got;
        EXPECT_EQ(search(c.pattern, c.filter, &got), c.first);
        EXPECT_EQ(got, c.names);
    }
}

// The contract on one side: make(entry) makes each entry of the tree,
// below the directory the patterns are relative to, then every case runs.
template <typename Make, typename Search> void check_contract(Make make, Search search)
{
    for (const Entry &e : tree)
        make(e);
    check_cases(cases, search);
}

} // namespace contract

#endif
