#include "state/checkpoint.h"

#include <memory>
#include <utility>

#include "bookings/record.h"
#include "console.h"
#include "state/moved_record.h"
#include "state/side_files.h"
#include "state/waiting_exports.h"
#include "state/whole_file.h"

Checkpoint::Checkpoint(ProgressFile* file, RejectFile* rejects,
                       DoubtFile* doubts, std::string_view input,
                       std::string target_text)
    : file_(file),
      rejects_(rejects),
      doubts_(doubts),
      input_(input),
      target_text_(std::move(target_text)),
      target_(TargetHash(target_text_)),
      head_(HeadOf(input)),
      boot_(file->file_system()->BootIdentity()),
      boot_written_(boot_) {
  file_->SetTarget(target_text_);
}

EarlierRuns Checkpoint::Resume() {
  EarlierRuns earlier;
  StoredProgress stored = file_->Read();
  if (stored.kind == StoredProgress::Kind::kUnusable) {
    earlier.kind = EarlierRuns::Kind::kRefused;
    earlier.why = "Fortschrittsdatei '" + file_->shown_name() + "' " +
                  stored.why +
                  ": nichts gesendet. Pruefen, welche Buchungen der Datei "
                  "schon in der Tabelle stehen, dann die Fortschrittsdatei "
                  "entfernen oder ersetzen";
    return earlier;
  }
  if (stored.kind == StoredProgress::Kind::kFound &&
      !BelongsTo(stored.position, input_) && RewrittenInPlace(stored)) {
    // Taken for another file, it would be sent from its first booking, and
    // what is written of it again with it.
    earlier.kind = EarlierRuns::Kind::kRefused;
    earlier.why =
        "Eingabedatei '" + ShownBookingName() +
        "' ist kuerzer als ihr schon gesendeter Teil und beginnt wie er: "
        "nichts gesendet. Wird sie gerade neu geschrieben, folgt der Rest "
        "mit dem naechsten Lauf; ist sie eine neue Datei, die "
        "Fortschrittsdatei '" +
        file_->shown_name() + "' entfernen";
    return earlier;
  }
  if (stored.kind == StoredProgress::Kind::kFound &&
      !BelongsTo(stored.position, input_)) {
    // A record of an earlier file under this name: one that was finished is
    // replaced by this file's first position; one that was not is kept.
    if (!stored.position.finished) {
      std::string copy;
      if ((ReadCopy(&copy) && BelongsTo(stored.position, copy)) ||
          ReadWaiting(stored.position, &copy)) {
        earlier.kind = EarlierRuns::Kind::kReplaced;
        earlier_file_ = std::move(copy);
        return earlier;
      }
      file_->SetAside("gehoert zu einer anderen Eingabedatei");
      earlier.earlier_left = true;
    }
    file_->Restart();
    stored = StoredProgress();
  }
  if (stored.kind == StoredProgress::Kind::kNone && file_->identity()) {
    stored = FromOtherName();
    if (stored.kind == StoredProgress::Kind::kUnusable) {
      earlier.kind = EarlierRuns::Kind::kRefused;
      earlier.why = stored.why;
      return earlier;
    }
  }
  if (stored.kind == StoredProgress::Kind::kNone)
    return earlier;
  const RunPosition& position = stored.position;
  if (position.target != 0 && position.target != target_) {
    earlier.kind = EarlierRuns::Kind::kRefused;
    earlier.why =
        "Eingabedatei wurde an ein anderes Ziel gesendet (" +
        (stored.target_text.empty() ? std::string("?") : stored.target_text) +
        ", jetzt " + target_text_ +
        "): nichts gesendet. Mit dem alten Ziel fertig senden, oder "
        "die Fortschrittsdatei '" +
        file_->shown_name() + "' entfernen";
    return earlier;
  }
  file_->Continue();
  earlier.position = position;
  // Written before the machine last started: what the runs wrote since
  // the last sync may be lost, the position with it. Not so a record that
  // says the file is done: that one was synced, and so was the first
  // record of any run after it, which would stand in its place.
  const bool crashed_since =
      !position.finished && (position.boot == kBootNotCaughtUp ||
                             (position.boot != kBootUnknown &&
                              boot_ != kBootUnknown && position.boot != boot_));
  earlier.may_be_behind = stored.may_be_behind || crashed_since;
  // Until the run has looked, every record it writes says so.
  if (earlier.may_be_behind)
    boot_written_ = kBootNotCaughtUp;
  if (!position.finished) {
    earlier.kind = EarlierRuns::Kind::kCutOff;
  } else if (input_.size() - position.done >= kRecordLength) {
    earlier.kind = EarlierRuns::Kind::kGrown;
  } else {
    earlier.kind = EarlierRuns::Kind::kFinished;
    // Left by a run that ended between its last record and removing it.
    RemoveCopy();
  }
  return earlier;
}

