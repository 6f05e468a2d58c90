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
      configured_target_(TargetHash(target_text_)),
      target_(configured_target_),
      head_(HeadOf(input)),
      boot_(file->file_system()->BootIdentity()),
      boot_written_(boot_) {
  file_->SetTarget(target_text_);
}

Findings Checkpoint::Observe(const StoredProgress& stored,
                             std::string* earlier_content) const {
  Findings found;
  found.exports_waiting =
      consider_waiting_ &&
      WaitingExports(file_->file_system(), BookingPath(), "")
          .AnyBesides(input_);
  switch (stored.kind) {
    case StoredProgress::Kind::kUnusable:
      found.record = Findings::Record::kUnusable;
      // Not opened: another account's (a run as root), or a fault of the
      // moment that the next run does not meet.
      found.record_not_opened = stored.not_opened;
      found.record_writable = !file_->file_system()->WriteDenied(file_->path());
      return found;
    case StoredProgress::Kind::kNone:
      found.record_elsewhere =
          file_->identity() &&
          FindRecordUnderOtherName(file_->file_system(), BookingPath(),
                                   *file_->identity(), input_)
              .has_value();
      return found;
    case StoredProgress::Kind::kFound:
      break;
  }
  const RunPosition& position = stored.position;
  found.record = Findings::Record::kFound;
  found.belongs = BelongsTo(position, input_);
  found.finished = position.finished;
  // A target the database reported is known only once the run connects:
  // ConfirmTarget decides then.
  found.same_target = position.target == 0 || position.target_reported ||
                      position.target == configured_target_ ||
                      position.target == LegacyTargetHash(target_text_);
  found.whole_record_after_done =
      input_.size() >= position.done &&
      input_.size() - position.done >= kRecordLength;
  // A record this account cannot write would stop the run at its first
  // booking, and every run after it.
  found.record_writable = !file_->file_system()->WriteDenied(file_->path());
  std::string content;
  if (found.belongs && !position.finished && ReadCopy(&content) &&
      BelongsTo(position, content) && !input_.starts_with(content)) {
    // The record names positions in the content it was made for, kept as
    // the copy, and the file at the name agrees with it only as far as
    // the record hashed: written anew in place with the same first
    // records it is another export, and a beginning of the copy is not
    // the whole of it. Either way the copy's rest is sent first.
    found.belongs = false;
  }
  if (found.belongs) {
    // Written before the machine last started: what the runs wrote since
    // the last sync may be lost, the position with it. Not so a record
    // that says the file is done: that one was synced, and so was the
    // first record of any run after it, which would stand in its place.
    const bool crashed_since =
        !position.finished &&
        (position.boot == kBootNotCaughtUp ||
         (position.boot != kBootUnknown && boot_ != kBootUnknown &&
          position.boot != boot_));
    found.may_be_behind = stored.may_be_behind || crashed_since;
    found.grown_export_waiting =
        found.exports_waiting &&
        WaitingExports(file_->file_system(), BookingPath(), "")
            .AnyGrownFrom(position, input_);
    return found;
  }
  // The record was made for what stood at the name before: its content,
  // where it is kept, tells byte for byte whether this is the same export.
  if ((!content.empty() && BelongsTo(position, content)) ||
      (ReadCopy(&content) && BelongsTo(position, content)) ||
      ReadWaiting(position, &content)) {
    found.earlier_content_kept = true;
    found.prefix_of_kept = content.starts_with(input_);
    *earlier_content = std::move(content);
  }
  // Only where nothing is kept to compare with is the file's identity a
  // guess.
  found.same_file_shorter =
      !found.earlier_content_kept && RewrittenInPlace(stored);
  return found;
}

