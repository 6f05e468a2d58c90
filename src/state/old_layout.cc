#include "state/old_layout.h"

#include <algorithm>
#include <utility>

#include "platform.h"
#include "state/kept_export.h"
#include "state/side_files.h"
#include "state/whole_file.h"

namespace {

bool SameBytes(FileSystem* files, const std::string& a, const std::string& b) {
  std::string first;
  std::string second;
  if (files->SizeAt(a) == files->SizeAt(b) && ReadWholeFile(files, a, &first) &&
      ReadWholeFile(files, b, &second) && first == second) {
    return true;
  }
  // A copy or waiting export this version keeps carries its checksums: the
  // same export as the earlier version's bare copy all the same.
  const KeptExport kept_a = ReadKeptExport(files, a);
  const KeptExport kept_b = ReadKeptExport(files, b);
  return kept_a.kind == KeptExport::Kind::kCopy &&
         kept_b.kind == KeptExport::Kind::kCopy &&
         (kept_a.legacy || kept_b.legacy) && kept_a.bytes == kept_b.bytes;
}

}  // namespace

OldState FindOldState(FileSystem* files, const std::string& booking_path) {
  OldState found;
  const std::string folder = FolderOf(booking_path);
  const std::string base = booking_path.substr(folder.size());
  for (const std::string& name : files->NamesIn(folder)) {
    const std::string path = folder + name;
    const std::optional<old_layout::Name> old = old_layout::Parse(base, name);
    if (!old)
      continue;
    if (old->kind == old_layout::Kind::kLock) {
      if (files->KindOf(path) == PathKind::kRegular)
        found.lock = path;
      continue;
    }
    if (old->half_made) {
      if (files->KindOf(path) == PathKind::kRegular)
        found.half_made.push_back(path);
      continue;
    }
    const std::string to = old_layout::TakenOverPath(booking_path, *old);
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
