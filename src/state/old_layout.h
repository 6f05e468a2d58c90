#ifndef KFX_STATE_OLD_LAYOUT_H_
#define KFX_STATE_OLD_LAYOUT_H_

// Earlier versions kept every file of a booking file beside it: FILE.pos,
// FILE.rest, FILE.next.N, FILE.pos.YYYYMMDD-HHMMSS, locked by FILE.pos.lock.
// The first run that finds them takes them over into the folder FILE.kfx,
// dropping nothing: a file is renamed into the folder, or removed where the
// folder holds the same bytes already (a rename a crash left half done).
// Where the folder holds other bytes under the same name, neither is
// chosen: the operator decides.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "file_system.h"

struct OldState {
  struct Move {
    std::string from;   // beside FILE
    std::string to;     // in FILE.kfx
    bool same = false;  // `to` holds the same bytes: `from` only goes
  };
  std::vector<Move> moves;
  // Half-made files of an earlier run (FILE.pos.new, ...): never a run's
  // state, as they count only once renamed.
  std::vector<std::string> half_made;
  // The old lock file, where there is one.
  std::optional<std::string> lock;
  // The first file whose name in the folder holds other bytes.
  std::optional<Move> clash;

  bool empty() const { return moves.empty() && half_made.empty() && !lock; }
};

// What of the old layout stands beside `booking_path` (ThroughLink's form).
// Changes nothing.
OldState FindOldState(FileSystem* files, const std::string& booking_path);

enum class TakeOver {
  kDone,    // nothing of the old layout is left
  kBusy,    // a run of an earlier version holds the old lock
  kClash,   // found.clash: the operator decides
  kFailed,  // a file could not be renamed or removed; the next run goes on
};

// Takes the old state in `found` over into the folder, holding the old lock
// besides the folder's own (which the caller holds): an earlier version may
// still run. The old lock file goes last, while it is held.
TakeOver TakeOverOldState(FileSystem* files, const OldState& found);

// A view of the files as they will be once `found` is taken over, for the
// question what the next run finds: reading a name in the folder that is
// still missing there reads the old file. Only for reading.
std::unique_ptr<FileSystem> ViewAfterTakeOver(FileSystem* files,
                                              const OldState& found);

#endif  // KFX_STATE_OLD_LAYOUT_H_
