// Host services: directory search, file and directory removal, the
// keyboard and the screen.  The callers speak in paths with the backslash
// as separator and an optional drive letter; this layer maps them onto the
// host and keeps every step inside an open search's directory handle.
#ifndef RAZEDIR_PLATFORM_H
#define RAZEDIR_PLATFORM_H

#include <cstdint>

#include "text.h"

typedef std::uint32_t APIRET;
typedef std::uint32_t ULONG;
typedef std::uint32_t HDIR;

// Result codes.
constexpr APIRET NO_ERROR = 0;
constexpr APIRET ERR_FILE_NOT_FOUND = 2;
constexpr APIRET ERR_PATH_NOT_FOUND = 3;
constexpr APIRET ERR_TOO_MANY_OPEN_FILES = 4;
constexpr APIRET ERR_ACCESS_DENIED = 5;
constexpr APIRET ERR_INVALID_HANDLE = 6;
constexpr APIRET ERR_NOT_ENOUGH_MEMORY = 8;
constexpr APIRET ERR_INVALID_DRIVE = 15;
constexpr APIRET ERR_NO_FILES = 18;
constexpr APIRET ERR_GEN_FAILURE = 31;
constexpr APIRET ERR_BUFFER_OVERFLOW = 111;
constexpr APIRET ERR_NO_MORE_SEARCH_HANDLES = 113;
constexpr APIRET ERR_INVALID_LEVEL = 124;
constexpr APIRET ERR_FILENAME_EXCED_RANGE = 206;

// Search handles and information levels.
constexpr HDIR HDIR_CREATE = 0xFFFFFFFFu;
constexpr ULONG FIL_STANDARD = 1;

// Attributes: the low byte says what an entry may have, the high byte what
// it must have.
constexpr ULONG FILE_NORMAL = 0x0000;
constexpr ULONG FILE_READONLY = 0x0001;
constexpr ULONG FILE_HIDDEN = 0x0002;
constexpr ULONG FILE_SYSTEM = 0x0004;
constexpr ULONG FILE_DIRECTORY = 0x0010;
constexpr ULONG FILE_ARCHIVED = 0x0020;
constexpr ULONG MUST_HAVE_READONLY = FILE_READONLY << 8;
constexpr ULONG MUST_HAVE_DIRECTORY = FILE_DIRECTORY << 8;

// Longest name of one entry, its terminating zero included.
constexpr int CCHMAXPATHCOMP = 256;

struct FDATE {
    std::uint16_t packed;
};
struct FTIME {
    std::uint16_t packed;
};

// One found entry.  Only attrFile, cchName and achName are filled in.
struct FILEFINDBUF3 {
    ULONG oNextEntryOffset;
    FDATE fdateCreation;
    FTIME ftimeCreation;
    FDATE fdateLastAccess;
    FTIME ftimeLastAccess;
    FDATE fdateLastWrite;
    FTIME ftimeLastWrite;
    ULONG cbFile;
    ULONG cbFileAlloc;
    ULONG attrFile;
    unsigned char cchName;
    char achName[CCHMAXPATHCOMP];
};

// What DosQueryPathInfo reports at FIL_STANDARD; only attrFile is filled in.
struct FILESTATUS3 {
    FDATE fdateCreation;
    FTIME ftimeCreation;
    FDATE fdateLastAccess;
    FTIME ftimeLastAccess;
    FDATE fdateLastWrite;
    FTIME ftimeLastWrite;
    ULONG cbFile;
    ULONG cbFileAlloc;
    ULONG attrFile;
};

// Directory search.  Searches nest, each handle keeps its own position, and
// an entry that a search has returned may be removed before the next call.
APIRET DosFindFirst(const char *pattern, HDIR *handle, ULONG filter, FILEFINDBUF3 *buf, ULONG cbBuf,
                    ULONG *count, ULONG level);
APIRET DosFindNext(HDIR handle, FILEFINDBUF3 *buf, ULONG cbBuf, ULONG *count);
APIRET DosFindClose(HDIR handle);

// How many roots of other mounts the searches have passed over so far,
// each reported on standard error instead of handed out.
ULONG mount_points_skipped();

// Attributes of one entry, without following a symbolic link.
APIRET DosQueryPathInfo(const char *path, ULONG level, FILESTATUS3 *info, ULONG cbInfo);

// True when path, written as the callers write paths and read from the
// current directory, names a directory that is itself no symbolic link:
// one that a search for directories would find there.  No search need be
// open.
bool names_directory(const char *path);

// Removal of an empty directory, and of a file.  DosForceDelete keeps no
// recoverable copy.
APIRET DosDeleteDir(const char *path);
APIRET DosDelete(const char *path);
APIRET DosForceDelete(const char *path);

// The caller has confirmed the directory dir, found by the open search over
// its parent, and is about to remove everything below it with no line per
// file: the host may remove ahead, in parallel, whatever that removal would
// remove without a word, the directories included, and its searches and
// removals then answer as if the caller had done it.  Does nothing unless
// RAZEDIR_THREADS asks for more than one thread.
void delete_ahead(const char *dir);

// Reads the host's own settings (RAZEDIR_THREADS) and reports a value that
// is not valid.  main calls it before anything else; else the first
// delete_ahead does.
void host_settings();

// True when path, upper-cased, can name only the entry it names: no
// directory on the way holds another name that differs from its own only
// in the case of the letters a to z.  False where one does, and where a
// directory on the way cannot be read to tell.  While an argument's search
// is open, the directories are as its first call for a path there read
// them.
bool unique_upper_cased(const char *path);

// Makes a read-only file writable (mode 0x180: read and write for the
// owner), keeping its other attributes.  Returns 0 or -1.
int _chmod(const char *path, int mode);

// One key code (0 to 255) from the keyboard, without echo; -1 when the
// keyboard cannot be read; CONTINUED_AFTER_STOP when the program was
// stopped while it waited (by the suspend key, or a stop signal) and has
// since been continued in the terminal's foreground: the keys read before
// the stop no longer count.
constexpr int CONTINUED_AFTER_STOP = -2;
int _getch();

// One character straight to the screen.
int _putch(int c);

// 1 when the stream with the handle (0 standard input, 1 standard output,
// 2 standard error) goes to a terminal, else 0.
int _isatty(int handle);

#endif