bool Checkpoint::RewrittenInPlace(const StoredProgress& stored) const {
  // The same file (not another one put at the name), now shorter than what
  // was sent of it, beginning as it did: written anew in place (copied over
  // itself, say) and not yet whole again. With no whole record yet it
  // cannot be told from the terminal's next export, which will show itself
  // by its first record.
  const std::optional<FileIdentity>& now = file_->identity();
  if (!stored.identity || !now || !(*stored.identity == *now) ||
      input_.size() >= stored.position.hashed) {
    return false;
  }
  return input_.size() < kRecordLength ||
         (stored.head && *stored.head == head_);
}

StoredProgress Checkpoint::FromOtherName() {
  const std::string booking_path = BookingPath();
  const std::optional<std::string> other = FindRecordUnderOtherName(
      file_->file_system(), booking_path, *file_->identity(), input_);
  if (!other)
    return StoredProgress();
  if (!MoveRecord(file_->file_system(), *other, booking_path)) {
    StoredProgress unusable;
    unusable.kind = StoredProgress::Kind::kUnusable;
    unusable.why = "Fortschrittsdatei '" + *other +
                   ".pos' gehoert zu dieser Eingabedatei und kann nicht "
                   "uebernommen werden: nichts gesendet";
    return unusable;
  }
  Warn({"Warnung: Eingabedatei war '", *other,
        "': Fortschritt, Fehler- und Zweifelsdatei uebernommen"});
  return file_->Read();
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

bool Checkpoint::Keep(std::uint64_t offset, int sequence) {
  return Record(offset, /*in_flight=*/false, /*finished=*/false, sequence,
                /*durable=*/true);
}

bool Checkpoint::Finish(std::uint64_t offset, int sequence) {
  if (!Record(offset, /*in_flight=*/false, /*finished=*/true, sequence,
              /*durable=*/true)) {
    return false;
  }
  RemoveCopy();
  return true;
}

std::string Checkpoint::CopyPath() const {
  return SideFileName(BookingPath(), SideFile::kCopy);
}

Text Checkpoint::ShownBookingName() const {
  const Text& shown = file_->shown_name();
  return shown.substr(0, shown.size() - SuffixOf(SideFile::kProgress).size());
}

std::string Checkpoint::BookingPath() const {
  const std::string& own = file_->path();
  return own.substr(0, own.size() - SuffixOf(SideFile::kProgress).size());
}

bool Checkpoint::ReadWaiting(const RunPosition& position,
                             std::string* content) const {
  const WaitingExports waiting(file_->file_system(), BookingPath(), "");
  for (const std::string& path : waiting.Paths()) {
    if (waiting.Read(path, content) && BelongsTo(position, *content))
      return true;
  }
  return false;
}

bool Checkpoint::ReadCopy(std::string* content) const {
  return ReadWholeFile(file_->file_system(), CopyPath(), content);
}

void Checkpoint::SaveCopy() {
  if (WriteWholeFile(file_->file_system(), CopyPath(), input_,
                     /*replace=*/true)) {
    return;
  }
  Warn({"Warnung: Kopie '", SideFileName(ShownBookingName(), SideFile::kCopy),
        "' fuer den naechsten Lauf kann nicht geschrieben werden: wird die "
        "Eingabedatei vorher ersetzt, fehlt ihr Rest"});
}

void Checkpoint::RemoveCopy() {
  FileSystem* files = file_->file_system();
  if (files->KindOf(CopyPath()) == PathKind::kRegular)
    files->Remove(CopyPath());
}

bool Checkpoint::Record(std::uint64_t offset, bool in_flight, bool finished,
                        int sequence, bool durable) {
  // The copy is there before the first position of a run that does not
  // finish is recorded: a run killed, or ended by the watchdog, makes none
  // at its end.
  if (!finished && !copy_saved_) {
    copy_saved_ = true;
    SaveCopy();
  }
  RunPosition position;
  position.done = offset;
  position.in_flight = in_flight;
  position.finished = finished;
  position.sequence = sequence;
  position.rejected_bytes = rejects_->stored_bytes();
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
