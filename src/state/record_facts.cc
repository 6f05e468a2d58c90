#include "state/record_facts.h"

#include <optional>
#include <utility>

#include "bookings/record.h"
#include "state/kept_export.h"
#include "state/moved_record.h"
#include "state/side_files.h"
#include "state/waiting_exports.h"

namespace {

std::string BookingPath(const ProgressFile& progress) {
  return BookingOfRecord(progress.path());
}

std::string CopyPath(const ProgressFile& progress) {
  return SideFileName(BookingPath(progress), SideFile::kCopy);
}

// A waiting export the record belongs to: the run that sent it from there
// was cut off, and its copy could not be made.
bool ReadWaiting(const ProgressFile& progress, const RunPosition& position,
                 std::string* content) {
  const WaitingExports waiting(progress.file_system(), BookingPath(progress),
                               "");
  for (const std::string& path : waiting.Paths()) {
    if (waiting.Read(path, content) && BelongsTo(position, *content))
      return true;
  }
  return false;
}

// Whether the booking file is the one `stored` was made for, being written
// anew in place: the same file (not another one put at the name), now
// shorter than what was sent of it, beginning as it did (copied over
// itself, say) and not yet whole again. With no whole record yet it cannot
// be told from the terminal's next export, which will show itself by its
// first record.
bool RewrittenInPlace(const ProgressFile& progress,
                      const StoredProgress& stored, std::string_view content) {
  const std::optional<FileIdentity>& now = progress.identity();
  if (!stored.identity || !now || !(*stored.identity == *now) ||
      content.size() >= stored.position.hashed) {
    return false;
  }
  return content.size() < kRecordLength ||
         (stored.head && *stored.head == HeadOf(content));
}

// No record, and a copy this version made of an export not yet finished
// (it makes one only then): the record was removed, or put back from a
// backup that did not have it, while an export was under way. Unless the
// file at the name holds all of it, its bookings go first, proved against
// the table like any file's; the copy is never dropped with the record.
void ObserveCopyWithoutRecord(const ProgressFile& progress,
                              std::string_view content, RecordFacts* facts,
                              Findings* found) {
  KeptExport kept = ReadKeptExport(progress.file_system(), CopyPath(progress));
  if (kept.kind != KeptExport::Kind::kCopy || kept.legacy ||
      kept.bytes.size() < kRecordLength || content.starts_with(kept.bytes)) {
    return;
  }
  found->earlier_content_kept = true;
  facts->earlier_content = std::move(kept.bytes);
}

// The record was made for what stood at the name before: what is kept of
// it tells whether this is the same export. `kept`: read already, where it
// was.
void ObserveForeignRecord(const ProgressFile& progress,
                          std::string_view content, KeptExport kept,
                          RecordFacts* facts, Findings* found) {
  const RunPosition& position = facts->stored.position;
  if (kept.kind == KeptExport::Kind::kNone || kept.header_only)
    kept = ReadKeptExport(progress.file_system(), CopyPath(progress));
  std::string waiting;
  if (KeptBelongsTo(kept, position)) {
    found->earlier_content_kept = true;
    found->prefix_of_kept = BeginningOfKept(kept, content);
    found->kept_grown = position.finished &&
                        kept.kind == KeptExport::Kind::kCopy &&
                        kept.bytes.size() >= position.done + kRecordLength;
    facts->earlier_content = std::move(kept.bytes);
  } else if (ReadWaiting(progress, position, &waiting)) {
    found->earlier_content_kept = true;
    found->prefix_of_kept = waiting.starts_with(content);
    facts->earlier_content = std::move(waiting);
  }
  // Only where nothing is kept to compare with is the file's identity a
  // guess.
  found->same_file_shorter = !found->earlier_content_kept &&
                             RewrittenInPlace(progress, facts->stored, content);
}

}  // namespace