Text Checkpoint::WarningFor(FileState state, const StoredProgress& stored,
                            const std::string& other_name) const {
  const Text& record = file_->shown_name();
  Text why;
  switch (state) {
    case FileState::kRecordUnusable:
      why = "Fortschrittsdatei '" + record + "' " + stored.why +
            ": nichts gesendet. Pruefen, welche Buchungen der Datei schon "
            "in der Tabelle stehen, dann die Fortschrittsdatei entfernen "
            "oder ersetzen";
      break;
    case FileState::kRecordNotOpened:
      why = "Fortschrittsdatei '" + record +
            "' kann gerade nicht geoeffnet werden: nichts gesendet";
      break;
    case FileState::kRecordNotWritable:
      why = "Fortschrittsdatei '" + record +
            "' kann von diesem Benutzer nicht fortgeschrieben werden: "
            "nichts gesendet. Die Dateien der Eingabedatei " +
            std::string(kSideFilesShown) + " dem Benutzer der Laeufe geben";
      break;
    case FileState::kRecordNotMovable:
      why = "Fortschrittsdatei '" +
            SideFileName(other_name, SideFile::kProgress) +
            "' gehoert zu dieser Eingabedatei und kann nicht "
            "uebernommen werden: nichts gesendet. '" +
            StateFolderOf(other_name) + "', '" +
            SideFileName(other_name, SideFile::kRejects) + "' und '" +
            SideFileName(other_name, SideFile::kDoubts) +
            "' als Benutzer der Laeufe auf die Namen dieser Datei "
            "umbenennen";
      break;
    case FileState::kOtherTarget:
      why =
          "Eingabedatei wurde an ein anderes Ziel gesendet (" +
          (stored.target_text.empty() ? std::string("?") : stored.target_text) +
          ", jetzt " + target_text_ +
          "): nichts gesendet. Mit dem alten Ziel fertig senden, oder "
          "die Fortschrittsdatei '" +
          record + "' entfernen";
      break;
    case FileState::kTargetUntold:
      why =
          "Eingabedatei wurde an " +
          (stored.target_text.empty() ? std::string("?") : stored.target_text) +
          " gesendet, und die Datenbank sagt jetzt nicht, welche sie ist: "
          "nichts gesendet. Dem Datenbankbenutzer das Recht zurueckgeben, "
          "es zu sagen, oder die Datenquelle auf die alte Datenbank "
          "richten";
      break;
    case FileState::kShorterUnknown:
      why = "Eingabedatei '" + ShownBookingName() +
            "' ist kuerzer als ihr schon gesendeter Teil und beginnt wie "
            "er: nichts gesendet. Ist sie eine neue Datei, die "
            "Fortschrittsdatei '" +
            record + "' beiseite legen";
      break;
    default:
      break;
  }
  return why;
}

Outlook Checkpoint::Peek() const {
  Outlook outlook;
  outlook.stored = file_->Read();
  outlook.state = Decide(Observe(outlook.stored, &outlook.earlier_content));
  return outlook;
}

EarlierRuns Checkpoint::Resume() {
  EarlierRuns earlier;
  StoredProgress stored = file_->Read();
  std::string content;
  found_ = Observe(stored, &content);
  FileState state = Decide(found_);
  if (state == FileState::kRecordElsewhere) {
    stored = FromOtherName();
    if (stored.kind == StoredProgress::Kind::kUnusable) {
      found_.record_elsewhere_movable = false;
      state = Decide(found_);
    } else {
      content.clear();
      found_ = Observe(stored, &content);
      state = Decide(found_);
    }
  }
  earlier.state = state;
  switch (RowOf(state).action) {
    case StateAction::kOperator:
    case StateAction::kWait:
      earlier.kind = EarlierRuns::Kind::kRefused;
      earlier.why = WarningFor(state, stored, moved_from_);
      return earlier;
    case StateAction::kSendEarlierFirst:
      earlier.kind = EarlierRuns::Kind::kReplaced;
      earlier_file_ = std::move(content);
      return earlier;
    case StateAction::kSetAside:
      file_->SetAside("gehoert zu einer anderen Eingabedatei");
      earlier.earlier_left = true;
      file_->Restart();
      // Exports that came after the earlier file still go before this one.
      if (found_.exports_waiting)
        earlier.kind = EarlierRuns::Kind::kReplaced;
      return earlier;
    case StateAction::kSend:
      if (state == FileState::kNew) {
        // A finished record of an earlier file under the name gives way
        // to this file's first position.
        if (stored.kind == StoredProgress::Kind::kFound)
          file_->Restart();
        return earlier;
      }
      break;
    case StateAction::kNothing:
      if (state == FileState::kPrefixOfSent) {
        earlier.kind = EarlierRuns::Kind::kFinished;
        earlier.position = stored.position;
        return earlier;
      }
      break;
    case StateAction::kLookUpFirst:
    case StateAction::kMoveRecord:
      break;
  }
  const RunPosition& position = stored.position;
  file_->Continue();
  // A target named by the settings is the run's own (Observe): from now
  // on in this version's form.
  if (position.target_reported)
    target_ = position.target;
  recorded_target_text_ = stored.target_text;
  earlier.position = position;
  earlier.may_be_behind = found_.may_be_behind;
  // Until the run has looked, every record it writes says so.
  if (earlier.may_be_behind)
    boot_written_ = kBootNotCaughtUp;
  if (!position.finished)
    earlier.kind = EarlierRuns::Kind::kCutOff;
  else if (state == FileState::kGrown)
    earlier.kind = EarlierRuns::Kind::kGrown;
  else
    earlier.kind = EarlierRuns::Kind::kFinished;
  return earlier;
}

