// Removing ahead while another process moves a directory out of the
// tree: once the move has returned, the jobs delete nothing below it
// unless the walk alone would have gone on there (it was inside it),
// and the walk shows what it alone shows for that moment.
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ahead_fixture.h"
#include "engine_for_tests.h"
#include "platform.h"

namespace {

using namespace ahead_test;

// Every entry below the directory dir, as paths relative to it, sorted.
void list_below(const std::string &dir, const std::string &rel, std::vector<std::string> *out)
{
    DIR *d = opendir((dir + rel).c_str());
    if (d == nullptr)
        return;
    while (struct dirent *e = readdir(d)) {
        if (is_dot_name(e->d_name))
            continue;
        std::string path = rel + "/" + e->d_name;
        out->push_back(path);
        if (e->d_type == DT_DIR)
            list_below(dir, path, out);
    }
    closedir(d);
}

std::vector<std::string> listing(const std::string &dir)
{
    std::vector<std::string> out;
    list_below(dir, "", &out);
    std::sort(out.begin(), out.end());
    return out;
}

// Where a case moves a directory of T to out/: right as the job of job
// looks at its batch-th batch while the walk waits in T, having
// handed out nothing; or, where job is null, as the walk itself has
// read the directory shown as walk_at.  Alone, the walk meets the
// move right after it read the moved directory's parent, or at walk_at.
struct Move {
    const char *what;
    const char *moved; // below T
    const char *job;
    int batch;
    const char *walk_at;
};

const Move MOVES[] = {
    {"a job's own directory, at its first batch", "P/x/z", "z", 1, nullptr},
    {"a job's own directory, at its second batch", "P/x/z", "z", 2, nullptr},
    {"a job's parent, at the job's first batch", "P/x", "z", 1, nullptr},
    {"a job's parent, at the job's second batch", "P/x", "z", 2, nullptr},
    {"an ancestor right below T, at a job's first batch", "P", "z", 1, nullptr},
    {"an ancestor right below T, at a job's second batch", "P", "z", 2, nullptr},
    {"a directory the walk is in", "P", nullptr, 0, "T/P"},
};

// What the hooks share with the test: the case, the root, and the move
// once made, with what it took out of the tree.
const Move *current = nullptr;
std::string test_root;
std::atomic<int> batches_seen{0};
std::mutex moving;
std::condition_variable move_made;
bool moved = false;                   // guarded by moving
std::vector<std::string> right_after; // guarded by moving
// The directories, other than the case's job's, of which a job looked at
// a batch before the move: it may delete that batch's files after it
// (rule 8 lets a move reach the batch a job had begun).  Guarded by
// moving.
std::set<std::string> begun_before;

std::string base_name(const std::string &path)
{
    return path.substr(path.rfind('/') + 1);
}

void move_out()
{
    std::string target = test_root + "/out/" + base_name(current->moved);
    std::lock_guard<std::mutex> hold(moving);
    if (moved)
        return;
    int made = rename((test_root + "/T/" + current->moved).c_str(), target.c_str());
    // Jobs may have removed the directory the walk is about to enter.
    if (made != 0 && errno == ENOENT && current->job == nullptr)
        return;
    ASSERT_EQ(made, 0);
    right_after = listing(target);
    moved = true;
    move_made.notify_all();
}

void at_job_batch(int, const char *name)
{
    bool the_job = current->job != nullptr && std::string(name) == current->job;
    if (the_job && ++batches_seen == current->batch) {
        move_out();
        return;
    }
    std::lock_guard<std::mutex> hold(moving);
    if (!moved && !the_job)
        begun_before.insert(name);
}

class MoveTest : public AheadTest {
  protected:
    void TearDown() override
    {
        host::before_job_batch = nullptr;
        AheadTest::TearDown();
    }

    // T/P/x/z takes two reads of a job's batch: its long names fill more
    // than one.
    void build_tree()
    {
        stays = {"T"};
        make_dir("out");
        for (const char *d :
             {"T", "T/A", "T/A/g", "T/P", "T/P/y", "T/P/x", "T/P/x/s", "T/P/x/z", "T/P/x/z/w"}) {
            make_dir(d);
            make_file(std::string(d) + "/f");
        }
        for (int i = 0; i < 400; i++)
            make_file("T/P/x/z/" + numbered(std::string(100, 'n').c_str(), i));
    }

    void reset(const Move &m)
    {
        current = &m;
        test_root = root;
        batches_seen = 0;
        std::lock_guard<std::mutex> hold(moving);
        moved = false;
        right_after.clear();
        begun_before.clear();
    }

