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
#include "state/file_state.h"
#include "state/progress_file.h"
#include "state/reject_file.h"

// What the runs before this one left for this booking file.
struct EarlierRuns {
  enum class Kind {
    kNone,      // nothing: the file is sent from its beginning
    kCutOff,    // a run was cut off at `position`
    kFinished,  // the file was sent up to `position.done`
    kGrown,     // ... and has grown since: the rest follows `position`
    kRefused,   // nothing may be sent: `why`, for the operator
    kReplaced,  // a run stopped early on an earlier file under this name,
                // which was then replaced: its copy (or the waiting export
                // it was sent from), TakeEarlierFile(), is finished first
  };
  Kind kind = Kind::kNone;
  // The row of the state table the run found.
  FileState state = FileState::kNew;
  RunPosition position;
  // kCutOff, kGrown: the runs may have got further than `position` says
  // (the machine crashed since, or the newer slot was damaged); the table
  // must be looked at before anything is sent.
  bool may_be_behind = false;
  // The record of an earlier file under this name that was not finished
  // was set aside: neither the file nor a copy of it is there to finish.
  bool earlier_left = false;
  std::string why;
};

// What the next run on a booking file will find, read without changing
// anything (`--status`).
struct Outlook {
  FileState state = FileState::kNew;
  StoredProgress stored;
  // kEarlierFirst: the earlier file's content, as kept.
  std::string earlier_content;
};

class Checkpoint {
 public:
  // `input` is the whole booking file as loaded; it and the files must
  // outlive the checkpoint. `target_text` names where the bookings go (data
  // source, user, dialect, terminal): a file begun for one target is not
  // continued for another.
  Checkpoint(ProgressFile* file, RejectFile* rejects, DoubtFile* doubts,
             std::string_view input, std::string target_text);

  // What the runs before this one left, and what the run does with it: the
  // state table's row for what it finds (Decide), carried out. A record
  // left for another file under the same name is set aside (one that was
  // not finished and whose content is gone) or replaced (one that was).
  EarlierRuns Resume();

  // The state the next run will find, and what it is about; changes
  // nothing.
  Outlook Peek() const;

  // For the file at the name (not an earlier file's content): exports that
  // wait as FILE.kfx/next.N are part of what the run finds.
  void ConsiderWaitingExports() { consider_waiting_ = true; }

  // Before the first statement or look-up on a connection the run opened
  // (`opened` counts them): whether the record's target is the one the
  // connection reached, `reached` as the database reported it (nothing
  // where it cannot tell). A record made for another target, or for one
  // the run cannot tell from this one, sends nothing: false, with the
  // warning naming the operator's step in *why. A record that named the
  // target only by the settings takes the reported one from now on.
  bool ConfirmTarget(const std::optional<std::string>& reached, int opened,
                     Text* why);
  // Whether the connection `opened` is confirmed already (the usual case:
  // one connection for the whole run).
  bool TargetConfirmed(int opened) const { return opened == confirmed_opened_; }

  // The record may be behind the table and a look-up failed: the state
  // that makes, `answered` where the database refused the look-up.
  FileState AfterLookUpFailed(bool answered);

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

  // kReplaced: the earlier file as the run that stopped early kept it.
  std::string TakeEarlierFile() { return std::move(earlier_file_); }

 private:
  // The record this booking file's runs kept under another name of it,
  // moved to this one; none, or one that must not be used (kUnusable).
  StoredProgress FromOtherName();
  // What stands at the name and beside it, as plain facts; the content the
  // record was made for, where it is kept and is not the file's own.
  Findings Observe(const StoredProgress& stored,
                   std::string* earlier_content) const;
  // The warning of a state that sends nothing, naming the operator's step.
  Text WarningFor(FileState state, const StoredProgress& stored,
                  const std::string& other_name) const;
  // Whether the booking file is the one `stored` was made for, being
  // written anew in place.
  bool RewrittenInPlace(const StoredProgress& stored) const;
  // The copy of the booking file kept while it is not finished, so that
  // its rest is sent even when the terminal replaces the file before the
  // next run.
  std::string CopyPath() const;
  // The booking file's path, as the progress file's is made from it.
  std::string BookingPath() const;
  // The booking file's name as the console shows it.
  Text ShownBookingName() const;
  bool ReadCopy(std::string* content) const;
  // A waiting export the record belongs to: the run that sent it from
  // there was cut off, and its copy could not be made.
  bool ReadWaiting(const RunPosition& position, std::string* content) const;
  void SaveCopy();
  bool Record(std::uint64_t offset, bool in_flight, bool finished, int sequence,
              bool durable);
  std::uint64_t HashTo(std::uint64_t length);

  ProgressFile* file_;
  RejectFile* rejects_;
  DoubtFile* doubts_;
  std::string_view input_;
  std::string target_text_;
  // The target as the settings name it, and as the records this run writes
  // name it: the record's own when continued, the reported one once
  // confirmed.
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
  std::string earlier_file_;
  Findings found_;
  bool consider_waiting_ = false;
  std::string moved_from_;  // the other name a record was taken from
  bool copy_saved_ = false;
  bool first_record_ = true;
  std::uint64_t hashed_ = 0;
  std::uint64_t hash_ = kHashStart;
};

#endif  // KFX_STATE_CHECKPOINT_H_
