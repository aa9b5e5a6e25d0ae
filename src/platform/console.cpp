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

} // namespace

int _getch()
{
    int fd = tty_fd();
    if (fd < 0)
        return -1;
    // One key: no line editing, no echo, no signal keys, for this read
    // only.  The mode changes with TCSANOW so that keys typed ahead stay.
    struct termios saved;
    bool have_mode = tcgetattr(fd, &saved) == 0;
    if (have_mode) {
        struct termios raw = saved;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        tcsetattr(fd, TCSANOW, &raw);
    }
    unsigned char key;
    ssize_t n;
    do
        n = read(fd, &key, 1);
    while (n < 0 && errno == EINTR);
    if (have_mode)
        tcsetattr(fd, TCSANOW, &saved);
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

char *strupr(char *s)
{
    for (char *p = s; *p != '\0'; p++)
        if (*p >= 'a' && *p <= 'z')
            *p = static_cast<char>(*p - 'a' + 'A');
    return s;
}

int char_length(const char *s)
{
    auto byte = [s](int i) { return static_cast<unsigned char>(s[i]); };
    unsigned char lead = byte(0);
    if (lead < 0xC2 || lead > 0xF4)
        return lead == 0 ? 0 : 1;
    int len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    // The second byte's range rules out overlong forms, the surrogates and
    // code points above U+10FFFF; the end of the text fails every test.
    unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    if (byte(1) < low || byte(1) > high)
        return 1;
    for (int i = 2; i < len; i++)
        if ((byte(i) & 0xC0) != 0x80)
            return 1;
    return len;
}
