// perdir: the benchmark's per-directory parallel remover, a peer of the
// parallel mode.
//
//   perdir TREE THREADS
//
// One task per directory: the task reads its directory and unlinks each
// file where it reads it, and queues a task for each subdirectory; the
// directory is removed by whichever task finishes its last child (or by
// its own task, when it has none).  Every directory stays open until it is
// removed, so the limit of open files is raised first.  Prints what fails
// and exits 1; no other output.
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct Node {
    Node *parent;
    std::string name;
    int fd = -1;
    std::atomic<long> pending{1}; // its own reading, and each child not yet removed
};

std::mutex mu;
std::condition_variable wake;
std::vector<Node *> tasks; // the newest first: depth first, fewer directories open
bool done = false;
std::atomic<bool> failed{false};

void fail(const Node *n, const char *name, const char *what)
{
    fprintf(stderr, "perdir: %s %s/%s: %s\n", what, n->name.c_str(), name, strerror(errno));
    failed = true;
}

void push(Node *n)
{
    std::lock_guard<std::mutex> lock(mu);
    tasks.push_back(n);
    wake.notify_one();
}

void finish_all()
{
    std::lock_guard<std::mutex> lock(mu);
    done = true;
    wake.notify_all();
}

// One child of n is gone (or n's reading is over): the last one removes n,
// which is then a child gone of its parent.
void finish(Node *n)
{
    while (n != nullptr && n->pending.fetch_sub(1) == 1) {
        Node *parent = n->parent;
        close(n->fd);
        int at = parent != nullptr ? parent->fd : AT_FDCWD;
        if (unlinkat(at, n->name.c_str(), AT_REMOVEDIR) != 0) {
            fail(n, "", "rmdir");
        }
        if (parent == nullptr) {
            finish_all();
        }
        delete n;
        n = parent;
    }
}

bool is_directory(int dirfd, const dirent *e)
{
    if (e->d_type != DT_UNKNOWN) {
        return e->d_type == DT_DIR;
    }
    struct stat st;
    return fstatat(dirfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

void work(Node *n)
{
    int at = n->parent != nullptr ? n->parent->fd : AT_FDCWD;
    n->fd = openat(at, n->name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (n->fd < 0) {
        fail(n, "", "open");
        exit(1);
    }
    DIR *d = fdopendir(dup(n->fd));
    if (d == nullptr) {
        fail(n, "", "fdopendir");
        exit(1);
    }
    for (dirent *e = readdir(d); e != nullptr; e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) {
            continue;
        }
        if (is_directory(n->fd, e)) {
            n->pending.fetch_add(1);
            push(new Node{n, e->d_name});
        } else if (unlinkat(n->fd, e->d_name, 0) != 0) {
            fail(n, e->d_name, "unlink");
        }
    }
    closedir(d);
    finish(n);
}

void worker()
{
    for (;;) {
        Node *n;
        {
            std::unique_lock<std::mutex> lock(mu);
            wake.wait(lock, [] { return done || !tasks.empty(); });
            if (tasks.empty()) {
                return;
            }
            n = tasks.back();
            tasks.pop_back();
        }
        work(n);
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3 || atoi(argv[2]) < 1) {
        fprintf(stderr, "usage: perdir TREE THREADS\n");
        return 2;
    }
    rlimit files;
    if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    push(new Node{nullptr, argv[1]});
    std::vector<std::thread> threads;
    for (int i = 0; i < atoi(argv[2]); i++) {
        threads.emplace_back(worker);
    }
    for (std::thread &t : threads) {
        t.join();
    }
    return failed ? 1 : 0;
}
