/*
 * Gives each test a known start by resetting the program's global settings, the in-memory host and
 * the environment variable, and by pointing the standard streams at string buffers. Tests that run
 * to a return read those buffers, while death tests go through run_to_exit, which writes to the
 * real standard error.
 */
#include "module_test.h"

#include <cstdlib>
#include <iostream>

namespace {

void report_at_exit()
{
    std::cerr << exit_report(prompt, force_delete, quiet, verbose, fake::listing());
}

} // namespace

std::string exit_report(answer prompt_, answer force_, answer quiet_, answer verbose_,
                        const std::string &listing)
{
    std::ostringstream s;
    s << "--- settings " << prompt_ << force_ << quiet_ << verbose_ << ", left:\n" << listing;
    return s.str();
}

void build_arguments_tree()
{
    fake::add_file("Tree/Sub/f.txt");
    fake::add_file("Tree/g.txt");
    fake::add_file("FOO/x");
    fake::add_dir("a/b1");
    fake::add_file("a/b2/y");
    fake::add_dir("a/c");
    fake::add_dir("Deep/" + LONG_DIR + "/" + LONG_NAME);
}

void ModuleTest::fresh()
{
    prompt = YES;
    force_delete = NO;
    quiet = NO;
    verbose = NO;
    fake::reset();
    unsetenv("RAZEDIR");
    out.str("");
    err.str("");
    both.str("");
}

void ModuleTest::SetUp()
{
    fresh();
    saved_out = std::cout.rdbuf(out.rdbuf());
    saved_err = std::cerr.rdbuf(err.rdbuf());
}

void ModuleTest::TearDown()
{
    // The capture buffers are members of the fixture, so the streams must let go of them before it
    // is destroyed.
    std::cout.rdbuf(saved_out);
    std::cerr.rdbuf(saved_err);
    unsetenv("RAZEDIR");
}

void ModuleTest::share_streams()
{
    std::cout.rdbuf(both.rdbuf());
    std::cerr.rdbuf(both.rdbuf());
}

int ModuleTest::run(const std::vector<std::string> &args, const char *env)
{
    if (env != nullptr)
        setenv("RAZEDIR", env, 1);
    return fake::run_program(args, &args_after);
}

void ModuleTest::run_to_exit(const std::vector<std::string> &args, const char *env)
{
    std::cerr.rdbuf(saved_err);
    std::cout.rdbuf(saved_err);
    // Registered before the run, because a program that exits inside it never comes back here.
    std::atexit(report_at_exit);
    int status = run(args, env);
    std::cerr << "--- returned " << status << "\n";
    // Reached only if the program returned: _Exit skips the exit handlers, so no report is written
    // and the status is 200.
    std::_Exit(200);
}
