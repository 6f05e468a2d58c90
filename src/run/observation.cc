#include "run/observation.h"

#include <utility>

#include "bookings/input_loader.h"
#include "run/target.h"
#include "state/side_files.h"

namespace {

// The booking file itself: there, readable, and whether another run works
// on it. False where the look ends there.
bool ObserveBookingFile(const std::string& path, LockMode mode,
                        Observation* seen) {
  Findings& found = seen->found;
  found.file_exists = FileSizeAt(path) >= 0;
  seen->booking_file = OpenForReading(path);
  if (!seen->booking_file) {
    found.file_readable = false;
    return false;
  }
  // One run per booking file, and the lock comes before the file is read:
  // a run that read it while another worked on it would send what that one
  // sends. The lock is on the file itself, so it holds whatever path, link
  // or name leads to it.
  if (mode == LockMode::kTake) {
    switch (TryLockFile(seen->booking_file.get())) {
      case LockResult::kLocked:
        break;
      case LockResult::kBusy:
        found.file_busy = true;
        break;
      case LockResult::kFailed:
        seen->file_lock_failed = true;
        break;
    }
  } else {
    found.file_busy = LockHeldAt(path);
  }
  // Read also while another run works on it: what stands there now may be
  // the terminal's next export, which is kept for the next run.
  if (ReadInputFile(seen->booking_file.get(), &seen->input) == -1) {
    found.file_readable = false;
    return false;
  }
  // Its copy, waiting exports, reject and doubt files hold its bookings.
  if (mode == LockMode::kTake)
    CreateNoMoreOpenThan(seen->booking_file.get());
  return !found.file_busy;
}

// The lock of the files at the name, and what an earlier version kept
// beside the file. False where the look ends there.
bool ObserveNames(LockMode mode, Observation* seen) {
  Findings& found = seen->found;
  // Before anything is made or opened in it.
  switch (seen->files->KindOfFolder(StateFolderOf(seen->base_path))) {
    case FolderKind::kLink:
    case FolderKind::kNotAFolder:
    case FolderKind::kOthers:
    case FolderKind::kOpen:
      found.folder_foreign = true;
      return false;
    case FolderKind::kMissing:
    case FolderKind::kOwn:
    case FolderKind::kRoots:
      break;
  }
  const std::string lock = SideFileName(seen->base_path, SideFile::kLock);
  // A lock that is no plain file (a link to anywhere) would not be opened,
  // and the runs would go on without it: two of them could send at once.
  // (Not what cannot be looked at: a folder without access is its own row.)
  switch (seen->files->KindOfFolder(lock)) {
    case FolderKind::kLink:
    case FolderKind::kOwn:
    case FolderKind::kRoots:
    case FolderKind::kOthers:
    case FolderKind::kOpen:
      found.folder_foreign = true;
      return false;
    case FolderKind::kMissing:
    case FolderKind::kNotAFolder:
      break;
  }
  if (mode == LockMode::kTake) {
    seen->side_lock = LockSideFiles(seen->files, seen->base_path);
    found.names_busy = seen->side_lock.busy;
    found.lock_denied = seen->side_lock.denied;
  } else {
    found.names_busy = LockHeldAt(lock);
    // As the run finds it when its lock cannot be made or opened: this
    // account's permissions refuse it (a folder of mode 000, say).
    found.lock_denied = !found.names_busy && seen->files->WriteDenied(lock);
  }
  const std::string folder = StateFolderOf(seen->base_path);
  const FolderAccess access = found.names_busy
                                  ? FolderAccess::kListable
                                  : seen->files->AccessToFolder(folder);
  found.folder_unlistable = access == FolderAccess::kDenied;
  found.folder_not_opened = access == FolderAccess::kFailed;
  found.lock_own = (found.lock_denied || found.folder_unlistable) &&
                   seen->files->OwnedByThisAccount(folder);
  if (found.names_busy || found.lock_denied || found.folder_unlistable ||
      found.folder_not_opened)
    return false;
  seen->old = FindOldState(seen->files, seen->base_path);
  if (mode == LockMode::kTake) {
    switch (TakeOverOldState(seen->files, seen->old)) {
      case TakeOver::kDone:
        return true;
      case TakeOver::kBusy:
        found.old_version_busy = true;
        break;
      case TakeOver::kClash:
        found.old_state_differs = true;
        break;
      case TakeOver::kFailed:
        found.take_over_failed = true;
        break;
    }
    return false;
  }
  found.old_version_busy = seen->old.lock && LockHeldAt(*seen->old.lock);
  found.old_state_differs = seen->old.clash.has_value();
  if (found.old_version_busy || found.old_state_differs)
    return false;
  // Read from now on as the run will find the files once moved.
  seen->view = ViewAfterTakeOver(seen->files, seen->old);
  seen->files = seen->view.get();
  return true;
}

// The target as the settings name it, for a run; `--status` is given no
// terminal name and judges none.
std::optional<std::string> SettingsTarget(LockMode mode) {
  if (mode == LockMode::kProbe)
    return std::nullopt;
  return ConfiguredTarget();
}

}  // namespace

Observation Observe(FileSystem* files, const std::string& path,
                    const Text& shown_name, LockMode mode,
                    bool settings_ready) {
  Observation seen;
  seen.files = files;
  seen.found.settings_missing = !settings_ready;
  if (!settings_ready || !ObserveBookingFile(path, mode, &seen))
    return seen;
  seen.base_path = ThroughLink(path);
  seen.base_name = seen.base_path == path ? shown_name : Text(seen.base_path);
  if (!ObserveNames(mode, &seen))
    return seen;
  seen.progress = std::make_unique<ProgressFile>(
      seen.files, SideFileName(seen.base_path, SideFile::kProgress),
      SideFileName(seen.base_name, SideFile::kProgress));
  seen.progress->SetIdentity(IdentityOf(seen.booking_file.get()));
  const std::optional<std::string> target = SettingsTarget(mode);
  seen.record = ObserveRecord(seen.progress.get(), seen.input,
                              target ? &*target : nullptr,
                              /*at_the_name=*/true, &seen.found);
  return seen;
}

void ObserveRecordAgain(Observation* seen) {
  Findings found;
  found.file_exists = seen->found.file_exists;
  const std::string target = ConfiguredTarget();
  seen->record = ObserveRecord(seen->progress.get(), seen->input, &target,
                               /*at_the_name=*/true, &found);
  seen->found = found;
}
