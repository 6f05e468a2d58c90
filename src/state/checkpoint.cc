#include "state/checkpoint.h"

#include <memory>
#include <utility>

#include "bookings/record.h"
#include "console.h"
#include "state/kept_export.h"
#include "state/side_files.h"

Checkpoint::Checkpoint(ProgressFile* file, RejectFile* rejects,
                       DoubtFile* doubts, std::string_view input,
                       std::string target_text)
    : file_(file),
      rejects_(rejects),
      doubts_(doubts),
      input_(input),
      target_text_(std::move(target_text)),
      configured_target_(TargetHash(target_text_)),
      target_(0),
      head_(HeadOf(input)),
      boot_(file->file_system()->BootIdentity()),
      boot_written_(boot_) {
  file_->SetTarget(target_text_);
}

void Checkpoint::Continue(const StoredProgress& stored, bool look_up_first) {
  const RunPosition& position = stored.position;
  file_->Continue();
  // A target named by the settings is the run's own (the record's facts
  // said so): from now on in this version's form.
  if (position.target_reported)
    target_ = position.target;
  else if (position.target != 0)
    target_ = configured_target_;
  recorded_target_text_ = stored.target_text;
  // Until the run has looked, every record it writes says so.
  if (look_up_first)
    boot_written_ = kBootNotCaughtUp;
}

void Checkpoint::SetAside() {
  file_->SetAside("gehoert zu einer anderen Eingabedatei");
  file_->Restart();
}

bool Checkpoint::StartOverLookingUp(std::string_view why) {
  file_->SetAside(why);
  file_->Restart();
  boot_written_ = kBootNotCaughtUp;
  return Keep(0, 0);
}

bool Checkpoint::ConfirmTarget(const std::optional<std::string>& reached,
                               int opened) {
  if (opened == confirmed_opened_)
    return true;
  const std::optional<std::uint64_t> reached_target =
      reached ? std::optional(ReportedTargetHash(*reached)) : std::nullopt;
  // A record that names the target by the settings was made by runs that
  // never reached the database, or by an earlier version of the tool: its
  // settings are all there is to go by. One that names none was made by
  // runs that sent nothing.
  if (target_ == 0 || target_ == configured_target_ ||
      (reached_target && target_ == *reached_target)) {
    confirmed_opened_ = opened;
    if (reached_target) {
      target_ = *reached_target;
      target_text_ = *reached;
      file_->SetTarget(target_text_);
    } else if (target_ == 0) {
      target_ = configured_target_;
    }
    // The record names this target from now on: a later connection of the
    // run that reaches another is told from it by this text.
    recorded_target_text_ = target_text_;
    return true;
  }
  if (reached)
    target_text_ = *reached;
  return false;
}

bool Checkpoint::BeforeSending(std::uint64_t offset, int sequence) {
  return Record(offset, /*in_flight=*/true, /*finished=*/false, sequence,
                /*durable=*/false);
}

bool Checkpoint::BeforeFirstReject(std::uint64_t offset, int sequence,
                                   bool in_flight) {
  rejects_claimed_ = true;
  // On the disk before the file is made: a record that did not yet claim
  // it would take it for an older file's after a crash of the machine.
  return Record(offset, in_flight, /*finished=*/false, sequence,
                /*durable=*/true);
}

bool Checkpoint::Keep(std::uint64_t offset, int sequence, bool in_flight) {
  return Record(offset, in_flight, /*finished=*/false, sequence,
                /*durable=*/true);
}

bool Checkpoint::GoBackTo(std::uint64_t offset, int sequence,
                          std::uint64_t rejected_bytes) {
  return Record(offset, /*in_flight=*/false, /*finished=*/false, sequence,
                /*durable=*/true, rejected_bytes);
}

bool Checkpoint::Finish(std::uint64_t offset, int sequence) {
  if (!Record(offset, /*in_flight=*/false, /*finished=*/true, sequence,
              /*durable=*/true)) {
    return false;
  }
  // Nothing of the file is left to send: its sums take the copy's place,
  // and tell as surely whether what comes to the name next is this file
  // again, grown, or a beginning of it. Where they cannot be written the
  // copy stays, which tells it too.
  WriteKeptSummary(file_->file_system(), CopyPath(), input_, last_written_);
  return true;
}

