// The host tests of removing ahead: the walk's passes over a tree
// as the program makes them, written down step by step; trees of the
// shapes that stress the workers; the schedule fuzzer; and a watchdog
// that turns a hang into a failure naming its case.
#ifndef RAZEDIR_AHEAD_FIXTURE_H
#define RAZEDIR_AHEAD_FIXTURE_H

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine_for_tests.h"
#include "host_fixture.h"
#include "platform.h"
#include "razedir.h"

namespace ahead_test {

using namespace host_test;

inline bool workers_on()
{
    return std::getenv("RAZEDIR_THREADS") != nullptr;
}

// Seconds a removal in these tests may go on without an entry gone from
// its tree: one that moves on, however slowly on a busy machine, never
// reaches it; it only turns a hang into a failure that names the case.
constexpr int HANG_LIMIT = 60;
// Seconds between two counts of the tree's entries.
constexpr int LOOK_EVERY = 5;

// The entries below path, those that vanish while they are counted left
// out.
inline long entries_below(const std::string &path)
{
    DIR *dir = opendir(path.c_str());
    if (dir == nullptr)
        return 0;
    long count = 0;
    while (struct dirent *d = readdir(dir)) {
        if (is_dot_name(d->d_name))
            continue;
        count++;
        std::string inside = path + "/" + d->d_name;
        struct stat st;
        if (d->d_type == DT_DIR ||
            (d->d_type == DT_UNKNOWN && lstat(inside.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
            count += entries_below(inside);
    }
    closedir(dir);
    return count;
}

// Ends the test run, naming the case, where a removal of tree has not
// ended and no entry has gone from tree for HANG_LIMIT seconds.  The tree
// is first counted after LOOK_EVERY seconds, so that a removal that ends
// in time never meets the count.
class Watchdog {
  public:
    Watchdog(std::string what, std::string tree)
        : what_(std::move(what)), tree_(std::move(tree)), thread_([this] { watch(); })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            done_ = true;
        }
        cond_.notify_one();
        thread_.join();
    }

  private:
    void watch()
    {
        std::unique_lock<std::mutex> hold(mutex_);
        long last = -1; // the entries below the tree at the last look
        auto moved = std::chrono::steady_clock::now();
        while (!cond_.wait_for(hold, std::chrono::seconds(LOOK_EVERY), [this] { return done_; })) {
            long entries = entries_below(tree_);
            auto now = std::chrono::steady_clock::now();
            if (last >= 0 && entries != last)
                moved = now;
            last = entries;
            if (now - moved >= std::chrono::seconds(HANG_LIMIT)) {
                std::fprintf(stderr, "no end and no change below %s for %d s: %s\n", tree_.c_str(),
                             HANG_LIMIT, what_.c_str());
                std::_Exit(1);
            }
        }
    }

    std::string what_;
    std::string tree_;
    std::mutex mutex_;
    std::condition_variable cond_;
    bool done_ = false;
    std::thread thread_;
};

// The entries of the directory path, the dots aside; -1 where it cannot
// be read.
inline int entries_in(const char *path)
{
    int count = 0;
    DIR *dir = opendir(path);
    if (dir == nullptr)
        return -1;
    while (struct dirent *d = readdir(dir))
        if (!is_dot_name(d->d_name))
            count++;
    closedir(dir);
    return count;
}

// The number of descriptors the process has open.
inline int open_descriptors()
{
    int count = entries_in("/proc/self/fd");
    return count < 0 ? count : count - 1; // the listing's own
}

// The schedule fuzzer: at each point where a thread of removing ahead
// takes the lock, waits or wakes another, a pseudo-random choice drawn
// from the seed lets it go on, yield or sleep a little.
inline std::atomic<std::uint64_t> schedule_seed{0};
inline std::atomic<std::uint64_t> schedule_step{0};

inline std::uint64_t mix(std::uint64_t x)
{
    x += 0x9e3779b97f4a7c15u;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9u;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebu;
    return x ^ (x >> 31);
}

inline void pause_at(host::SchedulePoint)
{
    std::uint64_t x = mix(schedule_seed.load() * 0x100000001b3u + schedule_step.fetch_add(1));
    unsigned choice = static_cast<unsigned>(x % 100);
    if (choice < 45)
        return;
    if (choice < 85)
        sched_yield();
    else
        usleep(static_cast<useconds_t>((x >> 32) % 300));
}

// More subdirectories in one directory than the pool has records: its
// job fills the real pool.  Removed in seconds, not milliseconds, it is
// tried under fewer schedules.
constexpr const char *FULL_POOL = "more than the pool holds";

// The walk's passes over a tree, as the program makes them, each step
// written down: with jobs removing ahead, the steps, the messages and what
// stays must be those of the walk alone.
class AheadTest : public HostTest {
  protected:
    void TearDown() override
    {
        host::ahead::limit_for_tests(0, 0);
        host::ahead::limit_notes(0);
        host::before_job_open = nullptr;
        host::schedule_point = nullptr;
        HostTest::TearDown();
    }

    // The path of the entry name in path, built as the program builds it
    // (build_paths, whose limit the jobs keep to); false, with a line in
    // the log, where it is too long for the program, which then reports
    // it and neither enters nor deletes it.
    static bool path_to(const std::string &path, const std::string &shown, const char *name,
                        std::string *built, std::string *log)
    {
        char real[MAXREAL + 1], as_shown[MAXDIR + 1];
        if (!build_paths(real, as_shown, path.c_str(), path.c_str(), "\\", name)) {
            *log += "too long " + shown + "/" + name + "\n";
            return false;
        }
        *built = real;
        return true;
    }

    // Empties the directory path (as the program writes it without /V,
    // the only runs that remove ahead): its subdirectories, then its
    // files; the log gets a line for each step the program shows or fails.
    void walk(const std::string &path, const std::string &shown, std::string *log)
    {
        FILEFINDBUF3 buf;
        HDIR h;
        std::string built;
        APIRET rc = first(path + "\\*", DIRECTORIES, &buf, &h);
        if (rc == NO_ERROR) {
            if (after_first_read)
                after_first_read(shown);
            do {
                if (is_dot_name(buf.achName) || !path_to(path, shown, buf.achName, &built, log))
                    continue;
                std::string name = buf.achName;
                *log += "enter " + shown + "/" + name + "\n";
                walk(built, shown + "/" + name, log);
                if (DosDeleteDir(built.c_str()) != NO_ERROR)
                    *log += "refused " + shown + "/" + name + "\n";
            } while ((rc = next(h, &buf)) == NO_ERROR);
            close_search(h);
        }
        if (rc != ERR_NO_FILES)
            *log += "subdirectories of " + shown + ": " + std::to_string(rc) + "\n";
        if (first(path + "\\*", FILES, &buf, &h) == NO_ERROR) {
            do {
                if (path_to(path, shown, buf.achName, &built, log) &&
                    delete_file(built) != NO_ERROR)
                    *log += "refused " + shown + "/" + buf.achName + "\n";
            } while (next(h, &buf) == NO_ERROR);
            close_search(h);
        }
    }

    // Deletes a file as the program does without /V: a read-only file
    // whose deletion is refused is made writable and tried once more.
    static APIRET delete_file(const std::string &path)
    {
        APIRET rc = DosDelete(path.c_str());
        FILESTATUS3 info;
        if (rc == ERR_ACCESS_DENIED &&
            DosQueryPathInfo(path.c_str(), FIL_STANDARD, &info, sizeof info) == NO_ERROR &&
            (info.attrFile & FILE_READONLY) != 0) {
            _chmod(path.c_str(), 0x180);
            rc = DosDelete(path.c_str());
        }
        return rc;
    }

    // The walk's passes over T and its removal, once the argument's
    // search has handed T out, into log; then that search closes.
    void walk_and_remove_t(HDIR argument, std::string *log)
    {
        walk(dos("T"), "T", log);
        *log += "rmdir T " + std::to_string(DosDeleteDir(dos("T").c_str())) + "\n";
        close_search(argument);
    }

    // Removes T as the program does, removing ahead or not; the log of
    // the steps and of the messages, then what stays and its mode.
    std::string remove_t(bool ahead, const std::string &what)
    {
        Watchdog watchdog(what, host("T"));
        std::ostringstream err;
        std::streambuf *saved = std::cerr.rdbuf(err.rdbuf());
        std::string log;
        FILEFINDBUF3 buf;
        HDIR argument;
        if (first(dos("T"), DIRECTORIES, &buf, &argument) == NO_ERROR) {
            if (ahead)
                delete_ahead(dos("T").c_str());
            walk_and_remove_t(argument, &log);
        }
        std::cerr.rdbuf(saved);
        log += err.str();
        for (const std::string &rel : stays) {
            log += "stays " + rel + " " + std::to_string(exists(rel));
            if (exists(rel))
                log += " " + std::to_string(mode_of(rel));
            log += "\n";
        }
        return log;
    }

    // A file of two names, the first at rel, the second at other.
    void make_linked(const std::string &rel, const std::string &other, mode_t mode = 0644)
    {
        make_file(rel, mode);
        ASSERT_EQ(link(host(rel).c_str(), host(other).c_str()), 0);
    }

    // Builds T as shape names it; stays gets what may stay of it.
    virtual void build(const std::string &shape)
    {
        stays = {"T"};
        make_dir("T");
        if (shape == "nested" || shape == "nested, left inside") {
            for (const char *d : {"T/a", "T/b", "T/a/c", "T/a/d", "T/b/e", "T/b/f", "T/a/c/g",
                                  "T/a/c/h", "T/b/f/i", "T/b/f/j"}) {
                make_dir(d);
                make_file(std::string(d) + "/x");
                make_file(std::string(d) + "/y", 0444);
            }
            stays.insert(stays.end(), {"T/b/f/j", "T/b/f/j/y"});
            if (shape == "nested, left inside") {
                make_file("T/b/f/j/back\\slash");
                make_dir("T/a/c/g/dir\\slash");
                make_linked("T/a/d/one", "T/b/e/two", 0444);
                stays.insert(stays.end(), {"T/a/c/g/dir\\slash", "T/b/e/two"});
            }
        } else if (shape == "wide, several reads") {
            // Long names: the directory takes several reads of a batch.
            for (int i = 0; i < 600; i++) {
                std::string d = "T/" + numbered(std::string(110, 'w').c_str(), i);
                make_dir(d);
                make_dir(d + "/in");
                make_file(d + "/in/f", i % 97 == 0 ? 0444 : 0644);
            }
            stays.push_back("T/" + numbered(std::string(110, 'w').c_str(), 0) + "/in/f");
        } else if (shape == "last batch of one") {
            // 1,022 entries of 32 bytes beside the dots fill the first
            // read, 1,024 the second, and the third holds one directory.
            for (int i = 0; i < 1022 + 1024 + 1; i++) {
                char name[16];
                std::snprintf(name, sizeof name, "T/d%04d", i);
                make_dir(name);
                make_file(std::string(name) + "/f");
            }
        } else if (shape == "deep, wide, over the limit") {
            std::string d = "T";
            for (int level = 0; dos(d).size() < MAXPATH_SHOWN + 8; level++) {
                for (int i = 0; i < 3; i++) {
                    make_dir(d + "/s" + std::to_string(i));
                    make_file(d + "/s" + std::to_string(i) + "/f");
                }
                d += "/d" + std::to_string(level % 10);
                make_dir(d);
                make_file(d + "/f", 0444);
            }
            stays.push_back(d + "/f");
        } else if (shape == "paths at the limit") {
            // Directories whose paths, as the walk builds them, end on
            // either side of the longest it shows, each holding a file, a
            // longer file and a subdirectory with a file.
            for (int k = -4; k <= 1; k++) {
                auto len = static_cast<std::size_t>(MAXPATH_SHOWN + k) - dos("T/").size();
                std::string d = "T/" + std::string(len, static_cast<char>('e' + k));
                make_dir(d);
                make_file(d + "/f");
                make_file(d + "/gg");
                make_dir(d + "/s");
                make_file(d + "/s/f");
                stays.insert(stays.end(), {d, d + "/f", d + "/gg", d + "/s/f"});
            }
            // Empty directories whose paths end at the longest the walk
            // shows, which it removes, and one past it, which it cannot.
            for (int k = 0; k <= 1; k++) {
                auto len = static_cast<std::size_t>(MAXPATH_SHOWN + k) - dos("T/").size();
                std::string d = "T/" + std::string(len, static_cast<char>('y' + k));
                make_dir(d);
                stays.push_back(d);
            }
        } else if (shape == "big batches") {
            // Batches shared in parts, a file of two names in each part.
            for (const char *d : {"T/p", "T/q", "T/r"}) {
                make_dir(d);
                for (int i = 0; i < 400; i++)
                    make_file(std::string(d) + "/" + numbered("file", i), i % 7 == 0 ? 0444 : 0644);
            }
            for (int i = 0; i < 400; i += 50)
                ASSERT_EQ(link(host("T/p/" + numbered("file", i)).c_str(),
                               host("T/r/" + numbered("other", i)).c_str()),
                          0);
            stays.insert(stays.end(), {"T/p", "T/r", "T/p/" + numbered("file", 0)});
        } else if (shape == FULL_POOL) {
            for (int i = 0; i < 4200; i++)
                make_dir("T/" + numbered("d", i));
        } else {
            FAIL() << "no shape " << shape;
        }
    }

    // Removes a tree of the shape alone, then ahead under each setting
    // given; each log must be the first.  stays is checked too.
    struct Setting {
        int records, descriptors; // 0: all there is
        std::uint64_t seed;       // 0: no schedule fuzzing
        int notes = 0;            // of files deleted unseen; 0: all there is
    };
    void compare(const std::string &shape, const std::vector<Setting> &settings)
    {
        build(shape);
        std::string expected = remove_t(false, "alone, shape \"" + shape + "\"");
        remove_all(host("T"));
        for (const Setting &s : settings) {
            std::ostringstream what;
            what << "shape \"" << shape << "\", records " << s.records << ", descriptors "
                 << s.descriptors << ", seed " << s.seed << ", notes " << s.notes;
            SCOPED_TRACE(what.str());
            build(shape);
            host::ahead::limit_for_tests(s.records, s.descriptors);
            host::ahead::limit_notes(s.notes);
            schedule_seed = s.seed;
            host::schedule_point = s.seed != 0 ? pause_at : nullptr;
            std::string log = remove_t(true, what.str());
            host::schedule_point = nullptr;
            expect_limits_kept(s.records, s.descriptors);
            host::ahead::limit_for_tests(0, 0);
            host::ahead::limit_notes(0);
            EXPECT_EQ(log, expected);
            remove_all(host("T"));
            if (HasFailure())
                return; // the first setting that differs says it all
        }
    }

    // Settings of n seeds for the shape, a seed's pool and descriptors
    // drawn from it; for FULL_POOL a quarter of them, with the whole pool.
    static std::vector<Setting> schedules(const char *shape, int n)
    {
        const int records[] = {0, 2, 3, 5, 64};
        const int descriptors[] = {0, 1, 2, 8};
        const int notes[] = {0, 0, 1, 40};
        bool full_pool = shape == FULL_POOL;
        std::vector<Setting> settings;
        for (int i = 1; i <= (full_pool ? (n + 3) / 4 : n); i++) {
            std::uint64_t seed =
                mix(static_cast<std::uint64_t>(i) * 7919u + static_cast<unsigned char>(shape[0]));
            settings.push_back({full_pool ? 0 : records[seed % 5], descriptors[(seed >> 8) % 4],
                                seed, notes[(seed >> 16) % 4]});
        }
        return settings;
    }

    // The number of seeds RAZEDIR_SCHEDULE_SEEDS asks for, 6 by default.
    static int seeds_asked()
    {
        const char *value = std::getenv("RAZEDIR_SCHEDULE_SEEDS");
        return value != nullptr ? std::atoi(value) : 6;
    }

    // Once the searches have closed, no record is in use and no job holds
    // a descriptor; the pool never held more records than the limit, and
    // no job started within the room made more hold one (0: no limit).
    static void expect_limits_kept(int records, int descriptors)
    {
        host::ahead::Use use = host::ahead::use_for_tests();
        EXPECT_EQ(use.records, 0);
        EXPECT_EQ(use.descriptors, 0);
        if (records > 0) {
            EXPECT_LE(use.most_records, records);
        }
        if (descriptors > 0) {
            EXPECT_LE(use.most_descriptors, descriptors);
        }
    }

    // Removes T ahead while its search steps over every subdirectory
    // without entering one, then closes the searches; what names the case
    // for the watchdog.
    void step_over_t(const std::string &what)
    {
        Watchdog watchdog(what, host("T"));
        FILEFINDBUF3 buf;
        HDIR argument, sub;
        ASSERT_EQ(first(dos("T"), DIRECTORIES, &buf, &argument), NO_ERROR);
        delete_ahead(dos("T").c_str());
        ASSERT_EQ(first(dos("T\\*"), DIRECTORIES, &buf, &sub), NO_ERROR);
        while (next(sub, &buf) == NO_ERROR) {
        }
        close_search(sub);
        close_search(argument);
    }

    std::vector<std::string> stays;
    std::function<void(const std::string &shown)> after_first_read;
};

inline const char *const SHAPES[] = {"nested",
                                     "nested, left inside",
                                     "wide, several reads",
                                     "last batch of one",
                                     "deep, wide, over the limit",
                                     "paths at the limit",
                                     "big batches",
                                     FULL_POOL};

} // namespace ahead_test

#endif
