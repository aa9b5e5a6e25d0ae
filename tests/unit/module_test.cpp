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
    std::vector<std::vector<char>> text;
    text.push_back({'r', 'a', 'z', 'e', 'd', 'i', 'r', '\0'});
    for (const std::string &a : args) {
        text.emplace_back(a.begin(), a.end());
        text.back().push_back('\0');
    }
    std::vector<char *> argv;
    for (std::vector<char> &t : text)
        argv.push_back(t.data());
    argv.push_back(nullptr);
    int status = razedir_main(static_cast<int>(args.size() + 1), argv.data());
    args_after.clear();
    for (std::size_t i = 1; i < text.size(); i++)
        args_after.emplace_back(text[i].data());
    return status;
}

void ModuleTest::run_to_exit(const std::vector<std::string> &args, const char *env)
{
    std::cerr.rdbuf(saved_err);
    std::cout.rdbuf(saved_err);
    std::atexit(report_at_exit);
    int status = run(args, env);
    std::cerr << "--- returned " << status << "\n";
    std::_Exit(200);
}