std::string Checkpoint::CopyPath() const {
  return SideFileName(BookingOfRecord(file_->path()), SideFile::kCopy);
}

Text Checkpoint::ShownBookingName() const {
  return BookingOfRecord(file_->shown_name());
}

void Checkpoint::SaveCopy() {
  // A run that goes on from an earlier one finds its copy made already,
  // unless it was damaged since.
  FileSystem* files = file_->file_system();
  if (KeptCopyHolds(files, CopyPath(), input_) ||
      WriteKeptCopy(files, CopyPath(), input_)) {
    return;
  }
  Warn({"Warnung: Kopie '", SideFileName(ShownBookingName(), SideFile::kCopy),
        "' fuer den naechsten Lauf kann nicht geschrieben werden: wird die "
        "Eingabedatei vorher ersetzt, fehlt ihr Rest"});
}

bool Checkpoint::Record(std::uint64_t offset, bool in_flight, bool finished,
                        int sequence, bool durable,
                        std::uint64_t rejected_bytes) {
  // The copy is there before the run's first position is recorded: a run
  // killed, or ended by the watchdog, makes none at its end; and it is the
  // content of the file the record is about, to compare what comes next
  // with.
  // A run whose first record finishes the file has nothing left to keep
  // but the file's sums (Finish).
  if (!copy_saved_ && !finished) {
    copy_saved_ = true;
    SaveCopy();
  }
  RunPosition position;
  position.done = offset;
  position.in_flight = in_flight;
  position.finished = finished;
  position.sequence = sequence;
  position.rejected_bytes = rejected_bytes != kUnknownBytes
                                ? rejected_bytes
                                : rejects_->stored_bytes();
  position.doubtful = doubts_->count();
  position.doubt_bytes = doubts_->stored_bytes();
  position.rejects_owned = rejects_claimed_ || rejects_->owned();
  position.file_size = input_.size();
  position.hashed = in_flight ? offset + kRecordLength : offset;
  // At least the first record: a record that settled nothing yet must not
  // pass for the record of whatever file comes to the name.
  if (position.hashed < kRecordLength && input_.size() >= kRecordLength)
    position.hashed = kRecordLength;
  position.hash = HashTo(position.hashed);
  position.target = target_;
  position.boot = boot_written_;
  // A record that counts more rejects than the one on disk follows them
  // there, and reaches the disk before the run goes on.
  const bool more_rejects = position.rejected_bytes != durable_rejected_bytes_;
  if (more_rejects && !rejects_->Sync())
    return false;
  // The first record of a run reaches the disk: a record left by a run
  // before it, finished, is then never taken for the last word after a
  // crash.
  durable = durable || first_record_ || more_rejects ||
            position.doubt_bytes != durable_doubt_bytes_;
  // The progress file may have served another file's checkpoint before.
  file_->SetHead(head_);
  if (file_->Write(position, durable)) {
    first_record_ = false;
    last_written_ = position;
    recorded_offset_ = offset;
    if (durable) {
      durable_rejected_bytes_ = position.rejected_bytes;
      durable_doubt_bytes_ = position.doubt_bytes;
    }
    return true;
  }
  // Without a record a rerun could not tell what this run sent: nothing is
  // sent without one.
  Warn({"Warnung: Fortschrittsdatei '", file_->shown_name(),
        "' kann nicht geschrieben werden: Lauf angehalten"});
  return false;
}

std::uint64_t Checkpoint::HashTo(std::uint64_t length) {
  // Positions move forward, so each record is hashed once; only a run
  // that stops short of the booking it had in flight goes back.
  if (length < hashed_) {
    hashed_ = 0;
    hash_ = kHashStart;
  }
  hash_ = HashRecords(hash_, input_.substr(hashed_, length - hashed_));
  hashed_ = length;
  return hash_;
}
