// The search filters of the removal's passes, as the program has them, so
// that the tests ask the host and its double what the passes ask; and one
// that admits everything.
#ifndef RAZEDIR_SEARCH_FILTERS_H
#define RAZEDIR_SEARCH_FILTERS_H

#include "razedir.h"

namespace contract {

inline constexpr ULONG DIRECTORIES = DIRECTORY_FILTER;
inline constexpr ULONG READ_ONLY = READONLY_FILTER;
inline constexpr ULONG FILES = FILE_FILTER;
inline constexpr ULONG EVERYTHING = FILES | FILE_DIRECTORY;

} // namespace contract

#endif
