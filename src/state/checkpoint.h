#ifndef KFX_STATE_CHECKPOINT_H_
#define KFX_STATE_CHECKPOINT_H_

// The run's side of the progress file: it says, before each booking goes to
// the database, which one it is and what is settled before it, so that a
// run cut off anywhere is finished by the next run of the same command, and
// at the end that the file is done, so that running the same command again
// sends nothing twice.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "state/doubt_file.h"
#include "state/progress_file.h"
#include "state/reject_file.h"

class Checkpoint {
 public:
  // `input` is the whole booking file as loaded; it and the files must
  // outlive the checkpoint. `target_text` names where the bookings go (data
  // source, user, dialect, terminal): a file begun for one target is not
  // continued for another.
  Checkpoint(ProgressFile* file, RejectFile* rejects, DoubtFile* doubts,
             std::string_view input, std::string target_text);

  // The record read for the content, and its position, go on: a run
  // cut off, or a file that has grown. `look_up_first`: the record may be
  // behind the table, and every record written says so until the run has
  // looked (CaughtUp).
  void Continue(const StoredProgress& stored, bool look_up_first);
  // The record at the name is another content's, finished: the next record
  // is made anew for this one.
  void StartAnew() { file_->Restart(); }
  // The record at the name is another content's, not finished, and that
  // content is gone: it is kept aside (FILE.kfx/pos.YYYYMMDD-HHMMSS) and
  // the next record is made anew.
  void SetAside();
  // The record at the name tells nothing (`why`): it is kept aside, and the
  // content is sent from its beginning with the table looked up first. A
  // record that says so is on the disk before anything is looked up, so
  // that a run stopped before the look-up is done leaves it to the next.
  // False where that record could not be written.
  bool StartOverLookingUp(std::string_view why);

  // Before the first statement or look-up on a connection the run opened
  // (`opened` counts them): whether the record's target is the one the
  // connection reached, `reached` as the database reported it (nothing
  // where it cannot tell). False for a record made for another target, or
  // for one the run cannot tell from this one: nothing may be sent. A record
  // made before any run reached the database, or that names the target only
  // by the settings, takes the reported one from now on.
  bool ConfirmTarget(const std::optional<std::string>& reached, int opened);
  // The target as the record names it, and as the run names it now (the
  // reported one once a connection reached it): for the warning.
  const std::string& recorded_target_text() const {
    return recorded_target_text_;
  }
  const std::string& target_text() const { return target_text_; }
  // Whether the connection `opened` is confirmed already (the usual case:
  // one connection for the whole run).
  bool TargetConfirmed(int opened) const { return opened == confirmed_opened_; }

  // Before the booking at `offset`, whose running number comes after
  // `sequence`, goes to the database; the reject file is on disk up to
  // there. False when the position could not be recorded: the booking must
  // not be sent then.
  bool BeforeSending(std::uint64_t offset, int sequence);

  // Before the runs on this file make their reject file, for the booking at
  // `offset` (still `in_flight` when its statement went out): from now on
  // the file at the name is theirs, and what a run cut off wrote to it past
  // its position goes. False when that could not be recorded: the reject
  // must not be made then.
  bool BeforeFirstReject(std::uint64_t offset, int sequence, bool in_flight);

  // The run stops with every booking before `offset` settled and `sequence`
  // the last running number; the file stays for the next run, and its copy
  // (made before the run's first position) for a next run that finds it
  // replaced. False when that could not be recorded (the last position
  // recorded stays). `in_flight`: the booking at `offset` went out and got
  // no answer; the next run looks it up before it sends it.
  bool Keep(std::uint64_t offset, int sequence, bool in_flight = false);

  // The run goes back to the booking at `offset`, whose running number
  // comes after `sequence`, with the reject file as it stood there
  // (`rejected_bytes`): the bookings from there on are not settled. On the
  // disk before the reject file is cut back to it. False when that could
  // not be recorded: the reject file must stay as it is then.
  bool GoBackTo(std::uint64_t offset, int sequence,
                std::uint64_t rejected_bytes);

  // The run reached the end of the whole records at `offset`: the file is
  // done up to there. False when that could not be recorded.
  bool Finish(std::uint64_t offset, int sequence);

  // The run has looked up how far the table is ahead of a record that may
  // be behind it (EarlierRuns::may_be_behind) and goes on from there: the
  // record is up to date again.
  void CaughtUp() { boot_written_ = boot_; }

  const Text& shown_name() const { return file_->shown_name(); }

  // Whether a record of this checkpoint has claimed the reject file
  // (BeforeFirstReject).
  bool claimed_rejects() const { return rejects_claimed_; }

  // Where the last record this run wrote puts the next run; nothing where
  // it wrote none.
  const std::optional<std::uint64_t>& recorded_offset() const {
    return recorded_offset_;
  }

 private:
  // The copy of the booking file kept while it is not finished, so that
  // its rest is sent even when the terminal replaces the file before the
  // next run.
  std::string CopyPath() const;
  // The booking file's name as the console shows it.
  Text ShownBookingName() const;
  void SaveCopy();
  bool Record(std::uint64_t offset, bool in_flight, bool finished, int sequence,
              bool durable, std::uint64_t rejected_bytes = kUnknownBytes);
  std::uint64_t HashTo(std::uint64_t length);

  ProgressFile* file_;
  RejectFile* rejects_;
  DoubtFile* doubts_;
  std::string_view input_;
  std::string target_text_;
  // The target as the settings name it, and as the records this run writes
  // name it: the record's own when continued, the reported one once
  // confirmed; 0 in a record made anew until a connection is confirmed,
  // which binds a record of runs that never reached a database to none.
  std::uint64_t configured_target_;
  std::uint64_t target_;
  std::string recorded_target_text_;  // as the record read names it
  int confirmed_opened_ = -1;
  std::uint64_t head_;  // HeadOf(input_)
  bool rejects_claimed_ = false;
  // The machine's start now, and the one the record names.
  std::uint64_t boot_;
  std::uint64_t boot_written_;
  // What the record on disk counts of the reject and doubt files: a record
  // that counts more of them reaches the disk before the run goes on, so
  // that a crash of the machine cannot leave it behind a booking it put
  // there.
  std::uint64_t durable_rejected_bytes_ = kUnknownBytes;
  std::uint64_t durable_doubt_bytes_ = kUnknownBytes;
  bool copy_saved_ = false;
  bool first_record_ = true;
  std::optional<std::uint64_t> recorded_offset_;
  std::uint64_t hashed_ = 0;
  std::uint64_t hash_ = kHashStart;
  RunPosition last_written_;
};

#endif  // KFX_STATE_CHECKPOINT_H_
