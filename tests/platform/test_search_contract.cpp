// The search contract on the real host: the tree of the table made in the
// test's directory, every pattern searched from there.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "host_fixture.h"
#include "platform.h"
#include "search_contract.h"

namespace {

using namespace host_test;

TEST_F(HostTest, AnswersTheSearchContract)
{
    ASSERT_EQ(chdir(root.c_str()), 0);
    contract::check_contract(
        [this](const contract::Entry &e) {
            std::string path = e.path;
            for (std::size_t at = path.find('/'); at != std::string::npos;
                 at = path.find('/', at + 1))
                if (!exists(path.substr(0, at)))
                    make_dir(path.substr(0, at));
            if (e.directory)
                make_dir(path);
            else
                make_file(path, e.read_only ? 0444 : 0644);
        },
        [this](const char *pattern, ULONG filter, Names *names) {
            return list(pattern, filter, names);
        });
}

} // namespace
