#include "state/old_layout.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "platform.h"
#include "state/side_files.h"
#include "state/whole_file.h"

namespace {

bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
  });
}

// A waiting export's number as the runs gave it: digits, no leading zero.
bool WaitingNumber(std::string_view text) {
  return AllDigits(text) && text.front() != '0';
}

// The time a record was set aside at: YYYYMMDD-HHMMSS, maybe "-N".
bool SetAsideStamp(std::string_view text) {
  if (text.size() < 15 || !AllDigits(text.substr(0, 8)) || text[8] != '-' ||
      !AllDigits(text.substr(9, 6))) {
    return false;
  }
  const std::string_view more = text.substr(15);
  return more.empty() || (more.front() == '-' && AllDigits(more.substr(1)));
}

bool SameBytes(FileSystem* files, const std::string& a, const std::string& b) {
  std::string first;
  std::string second;
  return files->SizeAt(a) == files->SizeAt(b) &&
         ReadWholeFile(files, a, &first) && ReadWholeFile(files, b, &second) &&
         first == second;
}

}  // namespace

OldState FindOldState(FileSystem* files, const std::string& booking_path) {
  OldState found;
  const std::string folder = FolderOf(booking_path);
  const std::string base = booking_path.substr(folder.size());
  const std::string progress = base + std::string(old_layout::kProgress);
  const std::string copy = base + std::string(old_layout::kCopy);
  const std::string waiting = base + std::string(old_layout::kWaiting);
  const std::string fresh(kFreshSuffix);
  for (const std::string& name : files->NamesIn(folder)) {
    const std::string path = folder + name;
    if (!name.starts_with(base))
      continue;
    std::string to;
    if (name == progress) {
      to = SideFileName(booking_path, SideFile::kProgress);
    } else if (name == copy) {
      to = SideFileName(booking_path, SideFile::kCopy);
    } else if (name == base + std::string(old_layout::kLock)) {
      if (files->KindOf(path) == PathKind::kRegular)
        found.lock = path;
      continue;
    } else if (name == progress + fresh || name == copy + fresh ||
               (name.starts_with(waiting) && name.ends_with(fresh) &&
                WaitingNumber(std::string_view(name).substr(
                    waiting.size(),
                    name.size() - waiting.size() - fresh.size())))) {
      if (files->KindOf(path) == PathKind::kRegular)
        found.half_made.push_back(path);
      continue;
    } else if (name.starts_with(waiting) &&
               WaitingNumber(std::string_view(name).substr(waiting.size()))) {
      to = InStateFolder(booking_path, std::string(kWaitingPrefix) +
                                           name.substr(waiting.size()));
    } else if (name.starts_with(progress + ".") &&
               SetAsideStamp(
                   std::string_view(name).substr(progress.size() + 1))) {
      to = SideFileName(booking_path, SideFile::kProgress) +
           name.substr(progress.size());
    } else {
      continue;
    }
    OldState::Move move{path, to};
    if (files->KindOf(path) != PathKind::kRegular) {
      // No plain file (a link, a folder): an earlier version would not have
      // trusted it either. Left for the operator, as one that differs.
      if (!found.clash)
        found.clash = move;
      continue;
    }
    if (files->KindOf(to) != PathKind::kMissing) {
      move.same = SameBytes(files, path, to);
      if (!move.same && !found.clash)
        found.clash = move;
    }
    found.moves.push_back(std::move(move));
  }
  // The record goes last: while it stands beside the file, an earlier
  // version run in between still finds it.
  std::stable_partition(
      found.moves.begin(), found.moves.end(), [&](const OldState::Move& move) {
        return move.to != SideFileName(booking_path, SideFile::kProgress);
      });
  return found;
}

TakeOver TakeOverOldState(FileSystem* files, const OldState& found) {
  if (found.empty())
    return TakeOver::kDone;
  if (found.clash)
    return TakeOver::kClash;
  std::unique_ptr<OpenedFile> old_lock;
  if (found.lock) {
    old_lock = files->OpenForUpdate(*found.lock);
    // One that cannot be opened (another account's) is left where it is:
    // the run that made it is not of this account, and the files it kept
    // are taken over all the same.
    if (old_lock && old_lock->TryLock() == LockResult::kBusy)
      return TakeOver::kBusy;
  }
  for (const std::string& path : found.half_made)
    files->Remove(path);
  for (const OldState::Move& move : found.moves) {
    if (!(move.same ? files->Remove(move.from)
                    : files->Rename(move.from, move.to))) {
      return TakeOver::kFailed;
    }
  }
  if (old_lock)
    files->Remove(*found.lock);
  return TakeOver::kDone;
}

namespace {

class AfterTakeOver final : public FileSystem {
 public:
  AfterTakeOver(FileSystem* files, const OldState& found) : files_(files) {
    for (const OldState::Move& move : found.moves) {
      if (!move.same)
        moved_.emplace_back(move.to, move.from);
    }
  }

  PathKind KindOf(const std::string& path) override {
    return files_->KindOf(Read(path));
  }
  std::vector<std::string> NamesIn(const std::string& folder) override {
    std::vector<std::string> names = files_->NamesIn(folder);
    for (const auto& [to, from] : moved_) {
      if (FolderOf(to) == folder && files_->KindOf(to) == PathKind::kMissing)
        names.push_back(to.substr(FolderOf(to).size()));
    }
    return names;
  }
  std::int64_t SizeAt(const std::string& path) override {
    return files_->SizeAt(Read(path));
  }
  bool WriteDenied(const std::string& path) override {
    return files_->WriteDenied(Read(path));
  }
  bool OwnedByThisAccount(const std::string& path) override {
    return files_->OwnedByThisAccount(Read(path));
  }
  std::unique_ptr<OpenedFile> OpenForReading(const std::string& path) override {
    return files_->OpenForReading(Read(path));
  }
  std::unique_ptr<OpenedFile> CreateNew(const std::string&) override {
    return nullptr;
  }
  std::unique_ptr<OpenedFile> OpenForAppending(const std::string&) override {
    return nullptr;
  }
  std::unique_ptr<OpenedFile> OpenForUpdate(const std::string&) override {
    return nullptr;
  }
  bool Rename(const std::string&, const std::string&) override { return false; }
  bool Replace(const std::string&, const std::string&) override {
    return false;
  }
  bool MakeFolder(const std::string&) override { return false; }
  bool Remove(const std::string&) override { return false; }
  std::uint64_t BootIdentity() override { return files_->BootIdentity(); }

 private:
  // The path to read for `path`: the old file while the folder has none.
  std::string Read(const std::string& path) const {
    for (const auto& [to, from] : moved_) {
      if (to == path)
        return files_->KindOf(to) == PathKind::kMissing ? from : to;
    }
    return path;
  }

  FileSystem* files_;
  std::vector<std::pair<std::string, std::string>> moved_;
};

}  // namespace

std::unique_ptr<FileSystem> ViewAfterTakeOver(FileSystem* files,
                                              const OldState& found) {
  return std::make_unique<AfterTakeOver>(files, found);
}
