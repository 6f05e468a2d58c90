#include "state/side_lock.h"

#include "state/side_files.h"

SideLock LockSideFiles(FileSystem* files, const std::string& booking_path) {
  SideLock lock;
  const std::string path = SideFileName(booking_path, SideFile::kLock);
  if (files->MakeFolder(StateFolderOf(booking_path)))
    lock.held = files->OpenForUpdate(path);
  if (lock.held == nullptr) {
    // Another account's lock file (a run as root made it): going on without
    // it would let a run of this account and one of that send at once.
    lock.denied = files->WriteDenied(path);
    return lock;
  }
  switch (lock.held->TryLock()) {
    case LockResult::kLocked:
      break;
    case LockResult::kBusy:
      lock.busy = true;
      lock.held.reset();
      break;
    case LockResult::kFailed:
      lock.held.reset();
      break;
  }
  return lock;
}
