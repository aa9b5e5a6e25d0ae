// Every header of the host's own includes this first.  Only the host and
// its own tests define RAZEDIR_HOST_BUILD: the program and its unit tests
// reach the host through platform.h alone, and the build refuses the rest.
#ifndef RAZEDIR_HOST_ONLY_H
#define RAZEDIR_HOST_ONLY_H

#ifndef RAZEDIR_HOST_BUILD
#error "a header of the host's own: outside the host, include platform.h"
#endif

#endif
