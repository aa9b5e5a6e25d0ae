// The keyboard and the screen: the controlling terminal, read one key at
// a time, and written to straight.
#include <fcntl.h>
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

void enter_single_key()
{
    tcsetattr(tty, TCSANOW, &single_key);
    in_single_key = 1;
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
// or a stop, after which single-key mode is taken again if the program is
// in the foreground, and the read goes on.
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
        if (tcgetpgrp(tty) == getpgrp())
            enter_single_key();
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

// Reads one byte, in single-key mode where the terminal has modes.  The
// mode changes with TCSANOW so that keys typed ahead stay.  No signal
// comes between a change of mode and the change of the handlers.
ssize_t read_key(int fd, bool have_mode, unsigned char *key)
{
    sigset_t blocked, outside;
    if (have_mode) {
        sigfillset(&blocked);
        sigprocmask(SIG_BLOCK, &blocked, &outside);
        catch_signals();
        enter_single_key();
        sigprocmask(SIG_SETMASK, &outside, nullptr);
    }
    ssize_t n;
    do
        n = read(fd, key, 1);
    while (n < 0 && errno == EINTR);
    // A hangup wakes the read before its SIGHUP comes: the program goes
    // the way of that signal now, without a word more.
    if (have_mode && n <= 0 && hung_up(fd))
        raise(SIGHUP);
    if (have_mode) {
        sigprocmask(SIG_BLOCK, &blocked, nullptr);
        leave_single_key();
        release_signals();
        sigprocmask(SIG_SETMASK, &outside, nullptr);
    }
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
    if (n != 1)
        return -1;

    // The signal keys act as they would have, now that the mode is back.
    if (have_mode && (saved.c_lflag & ISIG) != 0 && key != _POSIX_VDISABLE) {
        if (key == saved.c_cc[VINTR])
            raise(SIGINT);
        else if (key == saved.c_cc[VQUIT])
            raise(SIGQUIT);
    }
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
