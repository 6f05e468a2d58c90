#include "state/moved_record.h"

#include "console.h"
#include "platform.h"
#include "state/progress_file.h"
#include "state/set_aside.h"
#include "state/side_files.h"
#include "state/side_lock.h"

std::optional<std::string> FindRecordUnderOtherName(
    FileSystem* files, const std::string& booking_path,
    const FileIdentity& identity, std::string_view input) {
  const std::string folder = FolderOf(booking_path);
  const std::string own = SideFileName(booking_path, SideFile::kProgress);
  const std::string_view suffix = SuffixOf(SideFile::kProgress);
  std::optional<std::string> found;
  std::uint64_t furthest = 0;
  for (const std::string& name : files->NamesIn(folder)) {
    if (!name.ends_with(suffix) || name.size() == suffix.size())
      continue;
    const std::string path = folder + name;
    if (path == own)
      continue;
    const StoredProgress stored = ProgressFile(files, path, name).Read();
    if (stored.kind != StoredProgress::Kind::kFound || !stored.identity ||
        !(*stored.identity == identity) || !BelongsTo(stored.position, input)) {
      continue;
    }
    if (!found || stored.position.done > furthest) {
      found = path.substr(0, path.size() - suffix.size());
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
  for (SideFile side :
       {SideFile::kRejects, SideFile::kDoubts, SideFile::kCopy}) {
    if (!MoveKeeping(files, SideFileName(old_path, side),
                     SideFileName(new_path, side))) {
      return false;
    }
  }
  // What stood at the record's new name belongs to another booking file and
  // was done with (the caller set aside one that was not).
  return files->Replace(SideFileName(old_path, SideFile::kProgress),
                        SideFileName(new_path, SideFile::kProgress));
}
