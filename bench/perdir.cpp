// perdir: the benchmark's per-directory parallel remover, a peer of the
// parallel mode.
//
//   perdir TREE THREADS
//
// One task per directory: the task reads its directory a buffer at a time,
// queues a task for each subdirectory in the buffer and then unlinks the
// buffer's other entries; the directory is removed by whichever task
// finishes its last child (or by its own task, when it has none).  Every
// directory stays open until it is removed, so the limit of open files is
// raised first.  Prints what fails and exits 1; no other output.
//
// It is meant to be the fastest remover of its kind, so that the parallel
// mode is measured against a fair peer:
// - a buffer's subdirectories are queued before its files are unlinked, so
//   that a chain of directories is handed on at the pace of an open and a
//   read, not of unlinking every file read before the next directory;
// - a directory is removed while it is still open and closed after: its
//   last reference then goes at the close, and with it the freeing of its
//   blocks (on a disk mounted with discard, a wait for the device), outside
//   the lock of its parent, which the removal of every sibling waits for;
// - the entries' types are taken from the directory (a status call only
//   where it gives none), read with getdents64 into a large buffer;
// - the tasks of one buffer are queued at once, waking no more workers than
//   there are tasks;
// - nothing of the C++ run-time is used (threads, memory and atomics come
//   from the C library and the compiler), so that the benchmark can leave
//   the C++ library unloaded, and the first thread is a worker too.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Node {
    Node *parent;
    const char *name; // stored just after the node
    Node *next;       // in the queue of tasks
    int fd;
    std::atomic<long> pending; // its own reading, and each child not yet removed
};

pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t wake = PTHREAD_COND_INITIALIZER;
Node *tasks = nullptr; // the newest first: depth first, fewer directories open
int waiting = 0;       // workers waiting for a task
bool done = false;
std::atomic<bool> failed{false};

// Enough for a few thousand entries of a large directory in one call.
const size_t READ_BUFFER = 64 * 1024;

void fail(const Node *n, const char *name, const char *what)
{
    fprintf(stderr, "perdir: %s %s/%s: %s\n", what, n->name, name, strerror(errno));
    failed = true;
}

Node *new_node(Node *parent, const char *name)
{
    size_t size = strlen(name) + 1;
    void *memory = malloc(sizeof(Node) + size);
    if (memory == nullptr) {
        fprintf(stderr, "perdir: out of memory\n");
        exit(1);
    }
    char *copy = static_cast<char *>(memory) + sizeof(Node);
    memcpy(copy, name, size);
    return new (memory) Node{parent, copy, nullptr, -1, {1}};
}

void delete_node(Node *n)
{
    n->~Node();
    free(n);
}

// Queues the chain first..last of count tasks and wakes as many waiting
// workers, or all of them.
void push(Node *first, Node *last, int count)
{
    pthread_mutex_lock(&mu);
    last->next = tasks;
    tasks = first;
    int woken = count < waiting ? count : waiting;
    bool all = woken == waiting;
    pthread_mutex_unlock(&mu);
    if (woken == 0) {
        return;
    }
    if (all) {
        pthread_cond_broadcast(&wake);
        return;
    }
    for (int i = 0; i < woken; i++) {
        pthread_cond_signal(&wake);
    }
}

// The next task, or nullptr when the tree is gone.
Node *pop()
{
    pthread_mutex_lock(&mu);
    while (tasks == nullptr && !done) {
        waiting++;
        pthread_cond_wait(&wake, &mu);
        waiting--;
    }
    Node *n = tasks;
    if (n != nullptr) {
        tasks = n->next;
    }
    pthread_mutex_unlock(&mu);
    return n;
}

void finish_all()
{
    pthread_mutex_lock(&mu);
    done = true;
    pthread_mutex_unlock(&mu);
    pthread_cond_broadcast(&wake);
}

