// The in-memory host itself, where the module's tests rely on it: which
// entries each filter and pattern passes, the first-search codes, and a
// search that goes on while the entries it returned are deleted.
#include "module_test.h"

namespace {

struct SearchCase {
    const char *pattern;
    ULONG filter;
    APIRET first;                   // DosFindFirst's result
    std::vector<std::string> names; // every entry returned, in order
};

constexpr ULONG DIRS = MUST_HAVE_DIRECTORY | FILE_DIRECTORY;
constexpr ULONG READ_ONLY =
    MUST_HAVE_READONLY | FILE_ARCHIVED | FILE_SYSTEM | FILE_HIDDEN | FILE_READONLY;
constexpr ULONG FILES = FILE_ARCHIVED | FILE_SYSTEM | FILE_HIDDEN | FILE_READONLY;

const SearchCase search_cases[] = {
    {"D\\*", DIRS, NO_ERROR, {".", "..", "d"}},
    {"D\\*", READ_ONLY, NO_ERROR, {"hr", "r"}},
    {"D\\*", FILES, NO_ERROR, {"a", "f", "hr", "r", "s"}},
    {"D/*.*", FILES, NO_ERROR, {"a", "f", "hr", "r", "s"}},
    {"D\\?", FILES | FILE_DIRECTORY, NO_ERROR, {".", "a", "d", "f", "r", "s"}},
    {"D\\h*", DIRS, ERR_NO_FILES, {}},
    {"D\\[d]", DIRS, ERR_NO_FILES, {}},
    {"D\\D", DIRS, ERR_NO_FILES, {}},
    {"c:D/d", DIRS, NO_ERROR, {"d"}},
    {"D\\.", DIRS, NO_ERROR, {"."}},
    {"\\D\\..\\D", DIRS, NO_ERROR, {"D"}},
    {"Missing\\*", DIRS, ERR_NO_FILES, {}},
    {"D\\f\\*", DIRS, ERR_NO_FILES, {}},
    {"D\\", DIRS, ERR_PATH_NOT_FOUND, {}},
    {"C:", DIRS, ERR_PATH_NOT_FOUND, {}},
    {"x:D\\*", DIRS, ERR_INVALID_DRIVE, {}},
    // "?" is one character: a valid UTF-8 sequence, or any other byte.
    {"U\\?", FILES, NO_ERROR, {"\xc3", "\xc3\xa9", "\xff"}},
    {"U\\??", FILES, NO_ERROR, {"e\xcc\x81"}},
    {"U\\???", FILES, NO_ERROR, {"\xed\xa0\x80"}},
    {"U\\*\xa9", FILES, ERR_NO_FILES, {}},
    // The text after a star that first matches too early.
    {"W\\*ab", FILES, NO_ERROR, {"aaab", "aab"}},
    {"W\\a*bc", FILES, NO_ERROR, {"abbc"}},
    {"W\\*aab", FILES, NO_ERROR, {"aaab", "aab"}},
    {"W\\*a*a", FILES, NO_ERROR, {"aaa", "aaba"}},
};

class FakePlatform : public ModuleTest {};

TEST_F(FakePlatform, SearchesPassWhatTheirPatternAndFilterAdmit)
{
    for (const SearchCase &c : search_cases) {
        SCOPED_TRACE(std::string(c.pattern) + " " + std::to_string(c.filter));
        fresh();
        fake::add_dir("D/d");
        fake::add_dir("D/hd", FILE_HIDDEN);
        fake::add_dir("D/sd", FILE_SYSTEM);
        fake::add_file("D/a", FILE_ARCHIVED);
        fake::add_file("D/f");
        fake::add_file("D/r", FILE_READONLY);
        fake::add_file("D/hr", FILE_HIDDEN | FILE_READONLY);
        fake::add_file("D/s", FILE_SYSTEM);
        for (const char *name : {"\xc3\xa9", "\xc3", "\xff", "e\xcc\x81", "\xed\xa0\x80"})
            fake::add_file(std::string("U/") + name);
        for (const char *name : {"aab", "abbc", "aaab", "aaa", "aaba", "abbcb"})
            fake::add_file(std::string("W/") + name);
        HDIR h = HDIR_CREATE;
        ULONG count = 1;
        FILEFINDBUF3 buf;
        APIRET rc = DosFindFirst(c.pattern, &h, c.filter, &buf, sizeof buf, &count, FIL_STANDARD);
        EXPECT_EQ(rc, c.first);
        std::vector<std::string> names;
        for (; rc == NO_ERROR; rc = DosFindNext(h, &buf, sizeof buf, &count))
            names.emplace_back(buf.achName);
        EXPECT_EQ(names, c.names);
        DosFindClose(h);
        EXPECT_EQ(fake::open_searches(), 0);
    }
}

TEST_F(FakePlatform, SearchGoesOnWhileItsEntriesAreDeleted)
{
    for (const char *name : {"D/a", "D/b", "D/c", "D/d"})
        fake::add_file(name);
    HDIR h = HDIR_CREATE;
    ULONG count = 1;
    FILEFINDBUF3 buf;
    std::vector<std::string> names;
    APIRET rc = DosFindFirst("D\\*", &h, FILES, &buf, sizeof buf, &count, FIL_STANDARD);
    for (; rc == NO_ERROR; rc = DosFindNext(h, &buf, sizeof buf, &count)) {
        names.emplace_back(buf.achName);
        EXPECT_EQ(DosDelete(("D\\" + names.back()).c_str()), NO_ERROR);
    }
    EXPECT_EQ(rc, ERR_NO_FILES);
    EXPECT_EQ(names, std::vector<std::string>({"a", "b", "c", "d"}));
    EXPECT_EQ(DosDeleteDir("D"), ERR_ACCESS_DENIED); // its search is still open
    DosFindClose(h);
    EXPECT_EQ(DosDeleteDir("D"), NO_ERROR);
    EXPECT_EQ(fake::listing(), "");
}

} // namespace
