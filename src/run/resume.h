#ifndef KFX_RUN_RESUME_H_
#define KFX_RUN_RESUME_H_

// The step before the record loop that finishes what an earlier run on the
// same booking file left: it reads the position that run recorded, continues
// its reject and doubt files, and settles the booking it had on its way to
// the database, which may or may not have been committed.

#include <string_view>

#include "run/run_files.h"
#include "run/tally.h"

// Sets *start to where the record loop begins: the beginning of the file, or
// the first booking no run has settled, with the running number before it.
// False when the run must stop before sending anything (tally->cut_off is
// set): the booking in flight could be neither found, nor kept in the doubt
// file, nor sent; the recorded position is left as it is, so that the next
// run comes back to it.
bool Resume(std::string_view input, const RunFiles& files, Tally* tally,
            RecordPosition* start);

#endif  // KFX_RUN_RESUME_H_
