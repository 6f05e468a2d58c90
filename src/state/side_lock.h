#ifndef KFX_STATE_SIDE_LOCK_H_
#define KFX_STATE_SIDE_LOCK_H_

// The files a run keeps at a booking file's name may be those of another
// file: the one the terminal replaced by the file at that name while a run
// still sends it, or the one renamed away from it. The run that works on
// them holds FILE.kfx/lock, which is never removed: a lock file that is
// removed can be locked twice, by a run that opened it before and one that
// made it anew.

#include <memory>
#include <string>

#include "file_system.h"

struct SideLock {
  std::unique_ptr<OpenedFile> held;  // null where no lock could be made
  bool busy = false;                 // another run holds it
  bool denied = false;  // the lock file is there and this account may not
                        // open it
};

// Takes the lock of the files at `booking_path`'s name, making their folder
// where it is missing. Where the lock
// file cannot be made or the system refuses the lock (a folder the run may
// not write, which keeps it from keeping files there anyway), the run goes
// on without it.
SideLock LockSideFiles(FileSystem* files, const std::string& booking_path);

#endif  // KFX_STATE_SIDE_LOCK_H_
