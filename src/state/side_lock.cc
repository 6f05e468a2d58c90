#include "state/side_lock.h"

#include "state/side_files.h"

SideLock LockSideFiles(FileSystem* files, const std::string& booking_path) {
  SideLock lock;
  lock.held = files->OpenForUpdate(SideFileName(booking_path, SideFile::kLock));
  if (lock.held == nullptr)
    return lock;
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
