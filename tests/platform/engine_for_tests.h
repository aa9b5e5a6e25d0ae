// What the host tests reach of removing ahead's engine beyond engine.h:
// the limits they lower and the use they read (engine_for_tests.cpp).
#ifndef RAZEDIR_ENGINE_FOR_TESTS_H
#define RAZEDIR_ENGINE_FOR_TESTS_H

#include "engine.h"

namespace host {
namespace ahead {

// Lowers the records the pool may hold at once and the jobs that may
// hold a directory open at once, to see them run out; 0 gives back all
// there is.  Called while no job is at work.
void limit_for_tests(int records, int descriptors);
// Records in use, the most in use since the limits were set, jobs
// holding a descriptor, the most that did as a job was started within
// the budget.
struct Use {
    int records, most_records;
    int descriptors, most_descriptors;
};
Use use_for_tests();
// Lowers the notes of what jobs deleted unseen that fit at once; 0 gives
// back all there is.  Called while no job is at work.
void limit_notes(int count);

} // namespace ahead
} // namespace host

#endif
