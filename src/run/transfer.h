#ifndef KFX_RUN_TRANSFER_H_
#define KFX_RUN_TRANSFER_H_

// What a run does in each state of the table, once it holds the file and
// the files at its name: one handler per action of a row. The rows decided
// before the run opened its side files (the settings, the file, the locks,
// an earlier version's files) have theirs in EndBeforeSideFiles.

#include <optional>
#include <string>
#include <string_view>

#include "run/observation.h"
#include "run/run_files.h"
#include "run/tally.h"
#include "state/doubt_file.h"
#include "state/reject_file.h"
#include "state/waiting_exports.h"
#include "watchdog.h"

// "N Saetze kopiert aus Datei FILE ", the run's one line on standard output.
void PrintCountLine(int written);

// The exit code of a row decided before the side files were opened, its
// warning given; nothing for the rows that the transfer carries out.
// `files`: where the run keeps its files (for a busy file's export).
std::optional<int> EndBeforeSideFiles(FileState state, Observation* seen,
                                      FileSystem* files);

class Transfer {
 public:
  // `seen` holds the file and its locks; it and `watchdog` outlive the
  // transfer.
  Transfer(Observation* seen, FileSystem* files, Watchdog* watchdog,
           Tally* tally);

  // Carries out `state` and what it leads to, to the end of the run.
  void Act(FileState state);

  // The run's last lines; its exit code.
  int Close();

 private:
  // Each handler carries out one action of the table, and returns the
  // state to act on next, where the action decides again.
  std::optional<FileState> MoveRecordHere();
  std::optional<FileState> SendEarlierFirst();
  void SendTheFile(FileState state);
  void Stop(FileState state);

  Observation* seen_;
  Tally* tally_;
  RejectFile rejects_;
  DoubtFile doubts_;
  Checkpoint checkpoint_;
  RunFiles files_;
  WaitingExports waiting_;
};

#endif  // KFX_RUN_TRANSFER_H_