RecordFacts ObserveRecord(ProgressFile* progress, std::string_view content,
                          const std::string* target_text, bool at_the_name,
                          Findings* found) {
  FileSystem* files = progress->file_system();
  RecordFacts facts;
  facts.stored = progress->Read();
  const StoredProgress& stored = facts.stored;
  const WaitingExports waiting(files, BookingPath(*progress), "");
  found->exports_waiting = at_the_name && waiting.AnyBesides(content);
  if (at_the_name) {
    if (const std::optional<std::string> damaged = waiting.Damaged()) {
      found->waiting_export_damaged = true;
      facts.damaged_waiting = *damaged;
    }
  }
  found->boot_now = files->BootIdentity();
  found->record_own = files->OwnedByThisAccount(progress->path());
  switch (stored.kind) {
    case StoredProgress::Kind::kUnusable:
      found->record = Findings::Record::kUnusable;
      // Not opened: another account's (a run as root), its access taken
      // away, or a fault of the moment that the next run does not meet.
      found->record_not_opened = stored.not_opened;
      found->record_writable = !files->WriteDenied(progress->path());
      return facts;
    case StoredProgress::Kind::kNone:
      found->record = Findings::Record::kNone;
      if (at_the_name && progress->identity()) {
        const std::optional<std::string> other = FindRecordUnderOtherName(
            files, BookingPath(*progress), *progress->identity(), content);
        found->record_elsewhere = other.has_value();
        facts.other_name = other.value_or("");
        // Files this account may not move (another account's) stay where
        // they are: the run would try in vain.
        found->record_elsewhere_movable =
            !other ||
            (!files->WriteDenied(StateFolderOf(*other)) &&
             !files->WriteDenied(SideFileName(*other, SideFile::kProgress)));
      }
      if (at_the_name)
        ObserveCopyWithoutRecord(*progress, content, &facts, found);
      return facts;
    case StoredProgress::Kind::kFound:
      break;
  }
  const RunPosition& position = stored.position;
  found->record = Findings::Record::kFound;
  found->belongs = BelongsTo(position, content);
  found->finished = position.finished;
  // A target the database reported is known only once the run connects.
  found->settings_name_other_target =
      target_text != nullptr && position.target != 0 &&
      !position.target_reported &&
      position.target != TargetHash(*target_text) &&
      position.target != LegacyTargetHash(*target_text);
  found->whole_record_after_done =
      content.size() >= position.done &&
      content.size() - position.done >= kRecordLength;
  // A record this account cannot write would stop the run at its first
  // booking, and every run after it.
  found->record_writable = !files->WriteDenied(progress->path());
  found->newer_slot_damaged = stored.may_be_behind;
  found->record_boot = position.boot;
  KeptExport kept;
  if (found->belongs) {
    // The record names positions in the content it was made for, kept as
    // the copy, and the file at the name may agree with it only as far as
    // the record hashed: written anew in place with the same first records
    // it is another export, and a beginning of the copy is not the whole
    // of it. Either way the copy's rest is sent first. The copy's header
    // tells that without reading it; a copy damaged since is made anew
    // from the file at the name, which the record's hash proves the same.
    // A finished record keeps its sums; a copy still there that holds
    // more than was sent was made by a run cut off before its first
    // position on the grown file.
    kept = ReadKeptHeader(files, CopyPath(*progress));
    if (kept.kind == KeptExport::Kind::kCopy &&
        (!position.finished || kept.length >= position.done + kRecordLength) &&
        !BeginsWithKept(kept, content)) {
      if (kept.header_only)
        kept = ReadKeptExport(files, CopyPath(*progress));
      if (KeptBelongsTo(kept, position))
        found->belongs = false;
    }
  }
  if (found->belongs) {
    found->grown_export_waiting =
        found->exports_waiting && waiting.AnyGrownFrom(position, content);
    return facts;
  }
  ObserveForeignRecord(*progress, content, std::move(kept), &facts, found);
  return facts;
}

WaitingFate FateOf(std::string_view waiting, std::string_view earlier,
                   std::string_view at_the_name, ProgressFile* progress) {
  if (earlier.starts_with(waiting))
    return WaitingFate::kWithinEarlier;
  if (at_the_name.starts_with(waiting))
    return WaitingFate::kAtTheName;
  // Finished by a run that ended before it could take it off the list: the
  // same decision as for the file at the name, made for the export.
  const std::optional<FileIdentity> identity = progress->identity();
  progress->SetIdentity(std::nullopt);
  Findings found;
  ObserveRecord(progress, waiting, nullptr, /*at_the_name=*/false, &found);
  progress->SetIdentity(identity);
  return Decide(found) == FileState::kDone ? WaitingFate::kDone
                                           : WaitingFate::kToSend;
}
