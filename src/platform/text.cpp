// Text rules shared by the program, the host and its in-memory double.
#include <cstring>
#include <iostream>

#include "platform.h"

bool is_separator(char c)
{
    return c == '\\' || c == '/';
}

bool is_dot_name(const char *name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

bool holds_backslash(const char *name)
{
    return std::strchr(name, '\\') != nullptr;
}

bool has_drive(const char *path)
{
    return path[0] != '\0' && path[1] == ':';
}

bool bad_drive(const char *path)
{
    return has_drive(path) && path[0] != 'C' && path[0] != 'c';
}

std::size_t prefix_length(const char *path)
{
    // Found from the end: the name after the last separator is short, the
    // path before it may not be, and every file of a tree asks this.
    std::size_t n = std::strlen(path);
    while (n > 0 && !is_separator(path[n - 1]))
        n--;
    if (n == 0 && has_drive(path))
        n = 2;
    return n;
}

bool starts_with_current_dir(const char *path)
{
    return path[0] == '.' && is_separator(path[1]);
}

char upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

char *strupr(char *s)
{
    for (char *p = s; *p != '\0'; p++)
        *p = upper(*p);
    return s;
}

bool same_upper_cased(const char *a, const char *b)
{
    for (; *a != '\0' && upper(*a) == upper(*b); a++, b++) {
    }
    return upper(*a) == upper(*b);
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

const char *name_pattern(const char *last)
{
    return std::strcmp(last, "*.*") == 0 ? "*" : last;
}

bool has_wildcard(const char *name)
{
    return std::strpbrk(name, "*?") != nullptr;
}

bool wild_match(const char *p, const char *s)
{
    const char *star = nullptr, *resume = nullptr;
    while (*s != '\0') {
        if (*p == '*') {
            if (p[1] == '\0')
                return true; // a last "*" takes the rest, whatever it is
            star = p++;
            resume = s;
        } else if (*p == '?') {
            p++;
            s += char_length(s);
        } else if (*p == *s) {
            p++;
            s++;
        } else if (star != nullptr) {
            p = star + 1;
            s = resume += char_length(resume);
        } else {
            return false;
        }
    }
    while (*p == '*')
        p++;
    return *p == '\0';
}

bool is_control(char c)
{
    return (c >= 0x01 && c <= 0x1F) || c == 0x7F;
}

void put_shown(std::ostream &os, const char *s)
{
    if (_isatty(&os == &std::cout ? 1 : 2) == 0) {
        os << s;
        return;
    }
    for (; *s != '\0'; s++)
        os.put(is_control(*s) ? '?' : *s);
}
