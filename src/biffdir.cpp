// Removal of everything below one directory: its subdirectories depth
// first, then (with /V) its read-only files made writable, then all its
// files.
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "razedir.h"

constexpr int READ_WRITE = 0x180;

// Shows the progress line of a subdirectory, empties and removes it.
static void biff_subdir(const char *dir, const char *shown, const char *name)
{
    char tobiff[MAXREAL + 1], tobiffshow[MAXDIR + 1];
    if (is_dot_name(name))
        return;
    if (!build_paths(tobiff, tobiffshow, dir, shown, "\\", name)) {
        report_too_long("   ", shown, "\\", name);
        return;
    }
    report_deleting(strupr(tobiffshow));
    BiffDir(tobiff, tobiffshow);
    if (DosDeleteDir(tobiff) == ERR_ACCESS_DENIED)
        put_message(std::cerr, "   Directory \"", tobiffshow, "\" could not be removed.\n");
}

static void make_writable(const char *dir, const char *shown, const char *name)
{
    char tmpfile[MAXREAL + 1], tmpshow[MAXDIR + 1];
    if (is_dot_name(name))
        return;
    // A path too long is reported by the file pass, which would delete it.
    if (!build_paths(tmpfile, tmpshow, dir, shown, "\\", name))
        return;
    put_message(std::cout, "Changing read-only attribute of ", tmpshow, "\n");
    _chmod(tmpfile, READ_WRITE);
}

static APIRET erase(const char *tmpfile)
{
    return force_delete == YES ? DosForceDelete(tmpfile) : DosDelete(tmpfile);
}

static bool is_readonly(const char *tmpfile)
{
    FILESTATUS3 info;
    return DosQueryPathInfo(tmpfile, FIL_STANDARD, &info, sizeof info) == NO_ERROR &&
           (info.attrFile & FILE_READONLY) != 0;
}

static void delete_file(const char *dir, const char *shown, const char *name)
{
    char tmpfile[MAXREAL + 1], tmpshow[MAXDIR + 1];
    if (!build_paths(tmpfile, tmpshow, dir, shown, "\\", name)) {
        report_too_long("   ", shown, "\\", name);
        return;
    }
    if (verbose == YES)
        put_message(std::cout, "Deleting file ", tmpshow, "\n");
    APIRET rc = erase(tmpfile);
    // Without the read-only pass, a refused read-only file gets the
    // treatment that pass would have given it, and one more try.
    if (rc == ERR_ACCESS_DENIED && verbose == NO && is_readonly(tmpfile)) {
        _chmod(tmpfile, READ_WRITE);
        rc = erase(tmpfile);
    }
    if (rc == ERR_ACCESS_DENIED)
        put_message(std::cerr, "   File \"", strupr(tmpshow), "\" cannot be deleted.\n");
}

typedef void (*entry_action)(const char *dir, const char *shown, const char *name);

// One pass: act on every entry of dir that the filter admits.  Where the
// pass is fatal, a failed step to the next entry ends the program, since
// the tree can no longer be walked reliably.
static void each_entry(const char *biffspec, ULONG filter, bool fatal, entry_action act,
                       const char *dir, const char *shown)
{
    HDIR fHandle = HDIR_CREATE;
    ULONG fCount = 1;
    FILEFINDBUF3 fBuf;
    APIRET rc = DosFindFirst(biffspec, &fHandle, filter, &fBuf, sizeof fBuf, &fCount, FIL_STANDARD);
    while (rc == NO_ERROR) {
        act(dir, shown, fBuf.achName);
        rc = DosFindNext(fHandle, &fBuf, sizeof fBuf, &fCount);
        if (fatal && rc != NO_ERROR && rc != ERR_NO_FILES) {
            report_find_next_error(rc);
            std::exit(static_cast<int>(rc));
        }
    }
    DosFindClose(fHandle);
}

void BiffDir(const char *dir, const char *shown)
{
    // dir fits MAXREAL; its pattern is two characters longer.
    char biffspec[MAXREAL + 3];
    std::size_t n = std::strlen(dir);
    std::memcpy(biffspec, dir, n);
    std::memcpy(biffspec + n, "\\*", 3);

    each_entry(biffspec, DIRECTORY_FILTER, true, biff_subdir, dir, shown);
    // Deleting a file here needs no write permission on it, so making
    // read-only files writable first only shows in the verbose lines; the
    // file pass otherwise deals with a refused read-only file itself.
    if (verbose == YES)
        each_entry(biffspec, READONLY_FILTER, false, make_writable, dir, shown);
    each_entry(biffspec, FILE_FILTER, false, delete_file, dir, shown);
}
