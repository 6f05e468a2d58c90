#ifndef KFX_STATE_STOP_STREAK_H_
#define KFX_STATE_STOP_STREAK_H_

// The runs on a booking file that stopped in a row for the same cause at
// the same booking (FILE.kfx/stops): a cause that no run of the same
// command gets past is the operator's, not the next run's. Kept apart from
// the progress record, whose form it leaves alone: the file is only ever a
// count, and one that is gone or damaged starts the count anew.

#include <cstdint>
#include <string>

#include "file_system.h"

struct StopStreak {
  // What stopped them, as the run tells it: the kind of stop and the
  // database's first line.
  std::string cause;
  // The booking they stopped at: its offset in the booking file.
  std::uint64_t offset = 0;
  int runs = 0;  // 0: none kept

  bool SameStopAs(const StopStreak& other) const {
    return cause == other.cause && offset == other.offset;
  }
};

// The streak kept for the booking file at `booking_file`; runs 0 where
// none is kept, or what is kept is damaged.
StopStreak ReadStopStreak(FileSystem* files, const std::string& booking_file);

// Keeps `streak` whole in place of the one kept before; false when that
// fails (the count then starts anew, at worst).
bool WriteStopStreak(FileSystem* files, const std::string& booking_file,
                     const StopStreak& streak);

// A run got past: no streak is kept.
void ClearStopStreak(FileSystem* files, const std::string& booking_file);

#endif  // KFX_STATE_STOP_STREAK_H_
