#ifndef KFX_RUN_TARGET_H_
#define KFX_RUN_TARGET_H_

// Where the bookings of a run go: as the settings name it, and as the
// database the connection reached reports it. The progress record keeps
// the target; a file begun for one is not continued for another.

#include <string>
#include <string_view>

#include "run/run_files.h"
#include "run/state_warnings.h"
#include "run/tally.h"

// Data source, user, dialect and terminal name, as the settings give them.
std::string ConfiguredTarget();

// Opens the connection where it is closed, as a statement would (throws
// EDatabaseError when it cannot), and holds what it reached against the
// target the file was begun for. False when that is another, or one the run
// cannot tell from it: the warning is out, nothing may be sent, and the run
// waits for the operator.
bool OpenAtTarget(const RunFiles& files, Tally* tally);

// What a warning of the checkpoint's file names: its record, and the targets
// as the record and the run name them.
WarningContext ContextOf(const Checkpoint& checkpoint);

// No connection opens for these settings (`why`: the driver's answer): the
// run stops and waits for the operator.
void LoginRefused(std::string_view why, const RunFiles& files, Tally* tally);

#endif  // KFX_RUN_TARGET_H_
