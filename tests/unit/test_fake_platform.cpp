// The in-memory host itself, where the module's tests rely on it: the
// searches it answers as the host does, its hidden and system entries,
// and a search that goes on while the entries it returned are deleted.
#include "module_test.h"
#include "search_contract.h"

#include <set>

namespace {

// Runs one search to its end, adding every name it finds to names, and
// gives the code of its first search.
APIRET found(const char *pattern, ULONG filter, std::set<std::string> *names)
{
    HDIR h = HDIR_CREATE;
    ULONG count = 1;
    FILEFINDBUF3 buf;
    APIRET first = DosFindFirst(pattern, &h, filter, &buf, sizeof buf, &count, FIL_STANDARD);
    for (APIRET rc = first; rc == NO_ERROR; rc = DosFindNext(h, &buf, sizeof buf, &count))
        names->insert(buf.achName);
    DosFindClose(h);
    return first;
}

class FakePlatform : public ModuleTest {};

TEST_F(FakePlatform, AnswersTheSearchContractAsTheHostDoes)
{
    fresh();
    contract::check_contract(
        [](const contract::Entry &e) {
            if (e.directory)
                fake::add_dir(e.path);
            else
                fake::add_file(e.path, e.read_only ? FILE_READONLY : FILE_NORMAL);
        },
        [](const char *pattern, ULONG filter, std::set<std::string> *names) {
            APIRET first = found(pattern, filter, names);
            EXPECT_EQ(fake::open_searches(), 0);
            return first;
        });
}

// What the double has that the host has not: hidden and system entries,
// and the root as the current directory.
TEST_F(FakePlatform, HiddenAndSystemEntriesPassOnlyWhereTheFilterAdmitsThem)
{
    const contract::Case cases[] = {
        {"D\\*", contract::DIRECTORIES, NO_ERROR, {".", "..", "d"}},
        {"D\\*", contract::READ_ONLY, NO_ERROR, {"hr", "r"}},
        {"D\\*", contract::FILES, NO_ERROR, {"a", "f", "hr", "r", "s"}},
        {"D\\?", contract::EVERYTHING, NO_ERROR, {".", "a", "d", "f", "r", "s"}},
        {"\\D\\..\\D", contract::DIRECTORIES, NO_ERROR, {"D"}},
    };
    fresh();
    fake::add_dir("D/d");
    fake::add_dir("D/hd", FILE_HIDDEN);
    fake::add_dir("D/sd", FILE_SYSTEM);
    fake::add_file("D/a", FILE_ARCHIVED);
    fake::add_file("D/f");
    fake::add_file("D/r", FILE_READONLY);
    fake::add_file("D/hr", FILE_HIDDEN | FILE_READONLY);
    fake::add_file("D/s", FILE_SYSTEM);
    contract::check_cases(cases, found);
}

TEST_F(FakePlatform, SearchGoesOnWhileItsEntriesAreDeleted)
{
    for (const char *name : {"D/a", "D/b", "D/c", "D/d"})
        fake::add_file(name);
    HDIR h = HDIR_CREATE;
    ULONG count = 1;
    FILEFINDBUF3 buf;
    std::vector<std::string> names;
    APIRET rc = DosFindFirst("D\\*", &h, contract::FILES, &buf, sizeof buf, &count, FIL_STANDARD);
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
