#ifndef KFX_RUN_REPEATED_STOPS_H_
#define KFX_RUN_REPEATED_STOPS_H_

// A stop the next run cannot get past either: runs that stop at the same
// booking for the same cause are counted beside the booking file
// (FILE.kfx/stops), and the STOPS_IN_A_ROW-th of them waits for the
// operator (stops-in-a-row) instead of leaving it to the next run forever.

#include <cstdint>
#include <string>

#include "file_system.h"
#include "run/state_warnings.h"
#include "run/tally.h"

// After the run on the booking file at `booking_file`, which stopped at
// the booking at `stopped_at` when cut off: counts its stop where the
// database's last failure is one the next run may meet again (no
// connection, no answer in time, not taken), and turns the run to
// stops-in-a-row at the count; ends the count after a run that was not cut
// off. `context` names the files for the warning.
void CountTheStop(FileSystem* files, const std::string& booking_file,
                  std::uint64_t stopped_at, WarningContext context,
                  Tally* tally);

#endif  // KFX_RUN_REPEATED_STOPS_H_
