#ifndef KFX_RUN_TALLY_H_
#define KFX_RUN_TALLY_H_

// What became of the bookings of one run, for its count line, its closing
// warnings, the run log and its exit code.

#include <atomic>

#include "exit_codes.h"
#include "run/run_files.h"

struct Tally {
  // The counts are atomic: the watchdog's thread reads them for the lines
  // that end a hung run while the run's thread counts on.
  std::atomic<int> written{0};      // statements the database took
  std::atomic<int> not_written{0};  // bookings that did not reach the table
  std::atomic<int> doubtful{0};     // bookings kept in the doubt file, not sent
  bool warned_no_dialect = false;
  bool cut_off = false;  // ended before the end of the file
  // Cut off at a booking whose statement went out and got no answer: the
  // record keeps it in flight, for the next run to look up.
  bool stopped_in_flight = false;
  std::atomic<int> left{0};  // bookings left for the next run
  // Nothing was sent: the run waits for the operator, whose step its
  // warning named (cut_off is set too: nothing is recorded).
  bool waits_for_operator = false;
  // Bookings the resume step found in the table and did not send again.
  int passed_over = 0;
  // The look-up before the first send found the record behind the table.
  bool record_behind = false;
  // The table refused that look-up: said once.
  bool warned_cannot_prove = false;
  // The file was sent by an earlier run and has not grown: nothing was
  // sent; the counts are that run's.
  bool already_sent = false;
  // The record of an earlier file under the name, not finished, was set
  // aside: its rest is not sent, which the exit code says.
  bool earlier_file_left = false;
  // The first booking whose reject is held, not yet written, while one is
  // (RejectFile::pending_records): should the reject file fail, the
  // bookings from there on are not settled.
  RecordPosition first_held_reject;
};

inline int ExitCodeOf(const Tally& tally) {
  if (tally.waits_for_operator)
    return kExitWaitsForOperator;
  if (tally.cut_off)
    return kExitNotFinished;
  return tally.not_written > 0 || tally.doubtful > 0 || tally.earlier_file_left
             ? kExitNotAllWritten
             : kExitDone;
}

#endif  // KFX_RUN_TALLY_H_
