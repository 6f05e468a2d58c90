#ifndef KFX_RUN_STATE_WARNINGS_H_
#define KFX_RUN_STATE_WARNINGS_H_

// The one line a run gives on standard error when it finds a state in
// which it sends nothing: what it found, and the operator's step where
// the same command again cannot help. One place for all of them, as the
// state table is one.

#include <cstdint>
#include <string>

#include "state/file_state.h"
#include "text.h"

// What the lines name besides the booking file.
struct WarningContext {
  Findings found;    // what made the state
  Text record_name;  // the progress record as the console shows it
  std::string why;   // record-unusable: what is wrong with the record
  Text base_name;    // the booking file's side files are named after it
  Text other_name;   // record-not-movable: the file's other name
  Text clash_from;   // old-state-differs: the two files that differ
  Text clash_to;
  std::string recorded_target;  // other-target, target-untold
  std::string target_now;       // other-target
  std::string error;            // the database's or the driver's answer
  Text waiting_name;            // waiting-export-damaged: the export
  // stops-in-a-row: the runs, and the number of the booking they stopped
  // at; `error` says why.
  int stops = 0;
  std::uint64_t stop_booking = 0;
};

// The warning, without its "Warnung: "; empty for a state that gives none
// (its own texts, as the settings' error, are printed where it is found).
Text WarningFor(FileState state, const WarningContext& context);

struct Tally;

// The handler of the rows that send nothing and wait, for the next run or
// for the operator: the warning, and the run stops with the row's exit
// code. Nothing is recorded: the state stays as it was found.
void StopIn(FileState state, const WarningContext& context, Tally* tally);

#endif  // KFX_RUN_STATE_WARNINGS_H_
