// The fixture of the module's tests: the settings at their defaults, an
// empty in-memory host, the two standard streams captured, and a run of
// the whole program with its own writable arguments; and the tree that the
// tests of the run sequence name their arguments in.
#ifndef RAZEDIR_MODULE_TEST_H
#define RAZEDIR_MODULE_TEST_H

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "razedir.h"

class ModuleTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Settings at their defaults, an empty host, no environment variable
    // and empty capture buffers: the start of each case of a table.
    void fresh();

    // Both streams into one buffer, for tests of their interleaving.
    void share_streams();

    // razedir_main over the arguments (the program's name is added), with
    // the environment variable set to env unless env is null.  The
    // arguments as the run left them are kept in args_after.
    int run(const std::vector<std::string> &args, const char *env = nullptr);

    // For the statement of a death test: the streams back to the process's
    // own, standard output sent to standard error so that both arrive in
    // order, and, when the program ends, the settings and what is left of
    // the tree appended to standard error.
    void run_to_exit(const std::vector<std::string> &args, const char *env = nullptr);

    std::ostringstream out, err, both;
    std::vector<std::string> args_after;

  private:
    std::streambuf *saved_out = nullptr, *saved_err = nullptr;
};

// What run_to_exit's statement leaves on standard error after the
// program's own text.
std::string exit_report(answer prompt_, answer force_, answer quiet_, answer verbose_,
                        const std::string &listing);

// The names below Deep: a directory whose path fits, and a name in it
// whose path does not.
inline const std::string LONG_DIR(200, 'd');
inline const std::string LONG_NAME(100, 'n');

// Adds to the host: Tree/ Sub/ f.txt, g.txt; FOO/ x; a/ b1/, b2/ y, c/;
// Deep/<LONG_DIR>/<LONG_NAME>/.
void build_arguments_tree();

#endif