bool Checkpoint::ConfirmTarget(const std::optional<std::string>& reached,
                               int opened, Text* why) {
  if (opened == confirmed_opened_)
    return true;
  const std::optional<std::uint64_t> reached_target =
      reached ? std::optional(ReportedTargetHash(*reached)) : std::nullopt;
  // A record that names the target by the settings was made by runs that
  // never reached the database, or by an earlier version of the tool: its
  // settings are all there is to go by.
  if (target_ == configured_target_ ||
      (reached_target && target_ == *reached_target)) {
    confirmed_opened_ = opened;
    if (reached_target) {
      target_ = *reached_target;
      target_text_ = *reached;
      file_->SetTarget(target_text_);
    }
    // The record names this target from now on: a later connection of the
    // run that reaches another is told from it by this text.
    recorded_target_text_ = target_text_;
    return true;
  }
  found_.same_target = false;
  found_.target_told = reached.has_value();
  FileState state = Decide(found_);
  if (RowOf(state).action != StateAction::kOperator)
    state = reached ? FileState::kOtherTarget : FileState::kTargetUntold;
  if (reached)
    target_text_ = *reached;
  StoredProgress stored;
  stored.target_text = recorded_target_text_;
  *why = WarningFor(state, stored, moved_from_);
  return false;
}

FileState Checkpoint::AfterLookUpFailed(bool answered) {
  found_.look_up =
      answered ? Findings::LookUp::kRefused : Findings::LookUp::kNoDatabase;
  return Decide(found_);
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
  moved_from_ = *other;
  if (!MoveRecord(file_->file_system(), *other, booking_path)) {
    // The run waits for the operator: WarningFor names the step.
    StoredProgress unusable;
    unusable.kind = StoredProgress::Kind::kUnusable;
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

bool Checkpoint::Keep(std::uint64_t offset, int sequence, bool in_flight) {
  return Record(offset, in_flight, /*finished=*/false, sequence,
                /*durable=*/true);
}

bool Checkpoint::Finish(std::uint64_t offset, int sequence) {
  // The copy stays: it tells byte for byte whether what comes to the name
  // next is this file again, grown, or written anew.
  return Record(offset, /*in_flight=*/false, /*finished=*/true, sequence,
                /*durable=*/true);
}

std::string Checkpoint::CopyPath() const {
  return SideFileName(BookingPath(), SideFile::kCopy);
}

Text Checkpoint::ShownBookingName() const {
  return BookingOfRecord(file_->shown_name());
}

std::string Checkpoint::BookingPath() const {
  return BookingOfRecord(file_->path());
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

bool Checkpoint::Record(std::uint64_t offset, bool in_flight, bool finished,
                        int sequence, bool durable) {
  // The copy is there before the run's first position is recorded: a run
  // killed, or ended by the watchdog, makes none at its end; and it is the
  // content of the file the record is about, to compare what comes next
  // with.
  if (!copy_saved_) {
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
