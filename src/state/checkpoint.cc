#include "state/checkpoint.h"

#include "bookings/record.h"
#include "console.h"

Checkpoint::Checkpoint(ProgressFile* file, RejectFile* rejects,
                       DoubtFile* doubts, std::string_view input)
    : file_(file), rejects_(rejects), doubts_(doubts), input_(input) {}

std::optional<RunPosition> Checkpoint::Resume() {
  std::optional<RunPosition> position = file_->Read();
  if (!position)
    return std::nullopt;
  if (!BelongsTo(*position, input_)) {
    file_->SetAside("gehoert zu einer anderen Eingabedatei");
    return std::nullopt;
  }
  recorded_ = true;
  return position;
}

bool Checkpoint::BeforeSending(std::uint64_t offset, int sequence) {
  return Record(offset, /*in_flight=*/true, sequence);
}

bool Checkpoint::Keep(std::uint64_t offset, int sequence) {
  return Record(offset, /*in_flight=*/false, sequence);
}

void Checkpoint::Finish() {
  if (!disabled_)
    file_->Remove();
}

bool Checkpoint::Record(std::uint64_t offset, bool in_flight, int sequence) {
  if (disabled_)
    return true;
  RunPosition position;
  position.done = offset;
  position.in_flight = in_flight;
  position.sequence = sequence;
  position.rejected_bytes = rejects_->stored_bytes();
  position.doubtful = doubts_->count();
  position.file_size = input_.size();
  position.hashed = in_flight ? offset + kRecordLength : offset;
  position.hash = HashTo(position.hashed);
  if (file_->Write(position)) {
    recorded_ = true;
    return true;
  }
  if (recorded_) {
    Warn({"Warnung: Fortschrittsdatei '", file_->shown_name(),
          "' kann nicht geschrieben werden: Lauf angehalten"});
    return false;
  }
  // Nothing of this run is on disk to resume from, and a stray file would
  // send the next run back to the beginning: leave none.
  disabled_ = true;
  file_->Remove();
  Warn({"Warnung: Fortschrittsdatei '", file_->shown_name(),
        "' kann nicht geschrieben werden: ein abgebrochener Lauf kann nicht "
        "fortgesetzt werden"});
  return true;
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
