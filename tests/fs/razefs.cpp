// razefs: a FUSE passthrough of one source directory, for the tests and
// the benchmark.
//
//   razefs [--rewind-empty] [--no-types] [--delay-us N] SOURCE MOUNTPOINT [FUSE options]
//
// --rewind-empty serves a directory handle that has been read and is read
// again from its start (rewound) as empty, as some network file systems do:
// a program that trusts a rewind sees nothing there.  --no-types lists
// every entry without its type (DT_UNKNOWN), as file systems that keep
// none do: a program must ask for it.  --delay-us N waits N microseconds
// in every request, a model of a file system whose every call is a round
// trip.  The number of requests served so far is the extended
// attribute user.razefs.requests of the root (the asking counted too).
#define FUSE_USE_VERSION 312
#include <fuse.h>
#include <fuse_lowlevel.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

const char *source = nullptr;
bool rewind_empty = false;
bool no_types = false;
long delay_ns = 0;
std::atomic<unsigned long> requests{0};
const char REQUESTS_NAME[] = "user.razefs.requests";
// Requests served at once, at most: many, as a server of many clients
// would, so that callers in parallel are not held back by the model.
const unsigned MAX_THREADS = 64;

// Counts the request and waits the delay; every operation starts here.
void serve()
{
    requests.fetch_add(1, std::memory_order_relaxed);
    timespec left = {delay_ns / 1000000000L, delay_ns % 1000000000L};
    while (delay_ns > 0 && nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// The source path of path; false where it would not fit.
bool real(const char *path, char (&out)[PATH_MAX])
{
    int n = snprintf(out, sizeof out, "%s%s", source, path);
    return n >= 0 && n < PATH_MAX;
}

int result(int rc)
{
    return rc < 0 ? -errno : 0;
}

// Runs call on the source path of path, with the result as FUSE wants it.
template <typename Call> int on_real(const char *path, Call call)
{
    serve();
    char p[PATH_MAX];
    if (!real(path, p)) {
        return -ENAMETOOLONG;
    }
    return call(p);
}

struct Dir {
    DIR *dir;
    bool read; // read at least once: a read from the start again is a rewind
};

Dir *dir_of(fuse_file_info *fi)
{
    return reinterpret_cast<Dir *>(fi->fh);
}

int fs_getattr(const char *path, struct stat *st, fuse_file_info *fi)
{
    if (fi != nullptr) { // an open file, which may have no name left
        serve();
        return result(fstat(static_cast<int>(fi->fh), st));
    }
    return on_real(path, [st](const char *p) { return result(lstat(p, st)); });
}

int fs_readlink(const char *path, char *buf, size_t size)
{
    return on_real(path, [buf, size](const char *p) {
        ssize_t n = readlink(p, buf, size - 1);
        if (n < 0) {
            return -errno;
        }
        buf[n] = '\0';
        return 0;
    });
}

int fs_mknod(const char *path, mode_t mode, dev_t dev)
{
    return on_real(path, [mode, dev](const char *p) { return result(mknod(p, mode, dev)); });
}

int fs_mkdir(const char *path, mode_t mode)
{
    return on_real(path, [mode](const char *p) { return result(mkdir(p, mode)); });
}

int fs_unlink(const char *path)
{
    return on_real(path, [](const char *p) { return result(unlink(p)); });
}

int fs_rmdir(const char *path)
{
    return on_real(path, [](const char *p) { return result(rmdir(p)); });
}

int fs_symlink(const char *target, const char *path)
{
    return on_real(path, [target](const char *p) { return result(symlink(target, p)); });
}

int fs_rename(const char *from, const char *to, unsigned int flags)
{
    char f[PATH_MAX];
    if (!real(from, f)) {
        return -ENAMETOOLONG;
    }
    return on_real(to, [&f, flags](const char *t) {
        return result(renameat2(AT_FDCWD, f, AT_FDCWD, t, flags));
    });
}

int fs_link(const char *from, const char *to)
{
    char f[PATH_MAX];
    if (!real(from, f)) {
        return -ENAMETOOLONG;
    }
    return on_real(to, [&f](const char *t) { return result(link(f, t)); });
}

int fs_chmod(const char *path, mode_t mode, fuse_file_info *)
{
    return on_real(path, [mode](const char *p) { return result(chmod(p, mode)); });
}

int fs_chown(const char *path, uid_t uid, gid_t gid, fuse_file_info *)
{
    return on_real(path, [uid, gid](const char *p) { return result(lchown(p, uid, gid)); });
}

int fs_truncate(const char *path, off_t size, fuse_file_info *fi)
{
    if (fi != nullptr) {
        serve();
        return result(ftruncate(static_cast<int>(fi->fh), size));
    }
    return on_real(path, [size](const char *p) { return result(truncate(p, size)); });
}

int fs_utimens(const char *path, const timespec tv[2], fuse_file_info *)
{
    return on_real(path, [tv](const char *p) {
        return result(utimensat(AT_FDCWD, p, tv, AT_SYMLINK_NOFOLLOW));
    });
}

int open_real(const char *path, int flags, mode_t mode, fuse_file_info *fi)
{
    return on_real(path, [flags, mode, fi](const char *p) {
        int fd = open(p, flags, mode);
        if (fd < 0) {
            return -errno;
        }
        fi->fh = static_cast<uint64_t>(fd);
        return 0;
    });
}

int fs_open(const char *path, fuse_file_info *fi)
{
    return open_real(path, fi->flags, 0, fi);
}

int fs_create(const char *path, mode_t mode, fuse_file_info *fi)
{
    return open_real(path, fi->flags | O_CREAT, mode, fi);
}

int fs_read(const char *, char *buf, size_t size, off_t off, fuse_file_info *fi)
{
    serve();
    ssize_t n = pread(static_cast<int>(fi->fh), buf, size, off);
    return n < 0 ? -errno : static_cast<int>(n);
}

int fs_write(const char *, const char *buf, size_t size, off_t off, fuse_file_info *fi)
{
    serve();
    ssize_t n = pwrite(static_cast<int>(fi->fh), buf, size, off);
    return n < 0 ? -errno : static_cast<int>(n);
}

int fs_statfs(const char *path, struct statvfs *st)
{
    return on_real(path, [st](const char *p) { return result(statvfs(p, st)); });
}

int fs_release(const char *, fuse_file_info *fi)
{
    serve();
    return result(close(static_cast<int>(fi->fh)));
}

int fs_fsync(const char *, int data_only, fuse_file_info *fi)
{
    serve();
    int fd = static_cast<int>(fi->fh);
    return result(data_only != 0 ? fdatasync(fd) : fsync(fd));
}

int fs_opendir(const char *path, fuse_file_info *fi)
{
    return on_real(path, [fi](const char *p) {
        DIR *d = opendir(p);
        if (d == nullptr) {
            return -errno;
        }
        Dir *h = static_cast<Dir *>(malloc(sizeof(Dir)));
        if (h == nullptr) {
            closedir(d);
            return -ENOMEM;
        }
        *h = Dir{d, false};
        fi->fh = reinterpret_cast<uint64_t>(h);
        return 0;
    });
}

// Each entry carries its position, so the kernel asks for the rest of a
// listing by the position of the last entry it took.
int fs_readdir(const char *, void *buf, fuse_fill_dir_t fill, off_t off, fuse_file_info *fi,
               fuse_readdir_flags)
{
    serve();
    Dir *h = dir_of(fi);
    if (off == 0 && h->read && rewind_empty) {
        return 0;
    }
    h->read = true;
    if (off == 0) {
        rewinddir(h->dir);
    } else {
        seekdir(h->dir, off);
    }
    errno = 0;
    for (dirent *e = readdir(h->dir); e != nullptr; e = readdir(h->dir)) {
        struct stat st = {};
        st.st_ino = e->d_ino;
        st.st_mode = no_types ? 0 : static_cast<mode_t>(DTTOIF(e->d_type));
        if (fill(buf, e->d_name, &st, telldir(h->dir), static_cast<fuse_fill_dir_flags>(0)) != 0) {
            return 0;
        }
    }
    return -errno;
}

int fs_releasedir(const char *, fuse_file_info *fi)
{
    serve();
    Dir *h = dir_of(fi);
    closedir(h->dir);
    free(h);
    return 0;
}

int fs_access(const char *path, int mask)
{
    return on_real(path, [mask](const char *p) { return result(access(p, mask)); });
}

// The request count on the root; no other extended attribute is kept
// (ENODATA, not ENOTSUP, so the kernel keeps asking).
int fs_getxattr(const char *path, const char *name, char *value, size_t size)
{
    serve();
    if (strcmp(path, "/") != 0 || strcmp(name, REQUESTS_NAME) != 0) {
        return -ENODATA;
    }
    char text[32];
    int n = snprintf(text, sizeof text, "%lu", requests.load(std::memory_order_relaxed));
    if (size == 0) {
        return n;
    }
    if (size < static_cast<size_t>(n)) {
        return -ERANGE;
    }
    memcpy(value, text, static_cast<size_t>(n));
    return n;
}

void *fs_init(fuse_conn_info *, fuse_config *cfg)
{
    cfg->use_ino = 1; // the source's inode numbers, so hard links show as such
    // An unlinked file goes at once, as on a local file system, even while
    // it is open or its release is still on its way: otherwise it would
    // stay as a hidden ".fuse_hidden..." that keeps its directory from
    // being removed.  Requests on the open file come by its handle.
    cfg->hard_remove = 1;
    return nullptr;
}

fuse_operations operations()
{
    fuse_operations ops = {};
    ops.getattr = fs_getattr;
    ops.readlink = fs_readlink;
    ops.mknod = fs_mknod;
    ops.mkdir = fs_mkdir;
    ops.unlink = fs_unlink;
    ops.rmdir = fs_rmdir;
    ops.symlink = fs_symlink;
    ops.rename = fs_rename;
    ops.link = fs_link;
    ops.chmod = fs_chmod;
    ops.chown = fs_chown;
    ops.truncate = fs_truncate;
    ops.open = fs_open;
    ops.read = fs_read;
    ops.write = fs_write;
    ops.statfs = fs_statfs;
    ops.release = fs_release;
    ops.fsync = fs_fsync;
    ops.getxattr = fs_getxattr;
    ops.opendir = fs_opendir;
    ops.readdir = fs_readdir;
    ops.releasedir = fs_releasedir;
    ops.init = fs_init;
    ops.access = fs_access;
    ops.create = fs_create;
    ops.utimens = fs_utimens;
    return ops;
}

int usage()
{
    fprintf(stderr, "usage: razefs [--rewind-empty] [--no-types] [--delay-us N] "
                    "SOURCE MOUNTPOINT [FUSE options]\n");
    return 2;
}

// Mounts and serves until unmounted, in the foreground with -f and with up
// to MAX_THREADS threads unless -s.
int mount_and_serve(int argc, char **argv)
{
    fuse_args args = FUSE_ARGS_INIT(argc, argv);
    fuse_cmdline_opts opts = {};
    if (fuse_parse_cmdline(&args, &opts) != 0 || opts.mountpoint == nullptr) {
        return usage();
    }
    fuse_operations ops = operations();
    fuse *f = fuse_new(&args, &ops, sizeof ops, nullptr);
    int rc = 1;
    if (f != nullptr && fuse_mount(f, opts.mountpoint) == 0) {
        fuse_session *session = fuse_get_session(f);
        if (fuse_set_signal_handlers(session) == 0 && fuse_daemonize(opts.foreground) == 0) {
            fuse_loop_config *config = fuse_loop_cfg_create();
            fuse_loop_cfg_set_max_threads(config, MAX_THREADS);
            rc = opts.singlethread != 0 ? fuse_loop(f) : fuse_loop_mt(f, config);
            fuse_loop_cfg_destroy(config);
            fuse_remove_signal_handlers(session);
        }
        fuse_unmount(f);
    }
    if (f != nullptr) {
        fuse_destroy(f);
    }
    free(opts.mountpoint);
    fuse_opt_free_args(&args);
    return rc == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    int i = 1;
    for (; i < argc && strncmp(argv[i], "--", 2) == 0; i++) {
        if (strcmp(argv[i], "--rewind-empty") == 0) {
            rewind_empty = true;
        } else if (strcmp(argv[i], "--no-types") == 0) {
            no_types = true;
        } else if (strcmp(argv[i], "--delay-us") == 0 && i + 1 < argc) {
            delay_ns = atol(argv[++i]) * 1000L;
        } else {
            return usage();
        }
    }
    if (argc - i < 2) {
        return usage();
    }
    static char full[PATH_MAX];
    if (realpath(argv[i], full) == nullptr) {
        perror(argv[i]);
        return 1;
    }
    source = full;
    // FUSE sees the program's name and what follows the source.
    argv[i] = argv[0];
    return mount_and_serve(argc - i, argv + i);
}
