#include "state/moved_record.h"

#include "console.h"
#include "platform.h"
#include "state/old_layout.h"
#include "state/progress_file.h"
#include "state/set_aside.h"
#include "state/side_files.h"
#include "state/side_lock.h"
#include "state/waiting_exports.h"

namespace {

// The other booking file's path and its record's, where the name in the
// folder is the runs' folder of one, or the record an earlier version kept
// beside it.
bool RecordAt(const std::string& folder, const std::string& name,
              std::string* booking, std::string* record) {
  if (const std::optional<std::string_view> other =
          BookingOfStateFolder(name)) {
    *booking = folder + std::string(*other);
    *record = SideFileName(*booking, SideFile::kProgress);
    return true;
  }
  if (const std::optional<std::string_view> other =
          old_layout::BookingOfRecord(name)) {
    *booking = folder + std::string(*other);
    *record = folder + name;
    return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> FindRecordUnderOtherName(
    FileSystem* files, const std::string& booking_path,
    const FileIdentity& identity, std::string_view input) {
  const std::string folder = FolderOf(booking_path);
  std::optional<std::string> found;
  std::uint64_t furthest = 0;
  for (const std::string& name : files->NamesIn(folder)) {
    std::string other;
    std::string record;
    if (!RecordAt(folder, name, &other, &record) || other == booking_path)
      continue;
    const StoredProgress stored = ProgressFile(files, record, record).Read();
    if (stored.kind != StoredProgress::Kind::kFound || !stored.identity ||
        !(*stored.identity == identity) || !BelongsTo(stored.position, input)) {
      continue;
    }
    if (!found || stored.position.done > furthest) {
      found = other;
      furthest = stored.position.done;
    }
  }
  return found;
}

namespace {

// Moves the file at `from` to `to`, keeping what stands at `to` first.
bool MoveKeeping(FileSystem* files, const std::string& from,
                 const std::string& to) {
  if (files->KindOf(from) != PathKind::kRegular)
    return true;
  if (files->KindOf(to) != PathKind::kMissing) {
    const std::optional<std::string> kept = SetAside(files, to);
    if (!kept)
      return false;
    Warn({"Warnung: '", to, "' gesichert als '", to, *kept, "'"});
  }
  return files->Rename(from, to);
}

}  // namespace

bool MoveRecord(FileSystem* files, const std::string& old_path,
                const std::string& new_path) {
  // A run at the old name may be sending the file's rest from its copy.
  const SideLock lock = LockSideFiles(files, old_path);
  if (lock.busy)
    return false;
  // Kept there by an earlier version: taken into the folder first.
  if (TakeOverOldState(files, FindOldState(files, old_path)) != TakeOver::kDone)
    return false;
  for (SideFile side : {SideFile::kRejects, SideFile::kDoubts}) {
    if (!MoveKeeping(files, SideFileName(old_path, side),
                     SideFileName(new_path, side))) {
      return false;
    }
  }
  // Everything else in the folder goes with the record: the copy, the
  // exports waiting after the file (after those waiting at the new name),
  // records set aside. The lock stays, and the record goes last: until it
  // moves, the next run finds it at the old name and goes on from here.
  const std::string record = SideFileName(old_path, SideFile::kProgress);
  const std::string folder = FolderOf(record);
  WaitingExports waiting_before(files, old_path, "");
  WaitingExports waiting_after(files, new_path, "");
  for (const std::string& path : waiting_before.Paths()) {
    if (!waiting_after.Adopt(path))
      return false;
  }
  for (const std::string& name : files->NamesIn(folder)) {
    const std::string path = folder + name;
    if (path == record || path == SideFileName(old_path, SideFile::kLock) ||
        NamedAsWaiting(name) || IsFreshPath(name)) {
      continue;
    }
    if (!MoveKeeping(files, path, InStateFolder(new_path, name)))
      return false;
  }
  // What stood at the record's new name belongs to another booking file and
  // was done with (the caller set aside one that was not).
  return files->Replace(record, SideFileName(new_path, SideFile::kProgress));
}