// One child of n is gone (or n's reading is over): the last one removes n,
// which is then a child gone of its parent.
void finish(Node *n)
{
    while (n != nullptr && n->pending.fetch_sub(1) == 1) {
        Node *parent = n->parent;
        int at = parent != nullptr ? parent->fd : AT_FDCWD;
        if (unlinkat(at, n->name, AT_REMOVEDIR) != 0) {
            fail(n, "", "rmdir");
        }
        if (n->fd >= 0) {
            close(n->fd);
        }
        if (parent == nullptr) {
            finish_all();
        }
        delete_node(n);
        n = parent;
    }
}

bool is_dot_or_dotdot(const char *name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Whether e is a subdirectory; where the directory gave no type, learns it
// with a status call (without following a symbolic link) and writes it into
// e, DT_UNKNOWN staying where that fails.
bool is_subdirectory(const Node *n, dirent64 *e)
{
    if (e->d_type == DT_UNKNOWN) {
        struct stat st;
        if (fstatat(n->fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            fail(n, e->d_name, "stat");
            return false;
        }
        e->d_type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
    }
    return e->d_type == DT_DIR;
}

// Queues a task for every subdirectory among the size bytes of entries in
// buf.
void queue_subdirectories(Node *n, char *buf, long size)
{
    Node *first = nullptr;
    Node *last = nullptr;
    int count = 0;
    for (long at = 0; at < size;) {
        dirent64 *e = reinterpret_cast<dirent64 *>(buf + at);
        at += e->d_reclen;
        if (is_dot_or_dotdot(e->d_name) || !is_subdirectory(n, e)) {
            continue;
        }
        Node *child = new_node(n, e->d_name);
        child->next = first;
        first = child;
        if (last == nullptr) {
            last = child;
        }
        count++;
    }
    if (count > 0) {
        n->pending.fetch_add(count);
        push(first, last, count);
    }
}

// Unlinks the entries of buf that queue_subdirectories left: all but the
// subdirectories and those whose type it could not learn.
void unlink_files(Node *n, char *buf, long size)
{
    for (long at = 0; at < size;) {
        dirent64 *e = reinterpret_cast<dirent64 *>(buf + at);
        at += e->d_reclen;
        if (is_dot_or_dotdot(e->d_name) || e->d_type == DT_DIR || e->d_type == DT_UNKNOWN) {
            continue;
        }
        if (unlinkat(n->fd, e->d_name, 0) != 0) {
            fail(n, e->d_name, "unlink");
        }
    }
}

void work(Node *n)
{
    int at = n->parent != nullptr ? n->parent->fd : AT_FDCWD;
    n->fd = openat(at, n->name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (n->fd < 0) {
        fail(n, "", "open");
    } else {
        alignas(dirent64) char buf[READ_BUFFER];
        long size;
        while ((size = getdents64(n->fd, buf, sizeof buf)) > 0) {
            queue_subdirectories(n, buf, size);
            unlink_files(n, buf, size);
        }
        if (size < 0) {
            fail(n, "", "read");
        }
    }
    finish(n);
}

void *worker(void *)
{
    for (Node *n = pop(); n != nullptr; n = pop()) {
        work(n);
    }
    return nullptr;
}

} // namespace

int main(int argc, char **argv)
{
    int threads = argc == 3 ? atoi(argv[2]) : 0;
    if (threads < 1) {
        fprintf(stderr, "usage: perdir TREE THREADS\n");
        return 2;
    }
    rlimit files;
    if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    Node *root = new_node(nullptr, argv[1]);
    push(root, root, 1);
    pthread_t *others = static_cast<pthread_t *>(calloc(threads, sizeof(pthread_t)));
    if (others == nullptr) {
        fprintf(stderr, "perdir: out of memory\n");
        return 1;
    }
    for (int i = 0; i < threads - 1; i++) {
        if (pthread_create(&others[i], nullptr, worker, nullptr) != 0) {
            fprintf(stderr, "perdir: cannot start a thread\n");
            return 1;
        }
    }
    worker(nullptr);
    for (int i = 0; i < threads - 1; i++) {
        pthread_join(others[i], nullptr);
    }
    return failed ? 1 : 0;
}
