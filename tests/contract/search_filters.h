// The search filters of the tree removal's three passes, for the tests:
// the same values as the program's own, which the removal keeps to itself,
// so that the tests ask the host and its double what the passes ask; and
// one that admits everything.
#ifndef RAZEDIR_SEARCH_FILTERS_H
#define RAZEDIR_SEARCH_FILTERS_H

#include "platform.h"

namespace contract {

// Subdirectories, for the first pass (the run sequence's search for an
// argument's matches uses the same filter).
inline constexpr ULONG DIRECTORIES = MUST_HAVE_DIRECTORY | FILE_DIRECTORY;
// Read-only files, for the pass that makes them writable.
inline constexpr ULONG READ_ONLY =
    MUST_HAVE_READONLY | FILE_ARCHIVED | FILE_SYSTEM | FILE_HIDDEN | FILE_READONLY;
// Every file, for the pass that deletes them.
inline constexpr ULONG FILES = FILE_ARCHIVED | FILE_SYSTEM | FILE_HIDDEN | FILE_READONLY;
inline constexpr ULONG EVERYTHING = FILES | FILE_DIRECTORY;

} // namespace contract

#endif
