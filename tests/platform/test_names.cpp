// Names the program cannot give back to the host: a name that holds a
// backslash is skipped by every search, and shown once.
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>

#include "host_fixture.h"
#include "platform.h"

namespace {

using namespace host_test;

TEST_F(HostTest, NamesWithABackslashAreSkippedAndShownOnce)
{
    make_dir("b");
    // The name on disk is x, one backslash, y. Its mode makes it a match for READ_ONLY as well as
    // FILES.
    make_file("b/x\\y", 0444);
    make_dir("b/p\\q");
    make_file("b/plain");
    std::string where = dos("b");
    for (char &ch : where)
        if (ch >= 'a' && ch <= 'z')
            ch = static_cast<char>(ch - 'a' + 'A');
    auto shown = [&](const char *name) {
        return "   Name \"" + std::string(name) + "\" in \"" + where +
               "\" holds a backslash and is skipped.\n";
    };
    // The searches run in this order, and each skipped name is shown by one of them: p\q by the
    // directory search, x\y by the file search. The read-only search passes over x\y silently.
    struct Case {
        const char *what;
        ULONG filter;
        Names expected;
        std::string message;
    } cases[] = {
        {"directories", DIRECTORIES, {".", ".."}, shown("p\\q")},
        {"read-only files", READ_ONLY, {}, ""},
        {"files", FILES, {"plain"}, shown("x\\y")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::ostringstream err;
        std::streambuf *saved = std::cerr.rdbuf(err.rdbuf());
        Names got;
        APIRET rc = list(dos("b\\*"), c.filter, &got);
        // Restored before err goes out of scope, or std::cerr would be left writing to a destroyed
        // buffer.
        std::cerr.rdbuf(saved);
        EXPECT_EQ(rc, c.expected.empty() ? ERR_NO_FILES : NO_ERROR);
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(err.str(), c.message);
    }
}

} // namespace