    // The walk, alone, where the move comes as it read the moved
    // directory's parent or the directory the case names.
    std::string alone(const Move &m)
    {
        reset(m);
        std::string parent = std::string("T/") + m.moved;
        parent = parent.substr(0, parent.rfind('/'));
        std::string at = m.walk_at != nullptr ? m.walk_at : parent;
        after_first_read = [at](const std::string &shown) {
            if (shown == at)
                move_out();
        };
        build_tree();
        std::string log = remove_t(false, std::string("alone: ") + m.what);
        after_first_read = nullptr;
        return log;
    }

    // The walk with jobs ahead, the move made by the hook of a job
    // while the walk waits in T, or by the walk as alone.
    std::string ahead(const Move &m, std::uint64_t seed)
    {
        reset(m);
        if (m.walk_at != nullptr) {
            std::string at = m.walk_at;
            after_first_read = [at](const std::string &shown) {
                if (shown == at)
                    move_out();
            };
        } else {
            after_first_read = [](const std::string &shown) {
                if (shown != "T")
                    return;
                std::unique_lock<std::mutex> hold(moving);
                bool made = move_made.wait_for(hold, std::chrono::seconds(HANG_LIMIT / 2),
                                               [] { return moved; });
                ASSERT_TRUE(made) << "no job reached the move";
            };
            host::before_job_batch = at_job_batch;
        }
        build_tree();
        schedule_seed = seed;
        host::schedule_point = seed != 0 ? pause_at : nullptr;
        std::string log = remove_t(true, std::string(m.what) + ", seed " + std::to_string(seed));
        host::schedule_point = nullptr;
        host::before_job_batch = nullptr;
        after_first_read = nullptr;
        return log;
    }

    bool made_move()
    {
        std::lock_guard<std::mutex> hold(moving);
        return moved;
    }

    // What the moved directory holds now.
    std::vector<std::string> moved_holds(const Move &m)
    {
        std::lock_guard<std::mutex> hold(moving);
        EXPECT_TRUE(moved) << "not moved";
        return listing(root + "/out/" + base_name(m.moved));
    }
    std::vector<std::string> held_right_after()
    {
        std::lock_guard<std::mutex> hold(moving);
        return right_after;
    }

    // What the moved directory held right after the move but for the
    // files that a batch begun before it may have taken since; what
    // it holds now is then the same.  Every directory of the tree holds
    // a file, so one is known by what it holds.
    std::vector<std::string> kept_after(const Move &m, const std::vector<std::string> &now)
    {
        std::lock_guard<std::mutex> hold(moving);
        std::vector<std::string> kept;
        for (const std::string &path : right_after) {
            std::string dir = path.substr(0, path.rfind('/'));
            std::string in = dir.empty() ? base_name(m.moved) : base_name(dir);
            bool file =
                std::none_of(right_after.begin(), right_after.end(), [&](const std::string &p) {
                    return p.compare(0, path.size() + 1, path + "/") == 0;
                });
            bool may_go = file && begun_before.count(in) != 0;
            if (!may_go || std::find(now.begin(), now.end(), path) != now.end())
                kept.push_back(path);
        }
        return kept;
    }
};

TEST_F(MoveTest, NothingMovedOutOfTheTreeIsDeletedUnlessTheWalkIsInIt)
{
    if (!workers_on())
        GTEST_SKIP() << "needs workers: runs where RAZEDIR_THREADS is set";
    int seeds = seeds_asked() / 2;
    for (const Move &m : MOVES) {
        SCOPED_TRACE(m.what);
        std::string expected = alone(m);
        std::vector<std::string> left = moved_holds(m);
        if (m.job != nullptr) {
            EXPECT_EQ(left, held_right_after()) << "alone, the walk went on in it";
        }
        remove_all(host("T"));
        remove_all(host("out"));
        for (int i = 0; i <= seeds; i++) {
            std::uint64_t seed = i == 0 ? 0 : mix(static_cast<std::uint64_t>(i) * 104729u);
            SCOPED_TRACE("seed " + std::to_string(seed));
            std::string log = ahead(m, seed);
            if (!made_move()) {
                // The jobs were done with it before the walk came in.
                remove_all(host("T"));
                remove_all(host("out"));
                continue;
            }
            EXPECT_EQ(log, expected);
            // Where the walk was in it, it went on there as alone;
            // else nothing was deleted there after the move but from
            // batches begun before it.
            std::vector<std::string> now = moved_holds(m);
            EXPECT_EQ(now, m.job != nullptr ? kept_after(m, now) : left);
            expect_limits_kept(0, 0);
            remove_all(host("T"));
            remove_all(host("out"));
            if (HasFailure())
                return;
        }
    }
}

} // namespace
