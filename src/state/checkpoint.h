#ifndef KFX_STATE_CHECKPOINT_H_
#define KFX_STATE_CHECKPOINT_H_

// The run's side of the progress file: it says, before each booking goes to
// the database, which one it is and what is settled before it, so that a
// run cut off anywhere is finished by the next run of the same command.

#include <cstdint>
#include <optional>
#include <string_view>

#include "state/doubt_file.h"
#include "state/progress_file.h"
#include "state/reject_file.h"

class Checkpoint {
 public:
  // `input` is the whole booking file as loaded; it and the files must
  // outlive the checkpoint.
  Checkpoint(ProgressFile* file, RejectFile* rejects, DoubtFile* doubts,
             std::string_view input);

  // The position an earlier run on this booking file left, if any. One left
  // for another file under the same name is set aside.
  std::optional<RunPosition> Resume();

  // Before the booking at `offset`, whose running number comes after
  // `sequence`, goes to the database; the reject file is on disk up to
  // there. False when the position could not be recorded: the booking must
  // not be sent then. The first failure of a run that has recorded nothing
  // yet only warns, and the run goes on as one that cannot be resumed.
  bool BeforeSending(std::uint64_t offset, int sequence);

  // The run stops with every booking before `offset` settled and `sequence`
  // the last running number; the file stays for the next run. False when
  // that could not be recorded (the last position recorded stays).
  bool Keep(std::uint64_t offset, int sequence);

  // The run reached the end of its file: the progress file goes.
  void Finish();

 private:
  bool Record(std::uint64_t offset, bool in_flight, int sequence);
  std::uint64_t HashTo(std::uint64_t length);

  ProgressFile* file_;
  RejectFile* rejects_;
  DoubtFile* doubts_;
  std::string_view input_;
  bool recorded_ = false;  // a position is on disk for this run
  bool disabled_ = false;  // the file cannot be written at all
  std::uint64_t hashed_ = 0;
  std::uint64_t hash_ = kHashStart;
};

#endif  // KFX_STATE_CHECKPOINT_H_
