// What the host tests see and lower of removing ahead's pool and
// descriptor budget: built into the test programs only, over the counts
// that engine.h gives them.
#include "engine_for_tests.h"

namespace host {
namespace ahead {

void limit_for_tests(int records, int descriptors)
{
    lock.acquire();
    record_limit = records > 0 ? records : MAX_RECORDS;
    most_records = records_in_use;
    descriptor_limit = descriptors;
    most_descriptors = descriptors_held;
    lock.release();
}

void limit_notes(int count)
{
    notes_lock.acquire();
    note_limit = count > 0 ? count : MAX_NOTES;
    notes_lock.release();
}

Use use_for_tests()
{
    lock.acquire();
    Use use = {records_in_use, most_records, descriptors_held, most_descriptors};
    lock.release();
    return use;
}

} // namespace ahead
} // namespace host
