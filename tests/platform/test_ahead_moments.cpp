// Removing ahead at the moments that decide: a share reclaimed while
// another of its batch ends first, a directory mounted on while its job
// opens it, the order the jobs start in, what the jobs' descriptors come
// to where opens fail and under a tight limit, and a worker woken by a
// descriptor the walk frees.  Each test holds one thread at its moment
// until another has reached its own, so the schedule is the one the test
// names.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ahead_fixture.h"
#include "engine_for_tests.h"
#include "host.h"
#include "platform.h"

namespace {

using namespace ahead_test;

// The threads of this process, its own included.
int threads_running()
{
    return entries_in("/proc/self/task");
}

// Where the tests wait for a thread of removing ahead to reach its
// moment: a flag set under a mutex, and a wait for it that only a hang
// outlasts (the watchdog ends that).
class Moment {
  public:
    void reach()
    {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            reached_ = true;
        }
        cond_.notify_all();
    }
    void wait()
    {
        std::unique_lock<std::mutex> hold(mutex_);
        cond_.wait(hold, [this] { return reached_; });
    }
    bool reached()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        return reached_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable cond_;
    bool reached_ = false;
};

std::string upper_cased(std::string s)
{
    for (char &c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// A job that reclaims a share waits for that share: the end of another
// share of its batch wakes it, and it must wait on.
std::atomic<std::thread::id> reclaiming;
std::atomic<int> reclaim_waits{0};
Moment *reclaim_waits_once, *reclaim_waits_again;

void count_reclaim_waits(host::SchedulePoint point)
{
    if (point != host::SchedulePoint::WAIT || std::this_thread::get_id() != reclaiming.load())
        return;
    (reclaim_waits.fetch_add(1) == 0 ? reclaim_waits_once : reclaim_waits_again)->reach();
}

TEST(SharesTest, AJobReclaimingAShareWaitsForThatShareWhateverEndsFirst)
{
    // A worker would take the shares offered here.
    if (threads_running() != 1)
        GTEST_SKIP() << "needs a process without workers: runs alone under ctest";
    Watchdog watchdog("reclaiming a share", ""); // no tree: a minute in all
    const host::ahead::Share nothing = {-1, nullptr, 0, 0, 0, nullptr, 0};
    int first = host::ahead::offer_share(nothing);
    int second = host::ahead::offer_share(nothing);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    // This thread takes both, as two workers would.
    host::ahead::Share taken;
    host::ahead::lock.acquire();
    int took_first = host::ahead::take_share(&taken);
    int took_second = host::ahead::take_share(&taken);
    host::ahead::lock.release();
    ASSERT_EQ(took_first, first);
    ASSERT_EQ(took_second, second);

    Moment once, again, returned;
    reclaim_waits_once = &once;
    reclaim_waits_again = &again;
    reclaim_waits = 0;
    host::schedule_point = count_reclaim_waits;
    bool mine = true, files_gone = false;
    std::thread job([&] {
        reclaiming = std::this_thread::get_id();
        mine = host::ahead::reclaim_share(first, &files_gone);
        returned.reach();
    });
    // The lock is free again only once the job sleeps on it.
    once.wait();
    host::ahead::lock.acquire();
    host::ahead::finish_share(second, false);
    host::ahead::lock.release();
    // Woken, the job either waits again or, wrongly, is back.
    std::thread either([&] {
        returned.wait();
        again.reach();
    });
    again.wait();
    EXPECT_FALSE(returned.reached()) << "back before its own share was done";
    host::ahead::share_done(first, true);
    job.join();
    either.join();
    host::schedule_point = nullptr;
    EXPECT_FALSE(mine);
    EXPECT_TRUE(files_gone) << "the outcome of its own share";
    bool other_gone = true;
    EXPECT_FALSE(host::ahead::reclaim_share(second, &other_gone));
    EXPECT_FALSE(other_gone);
}

// A worker holds its job of m at the moment before it opens m, and mounts
// on m there; it opens m only once the walk's search waits.  The
// search waits for that open before it hands m out: it reports the mount
// point and hands out no m.
std::thread::id walk_thread;
std::string bind_source, bind_target;
bool bound = false;
Moment *job_at_m, *walk_waits;

void mount_and_hold(int, const char *name)
{
    if (std::string(name) != "m" || std::this_thread::get_id() == walk_thread)
        return;
    bound = mount(bind_source.c_str(), bind_target.c_str(), nullptr, MS_BIND, nullptr) == 0;
    job_at_m->reach();
    walk_waits->wait();
}

void walk_waiting(host::SchedulePoint point)
{
    if (point == host::SchedulePoint::WAIT && std::this_thread::get_id() == walk_thread)
        walk_waits->reach();
}

TEST_F(AheadTest, ADirectoryMountedOnAsItsJobOpensItIsReportedAsAMountPoint)
{
    if (!workers_on())
        GTEST_SKIP() << "needs workers: runs where RAZEDIR_THREADS is set";
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting needs root";
    make_mount_shape();
    bind_source = host("outside");
    bind_target = host("T/m");
    bound = false;
    Moment at_m, waits;
    job_at_m = &at_m;
    walk_waits = &waits;
    walk_thread = std::this_thread::get_id();
    std::ostringstream err;
    std::streambuf *saved = std::cerr.rdbuf(err.rdbuf());
    std::string handed_out;
    {
        Watchdog watchdog("mounted as its job opens it", host("T"));
        host::before_job_open = mount_and_hold;
        host::schedule_point = walk_waiting;
        FILEFINDBUF3 buf;
        HDIR argument, sub;
        if (first(dos("T"), DIRECTORIES, &buf, &argument) == NO_ERROR) {
            delete_ahead(dos("T").c_str());
            // Nothing here takes a job before a worker has started m's.
            at_m.wait();
            if (first(dos("T\\*"), DIRECTORIES, &buf, &sub) == NO_ERROR) {
                do
                    handed_out += std::string(buf.achName) + " ";
                while (next(sub, &buf) == NO_ERROR);
                close_search(sub);
            }
            close_search(argument);
        }
        host::schedule_point = nullptr;
        host::before_job_open = nullptr;
    }
    std::cerr.rdbuf(saved);
    if (bound)
        umount2(bind_target.c_str(), MNT_DETACH);
    ASSERT_TRUE(bound) << "mount is not allowed here";
    EXPECT_EQ(handed_out, ". .. ");
    EXPECT_EQ(err.str(), "   Mount point \"" + upper_cased(dos("T\\m")) + "\" is skipped.\n");
    EXPECT_TRUE(exists("outside/keep"));
}

// The jobs start in the order the walk goes over them: a job's
// subdirectories, in the order read, before the jobs that waited before
// them.  One worker does every job while the walk waits.
std::mutex started_mutex;
std::vector<std::string> started;
std::size_t jobs_in_tree;
Moment *all_started;

void note_start(int, const char *name)
{
    std::lock_guard<std::mutex> hold(started_mutex);
    started.push_back(name);
    if (started.size() == jobs_in_tree)
        all_started->reach();
}

// The directories below path in the order the host reads them, each
// before those below it.
void walk_order(const std::string &path, std::vector<std::string> *order)
{
    DIR *dir = opendir(path.c_str());
    ASSERT_NE(dir, nullptr) << path;
    std::vector<std::string> subdirs;
    while (struct dirent *d = readdir(dir))
        if (!is_dot_name(d->d_name))
            subdirs.push_back(d->d_name);
    closedir(dir);
    for (const std::string &name : subdirs) {
        order->push_back(name);
        walk_order(path + "/" + name, order);
    }
}

TEST_F(AheadTest, JobsStartInTheOrderTheWalkGoesOverThem)
{
    if (!workers_on() || host::worker_count() != 1)
        GTEST_SKIP() << "needs one worker: runs where RAZEDIR_THREADS is 2";
    make_dir("T");
    for (const char *d : {"a", "b", "c"}) {
        make_dir(std::string("T/") + d);
        for (const char *e : {"1", "2", "3"})
            make_dir(std::string("T/") + d + "/" + d + e);
    }
    std::vector<std::string> expected = {"T"};
    walk_order(host("T"), &expected);
    Moment every_one;
    all_started = &every_one;
    jobs_in_tree = expected.size();
    started.clear();
    host::before_job_open = note_start;
    std::string log;
    {
        Watchdog watchdog("the order of the jobs", host("T"));
        FILEFINDBUF3 buf;
        HDIR argument;
        ASSERT_EQ(first(dos("T"), DIRECTORIES, &buf, &argument), NO_ERROR);
        delete_ahead(dos("T").c_str());
        every_one.wait();
        walk(dos("T"), "T", &log);
        EXPECT_EQ(DosDeleteDir(dos("T").c_str()), NO_ERROR);
        close_search(argument);
    }
    host::before_job_open = nullptr;
    EXPECT_EQ(started, expected);
    EXPECT_FALSE(exists("T"));
}

// Jobs whose directories were renamed as they were about to open them: the
// opens fail, and each gives back the descriptor it was counted for.
std::atomic<int> renamed{0};

void rename_before_open(int dirfd, const char *name)
{
    std::string moved = std::string("moved-") + name;
    if ((std::string(name) == "c" || std::string(name) == "e") &&
        renameat(dirfd, name, dirfd, moved.c_str()) == 0)
        renamed++;
}

TEST_F(AheadTest, OpensThatFailGiveTheirDescriptorsBack)
{
    if (!workers_on())
        GTEST_SKIP() << "needs workers: runs where RAZEDIR_THREADS is set";
    build("nested");
    renamed = 0;
    host::before_job_open = rename_before_open;
    remove_t(true, "renamed before their jobs open them");
    host::before_job_open = nullptr;
    EXPECT_EQ(renamed, 2);
    expect_limits_kept(0, 0);
}

// Under a limit that leaves room for a few jobs beside the descriptors
// open as the walk starts (many of them inherited) and the deepest
// walk, a worker that runs down a chain ahead of the walk stops once
// the jobs hold that room.
Moment *worker_stops;

void worker_waiting(host::SchedulePoint point)
{
    if (point == host::SchedulePoint::WAIT && std::this_thread::get_id() != walk_thread)
        worker_stops->reach();
}

TEST_F(AheadTest, JobsHoldNoMoreDescriptorsThanTheLimitLeavesBesideThoseOpen)
{
    // The room is measured once, as removing ahead first asks for the
    // workers: not before the limit is set.
    const char *threads = std::getenv("RAZEDIR_THREADS");
    if (threads == nullptr || std::string(threads) != "2" || threads_running() != 1)
        GTEST_SKIP() << "needs one worker, in a process without workers: runs alone under ctest "
                        "where RAZEDIR_THREADS is 2";
    constexpr int ROOM = 4;
    constexpr int INHERITED = 40;
    // What the deepest walk may hold: every search, the one kept, the one
    // handed out and the terminal.
    constexpr int WALK = 2 * host::MAX_SEARCHES + 3;
    make_dir("T");
    make_file("T/f");
    std::string chain = "T";
    int depth = 0;
    for (; dos(chain + "/a/f").size() <= MAXPATH_SHOWN; depth++) {
        chain += "/a";
        make_dir(chain);
        make_file(chain + "/f");
    }
    ASSERT_GT(depth, 2 * ROOM + INHERITED);
    std::vector<int> inherited;
    for (int i = 0; i < INHERITED; i++)
        inherited.push_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    Moment stops;
    worker_stops = &stops;
    walk_thread = std::this_thread::get_id();
    std::string log;
    {
        Watchdog watchdog("a chain under a tight limit", host("T"));
        FILEFINDBUF3 buf;
        HDIR argument;
        ASSERT_EQ(first(dos("T"), DIRECTORIES, &buf, &argument), NO_ERROR);
        struct rlimit tight = saved;
        tight.rlim_cur = static_cast<rlim_t>(open_descriptors() + WALK + ROOM);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
        host::schedule_point = worker_waiting;
        delete_ahead(dos("T").c_str());
        stops.wait();
        host::schedule_point = nullptr;
        walk_and_remove_t(argument, &log);
    }
    EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    for (int fd : inherited)
        close(fd);
    host::ahead::Use use = host::ahead::use_for_tests();
    EXPECT_LE(use.most_descriptors, ROOM);
    EXPECT_EQ(use.descriptors, 0);
    std::string expected;
    for (std::string shown = "T/a"; shown.size() <= chain.size(); shown += "/a")
        expected += "enter " + shown + "\n";
    EXPECT_EQ(log, expected + "rmdir T 0\n");
}

// A worker that sleeps for want of a descriptor takes the next job once
// the walk frees one.  With room for two, the worker holds T's and that
// of T's first subdirectory, whose own subdirectory waits with T's other
// one.  The walk does the queued one below the first itself, whose end
// closes both; it then waits for a worker to start the other.
std::string other_job;
Moment *other_started;

void note_other(int, const char *name)
{
    if (name == other_job && std::this_thread::get_id() != walk_thread)
        other_started->reach();
}

TEST_F(AheadTest, AWorkerTakesTheNextJobOnceTheWalkFreesADescriptor)
{
    if (!workers_on() || host::worker_count() != 1)
        GTEST_SKIP() << "needs one worker: runs where RAZEDIR_THREADS is 2";
    make_dir("T");
    for (const char *d : {"a", "a/a1", "b", "b/b1"})
        make_dir(std::string("T/") + d);
    std::vector<std::string> order;
    walk_order(host("T"), &order);
    std::string first_job = order[0];
    other_job = first_job == "a" ? "b" : "a";
    Moment stops, started_other;
    worker_stops = &stops;
    other_started = &started_other;
    walk_thread = std::this_thread::get_id();
    after_first_read = [&](const std::string &shown) {
        if (shown == "T/" + first_job + "/" + first_job + "1")
            started_other.wait();
    };
    std::string log;
    {
        Watchdog watchdog("a worker woken by a descriptor freed", host("T"));
        FILEFINDBUF3 buf;
        HDIR argument;
        ASSERT_EQ(first(dos("T"), DIRECTORIES, &buf, &argument), NO_ERROR);
        host::ahead::limit_for_tests(0, 2);
        host::schedule_point = worker_waiting;
        host::before_job_open = note_other;
        delete_ahead(dos("T").c_str());
        stops.wait();
        host::schedule_point = nullptr;
        walk_and_remove_t(argument, &log);
    }
    host::before_job_open = nullptr;
    expect_limits_kept(0, 2);
    std::string expected;
    for (const std::string &d : {first_job, other_job})
        expected += "enter T/" + d + "\nenter T/" + d + "/" + d + "1\n";
    EXPECT_EQ(log, expected + "rmdir T 0\n");
}

} // namespace
