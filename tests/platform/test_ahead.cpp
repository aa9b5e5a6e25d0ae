// Removing ahead, on real directories: with workers removing a tree while
// the walk goes over it, every step the walk shows and everything that
// stays must be those of the walk alone, whatever the schedule, with a
// pool of a few records or few descriptors, and where the tree changes
// under the walk.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ahead_fixture.h"
#include "engine_for_tests.h"
#include "platform.h"

namespace {

using namespace ahead_test;

TEST_F(AheadTest, JobsChangeNothingTheWalkShowsOrLeaves)
{
    if (!workers_on())
        GTEST_SKIP() << "needs workers: runs where RAZEDIR_THREADS is set";
    for (const char *shape : SHAPES)
        compare(shape, {{0, 0, 0}, {0, 1, 0}});
}

// A pool of a few records makes the jobs hand their reading over to the
// walk; the last two limits leave the pool full in a directory's last
// reads.
TEST_F(AheadTest, APoolOfAFewRecordsChangesNothing)
{
    if (!workers_on())
        GTEST_SKIP() << "needs workers: runs where RAZEDIR_THREADS is set";
    for (const char *shape : SHAPES)
        if (shape != FULL_POOL)
            compare(shape, {{2, 0, 0}, {3, 0, 0}, {4, 0, 0}});
    compare("last batch of one", {{2046, 0, 0}, {2047, 0, 0}});
}

// RAZEDIR_SCHEDULE_SEEDS seeds for each shape.
TEST_F(AheadTest, ManySchedulesChangeNothing)
{
    if (!workers_on())
        GTEST_SKIP() << "needs workers: runs where RAZEDIR_THREADS is set";
    for (const char *shape : SHAPES)
        compare(shape, schedules(shape, seeds_asked()));
}

// A directory renamed or removed by another process after its parent was
// read and before its job opens it: the walk meets what the walk
// alone would have met there.
TEST_F(AheadTest, ADirectoryChangedBeforeItsJobOpensIt)
{
    if (!workers_on())
        GTEST_SKIP() << "needs workers: runs where RAZEDIR_THREADS is set";
    static std::string root_of_test;
    root_of_test = root;
    static int change;
    using Change = void (*)(int, const char *);
    const Change changes[] = {
        [](int dirfd, const char *name) {
            if (std::string(name) == "c")
                renameat(dirfd, "c", dirfd, "moved");
        },
        [](int dirfd, const char *name) {
            if (std::string(name) == "c") {
                unlinkat(dirfd, "c/g/x", 0);
                unlinkat(dirfd, "c/g/y", 0);
                unlinkat(dirfd, "c/g", AT_REMOVEDIR);
            }
        },
    };
    const char *rounds_value = std::getenv("RAZEDIR_RACE_ROUNDS");
    int rounds = rounds_value != nullptr ? std::atoi(rounds_value) : 20;
    for (change = 0; change < 2; change++) {
        SCOPED_TRACE(change == 0 ? "renamed" : "emptied of g");
        // Alone, the change comes right after the walk read T/a.
        after_first_read = [this](const std::string &shown) {
            if (shown != "T/a")
                return;
            int fd = open(host("T/a").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            if (change == 0)
                renameat(fd, "c", fd, "moved");
            else {
                unlinkat(fd, "c/g/x", 0);
                unlinkat(fd, "c/g/y", 0);
                unlinkat(fd, "c/g", AT_REMOVEDIR);
            }
            close(fd);
        };
        build("nested");
        stays.push_back("T/a/moved");
        std::string expected = remove_t(false, "alone");
        after_first_read = nullptr;
        remove_all(host("T"));
        for (int round = 0; round < rounds; round++) {
            build("nested");
            stays.push_back("T/a/moved");
            schedule_seed = static_cast<std::uint64_t>(round + 1);
            host::schedule_point = round % 2 != 0 ? pause_at : nullptr;
            host::before_job_open = changes[change];
            std::string log = remove_t(true, "round " + std::to_string(round));
            host::before_job_open = nullptr;
            host::schedule_point = nullptr;
            EXPECT_EQ(log, expected) << "round " << round;
            remove_all(host("T"));
            if (HasFailure())
                return;
        }
    }
}

// Every descriptor removing ahead opens is closed by the time the
// searches close: searches that hand out directories never entered, and
// handovers of readings that no search picked up.
TEST_F(AheadTest, EveryDescriptorIsClosedWhenTheSearchesClose)
{
    if (!workers_on())
        GTEST_SKIP() << "needs workers: runs where RAZEDIR_THREADS is set";
    // Without the schedule fuzzer, then under it: a job that waits for a
    // record below a directory the walk steps over must be let go.
    for (std::uint64_t seed : {0u, 11u, 12u, 13u, 14u})
        for (int records : {0, 2, 3}) {
            std::string what = "descriptors, records " + std::to_string(records) + ", seed " +
                               std::to_string(seed);
            SCOPED_TRACE(what);
            int before = open_descriptors();
            build("wide, several reads");
            host::ahead::limit_for_tests(records, 0);
            schedule_seed = seed;
            host::schedule_point = seed != 0 ? pause_at : nullptr;
            step_over_t(what);
            if (HasFatalFailure())
                return;
            host::schedule_point = nullptr;
            expect_limits_kept(records, 0);
            host::ahead::limit_for_tests(0, 0);
            EXPECT_EQ(open_descriptors(), before);
            remove_all(host("T"));
            if (HasFailure())
                return;
        }
}

// A directory the walk steps over without entering: the jobs queued
// below it are never done.  With one descriptor for the jobs, T's holds
// it while T is open, so no worker starts one; the walk does a's job
// as it hands a out, which records c, and must not wait for c's.
TEST_F(AheadTest, NoJobIsDoneBelowADirectoryTheWalkStepsOver)
{
    if (!workers_on())
        GTEST_SKIP() << "needs workers: runs where RAZEDIR_THREADS is set";
    make_dir("T");
    make_dir("T/a");
    make_dir("T/a/c");
    make_file("T/a/c/f");
    host::ahead::limit_for_tests(0, 1);
    step_over_t("stepping over a");
    ASSERT_FALSE(HasFatalFailure());
    expect_limits_kept(0, 1);
    EXPECT_TRUE(exists("T/a/c/f"));
}

// Where a directory is mounted on between the moment a search hands it
// out and the moment a worker opens it, the worker does not enter it.
std::string mount_source, mount_target;
std::atomic<bool> reached_m{false};
bool mounted_before_open = false;

void mount_on_m(int, const char *name)
{
    if (std::string(name) != "m")
        return;
    mounted_before_open =
        mount(mount_source.c_str(), mount_target.c_str(), nullptr, MS_BIND, nullptr) == 0;
    reached_m = true;
}

struct Unmount {
    ~Unmount()
    {
        host::before_job_open = nullptr;
        if (mounted_before_open)
            umount2(mount_target.c_str(), MNT_DETACH);
    }
};

TEST_F(HostTest, AWorkerNeverEntersADirectoryMountedOnAfterItsSearchReadIt)
{
    if (!workers_on())
        GTEST_SKIP() << "needs workers: runs where RAZEDIR_THREADS is set";
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting needs root";
    make_mount_shape();
    make_file("outside/other");
    mount_source = host("outside");
    mount_target = host("T/m");
    mounted_before_open = false;
    reached_m = false;
    Unmount unmount;
    host::before_job_open = mount_on_m;

    FILEFINDBUF3 buf;
    HDIR argument, sub;
    ASSERT_EQ(first(dos("T"), DIRECTORIES, &buf, &argument), NO_ERROR);
    delete_ahead(dos("T").c_str());
    ASSERT_EQ(first(dos("T\\*"), DIRECTORIES, &buf, &sub), NO_ERROR);
    // The search has made a job of m; a worker must take it before the
    // search ends it.
    for (int i = 0; i < 20000 && !reached_m; i++)
        usleep(1000);
    ASSERT_TRUE(reached_m) << "no worker took the job";
    while (next(sub, &buf) == NO_ERROR) {
    }
    close_search(sub); // waits for the jobs of the directories it read
    close_search(argument);

    ASSERT_TRUE(mounted_before_open) << "mount is not allowed here";
    EXPECT_TRUE(exists("outside/keep"));
    EXPECT_TRUE(exists("outside/other"));
}

} // namespace
