// Fuzzes the switch scans (command line and environment value) and the
// run sequence's handling of its arguments (trailing separator, prefix,
// pattern, the paths built from them, paths too long) on the in-memory
// host.  Whatever the input, the run must not crash, must not write past a
// buffer, must remove nothing outside the directories its path arguments
// name, must give the host no path longer than it may build, and must
// close every search it opened.
//
// Input: the first byte holds flags (bit 0: the keyboard answers Y to
// every prompt; bit 1: the first segment is the environment value), the
// rest is split into segments at "\n" and "\0".  A segment that begins
// with "/" or "-" is a switch argument; any character of it that would end
// the program (a help letter or an invalid switch) becomes a setting
// letter, so that the scan always returns.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "razedir.h"

namespace {

constexpr std::size_t MAX_ARGS = 12;
constexpr int ANSWERS = 64;
const char SWITCH_CHARS[] = "FQVYfqvy /-";

// Discards what the program writes, so the fuzzer's own output stays
// readable.
class Discard : public std::streambuf {
  protected:
    int overflow(int c) override { return c; }
    std::streamsize xsputn(const char *, std::streamsize n) override { return n; }
};

// The targets, a twin of one of them at the top and one in upper case, a
// directory never to be touched unless named, and names long enough that
// the paths below them do not fit.
void build_tree()
{
    fake::add_file("t/a1/f");
    fake::add_file("t/a1/sub/g", FILE_READONLY);
    fake::add_file("t/a2/r", FILE_READONLY | FILE_HIDDEN);
    fake::add_dir("t/B");
    fake::add_file("t/hid/x");
    fake::add_dir("t/hid", FILE_HIDDEN);
    fake::add_file("t/file.txt");
    fake::add_file("a1/f");
    fake::add_file("T/A1/F");
    fake::add_file("keep/x");
    const std::string d(200, 'd');
    fake::add_file(d + "/" + std::string(55, 's') + "/x");
    fake::add_file(d + "/" + std::string(56, 'g'));
    fake::add_file(d + "/" + std::string(120, 'e') + "/" + std::string(120, 'e'));
}

std::string as_switch(std::string seg)
{
    for (std::size_t i = 1; i < seg.size(); i++)
        if (std::strchr(SWITCH_CHARS, seg[i]) == nullptr)
            seg[i] = SWITCH_CHARS[static_cast<unsigned char>(seg[i]) % (sizeof SWITCH_CHARS - 1)];
    return seg;
}

std::vector<std::string> segments(const std::uint8_t *data, std::size_t size)
{
    std::vector<std::string> out(1);
    for (std::size_t i = 0; i < size; i++) {
        char c = static_cast<char>(data[i]);
        if (c == '\n' || c == '\0')
            out.emplace_back();
        else
            out.back() += c;
    }
    return out;
}

bool is_switch(const std::string &arg)
{
    return !arg.empty() && (arg[0] == '/' || arg[0] == '-');
}

// Every directory that a path argument names, with and without one
// trailing separator.
std::vector<std::string> named(const std::vector<std::string> &args)
{
    std::vector<std::string> all;
    for (const std::string &arg : args) {
        if (is_switch(arg))
            continue;
        std::vector<std::string> found = fake::directories_matching(arg);
        all.insert(all.end(), found.begin(), found.end());
        if (!arg.empty() && (arg.back() == '\\' || arg.back() == '/')) {
            found = fake::directories_matching(arg.substr(0, arg.size() - 1));
            all.insert(all.end(), found.begin(), found.end());
        }
    }
    return all;
}

bool inside(const std::string &path, const std::vector<std::string> &dirs)
{
    for (const std::string &d : dirs)
        if (path == d || path.compare(0, d.size() + 1, d + "/") == 0)
            return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static Discard discard;
    std::cout.rdbuf(&discard);
    std::cerr.rdbuf(&discard);
    if (size == 0)
        return 0;

    prompt = YES;
    force_delete = NO;
    quiet = NO;
    verbose = NO;
    fake::reset();
    build_tree();
    if ((data[0] & 1) != 0)
        for (int i = 0; i < ANSWERS; i++)
            fake::queue_keys({'y', 13});

    std::vector<std::string> segs = segments(data + 1, size - 1);
    std::size_t first = 0;
    if ((data[0] & 2) != 0) {
        setenv("RAZEDIR", segs[0].c_str(), 1);
        first = 1;
    } else {
        unsetenv("RAZEDIR");
    }
    std::vector<std::string> args;
    for (std::size_t i = first; i < segs.size() && args.size() < MAX_ARGS; i++)
        args.push_back(is_switch(segs[i]) ? as_switch(segs[i]) : segs[i]);

    std::vector<std::string> may_go = named(args);
    fake::run_program(args);

    for (const std::string &gone : fake::removed())
        if (!inside(gone, may_go)) {
            std::fprintf(stderr, "removed %s, which no argument names\n", gone.c_str());
            std::abort();
        }
    // A directory's pattern is its path and two characters more.
    for (const fake::Call &call : fake::calls())
        if (call.path.size() > MAXDIR + 2) {
            std::fprintf(stderr, "a path of %zu characters reached the host\n", call.path.size());
            std::abort();
        }
    // No run that returns leaves a search open.
    if (fake::open_searches() != 0) {
        std::fprintf(stderr, "%d searches left open\n", fake::open_searches());
        std::abort();
    }
    return 0;
}
