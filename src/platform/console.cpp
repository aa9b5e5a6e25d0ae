// The keyboard and the screen: the controlling terminal, read one key at
// a time, and written to straight.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform.h"

namespace {

int tty = -2; // the controlling terminal; -1 when there is none

int tty_fd()
{
    if (tty == -2)
        tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    return tty;
}

// The terminal's own mode and the single-key mode of one key read, and
// whether the terminal is in the latter now; the signal handlers read them.
struct termios saved, single_key;
volatile sig_atomic_t in_single_key = 0;
// Set once the program, stopped during a key read, goes on: the read then
// begins again, in a mode read afresh, and the keys before do not count.
volatile sig_atomic_t continued = 0;

// True for the signals whose default action ends or stops the program
// and that can be caught: all but these few.
bool ends_or_stops(int sig)
{
    return sig != SIGKILL && sig != SIGSTOP && sig != SIGCHLD && sig != SIGCONT && sig != SIGURG &&
           sig != SIGWINCH;
}

bool stops(int sig)
{
    return sig == SIGTSTP || sig == SIGTTIN || sig == SIGTTOU;
}

struct sigaction before[NSIG]; // each signal's disposition outside the read
bool caught[NSIG];
sigset_t all_caught;

// True when the program is in the terminal's foreground process group,
// where alone it may take the terminal and read it.
bool in_foreground()
{
    return tcgetpgrp(tty) == getpgrp();
}

// Takes single-key mode in the foreground only: from the background, with
// SIGTTOU blocked as it is here, the change would go through and upset the
// program that has the terminal.
void enter_single_key()
{
    if (in_foreground()) {
        tcsetattr(tty, TCSANOW, &single_key);
        in_single_key = 1;
    }
}

void leave_single_key()
{
    if (in_single_key) {
        tcsetattr(tty, TCSANOW, &saved);
        in_single_key = 0;
    }
}

// Puts the terminal back, then lets the signal take its default action:
// the end of the program (exit status and core dump as the signal's own),
// or a stop, after which the read begins again.
void on_signal(int sig)
{
    int saved_errno = errno;
    leave_single_key();
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigaction(sig, &dfl, nullptr);
    sigset_t just;
    sigemptyset(&just);
    sigaddset(&just, sig);
    raise(sig);
    sigprocmask(SIG_UNBLOCK, &just, nullptr); // the end, or the stop
    if (stops(sig)) {
        sigprocmask(SIG_BLOCK, &just, nullptr);
        struct sigaction again = {};
        again.sa_handler = on_signal;
        again.sa_mask = all_caught;
        sigaction(sig, &again, nullptr);
        continued = 1;
    }
    errno = saved_errno;
}

// For the time of one key read, catches each signal that ends or stops
// the program and has its default action; one ignored stays ignored.
void catch_signals()
{
    sigemptyset(&all_caught);
    for (int sig = 1; sig < NSIG; sig++) {
        caught[sig] = ends_or_stops(sig) && sigaction(sig, nullptr, &before[sig]) == 0 &&
                      before[sig].sa_handler == SIG_DFL;
        if (caught[sig])
            sigaddset(&all_caught, sig);
    }
    struct sigaction act = {};
    act.sa_handler = on_signal;
    act.sa_mask = all_caught;
    for (int sig = 1; sig < NSIG; sig++)
        if (caught[sig])
            sigaction(sig, &act, nullptr);
}

void release_signals()
{
    for (int sig = 1; sig < NSIG; sig++)
        if (caught[sig])
            sigaction(sig, &before[sig], nullptr);
}

// True when the terminal fd was hung up: its calls fail with EIO.
bool hung_up(int fd)
{
    struct termios now;
    return tcgetattr(fd, &now) != 0 && errno == EIO;
}

// The signal that the key stands for in the terminal's own mode, or 0.  In
// single-key mode the terminal sends none: the program does, for it.
int signal_of(unsigned char key)
{
    if (!in_single_key || (saved.c_lflag & ISIG) == 0 || key == _POSIX_VDISABLE)
        return 0;
    if (key == saved.c_cc[VINTR])
        return SIGINT;
    if (key == saved.c_cc[VQUIT])
        return SIGQUIT;
    if (key == saved.c_cc[VSUSP])
        return SIGTSTP;
    return 0;
}

// What the terminal does with a signal key: it drops the keys typed after
// it, unless NOFLSH is set, and sends the signal to its foreground process
// group, which is the program's.  Blocked here, the signal comes with the
// next read_let_in, where its handler puts the terminal back first.
void act_as_terminal(int fd, int sig)
{
    if ((saved.c_lflag & NOFLSH) == 0)
        tcflush(fd, TCIFLUSH);
    kill(0, sig);
}

// One read of fd with the signals let in, as outside the key read.  fd
// does not block, so a signal let in here is taken before the read or
// right after it, never while the program waits.
ssize_t read_let_in(int fd, const sigset_t *outside, unsigned char *key)
{
    sigset_t inside;
    sigprocmask(SIG_SETMASK, outside, &inside);
    ssize_t n = read(fd, key, 1);
    int read_errno = errno;
    sigprocmask(SIG_SETMASK, &inside, nullptr);
    errno = read_errno;
    return n;
}

// Waits until fd has a key, with the signals let in for the wait alone;
// false when it cannot wait.
bool wait_let_in(int fd, const sigset_t *outside)
{
    struct pollfd ready = {fd, POLLIN, 0};
    return ppoll(&ready, 1, nullptr, outside) >= 0 || errno == EINTR;
}

// True once the program, stopped during the key read, goes on in the
// foreground: the question is due again.
bool ask_again()
{
    return continued && in_foreground();
}

// One key from fd, set not to block.  The caught signals are blocked
// but while a read runs and while the program waits, so that none comes
// between a look at `continued` and the wait.  A read from the background
// stops the program by SIGTTIN, as any read there does.  Returns as read
// does, or CONTINUED_AFTER_STOP once the question is due again; a key read
// before that is dropped.
ssize_t wait_for_key(int fd, const sigset_t *outside, unsigned char *key)
{
    for (;;) {
        if (ask_again())
            return CONTINUED_AFTER_STOP;
        ssize_t n = read_let_in(fd, outside, key);
        if (n == 1 && continued)
            continue; // typed before the stop
        if (n == 1 && signal_of(*key) != 0)
            act_as_terminal(fd, signal_of(*key));
        else if (n >= 0 || (errno != EAGAIN && errno != EINTR))
            return n;
        else if (errno == EAGAIN && !ask_again() && !wait_let_in(fd, outside))
            return -1;
    }
}

// Reads one byte, in single-key mode where the terminal has modes, or
// returns CONTINUED_AFTER_STOP.  The mode changes with TCSANOW so that
// keys typed ahead stay.  No signal comes between a change of mode and the
// change of the handlers.
ssize_t read_key(int fd, bool have_mode, unsigned char *key)
{
    sigset_t blocked, outside;
    sigfillset(&blocked);
    sigprocmask(SIG_BLOCK, &blocked, &outside);
    if (have_mode) {
        catch_signals();
        enter_single_key();
    }
    continued = 0;
    int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    ssize_t n = wait_for_key(fd, &outside, key);
    fcntl(fd, F_SETFL, flags);
    // A hangup wakes the read, and the kernel sends its SIGHUP to the
    // session's leader alone: the program goes the way of that signal, once
    // the terminal is put back, without a word more.
    if (have_mode && (n == 0 || n == -1) && hung_up(fd))
        raise(SIGHUP);
    if (have_mode) {
        leave_single_key();
        release_signals();
    }
    sigprocmask(SIG_SETMASK, &outside, nullptr);
    return n;
}

} // namespace

int _getch()
{
    int fd = tty_fd();
    if (fd < 0)
        return -1;
    // One key: no line editing, no echo, no signal keys, for this read only.
    bool have_mode = tcgetattr(fd, &saved) == 0;
    if (have_mode) {
        single_key = saved;
        single_key.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
        single_key.c_cc[VMIN] = 1;
        single_key.c_cc[VTIME] = 0;
    }
    unsigned char key;
    ssize_t n = read_key(fd, have_mode, &key);
    if (n == CONTINUED_AFTER_STOP)
        return CONTINUED_AFTER_STOP;
    if (n != 1)
        return -1;
    if (key == '\n')
        return 13;
    if (key == 127)
        return 8;
    return key;
}

int _putch(int c)
{
    int fd = tty_fd();
    if (fd >= 0) {
        unsigned char ch = static_cast<unsigned char>(c);
        ssize_t written = write(fd, &ch, 1);
        (void)written; // the screen is best effort
    }
    return c;
}

// A standard stream keeps its place for the whole run: each is asked once.
int _isatty(int handle)
{
    static int known[3] = {-1, -1, -1};
    if (handle < 0 || handle > 2)
        return isatty(handle);
    if (known[handle] < 0)
        known[handle] = isatty(handle);
    return known[handle];
}
