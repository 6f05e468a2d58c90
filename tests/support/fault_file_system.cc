#include "fault_file_system.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "fake_database.h"

namespace {

std::string NameOf(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

// What stands on disk at `path`; nothing when no file is there.
std::optional<std::string> ContentAt(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace

// An open file of the real file system whose writes go through the cues.
class FaultFileSystem::File final : public OpenedFile {
 public:
  File(FaultFileSystem* owner, std::string path,
       std::unique_ptr<OpenedFile> real)
      : owner_(owner), path_(std::move(path)), real_(std::move(real)) {}

  bool Append(std::string_view bytes) override {
    return owner_->Write(path_, real_.get(), std::nullopt, bytes);
  }
  bool WriteAt(std::uint64_t offset, std::string_view bytes) override {
    return owner_->Write(path_, real_.get(), offset, bytes);
  }
  size_t ReadAt(std::uint64_t offset, char* data, size_t size) override {
    return real_->ReadAt(offset, data, size);
  }
  bool Truncate(std::uint64_t size) override {
    return owner_->Truncate(real_.get(), size);
  }
  std::uint64_t Size() override { return real_->Size(); }
  bool Flush() override { return real_->Flush(); }
  bool Sync() override {
    {
      std::lock_guard lock(owner_->mutex_);
      if (owner_->Strike(CueKind::kFailSync, path_))
        return false;
    }
    if (!real_->Sync())
      return false;
    owner_->Synced(path_);
    return true;
  }
  std::optional<FileIdentity> Identity() override { return real_->Identity(); }
  bool Close() override { return real_->Close(); }
  LockResult TryLock() override { return real_->TryLock(); }

 private:
  FaultFileSystem* owner_;
  std::string path_;
  std::unique_ptr<OpenedFile> real_;
};

void FaultFileSystem::FailOpen(int n, std::string suffix) {
  std::lock_guard lock(mutex_);
  cues_.push_back({CueKind::kFailOpen, n, std::move(suffix)});
}

void FaultFileSystem::FailWrite(int n, std::string suffix) {
  std::lock_guard lock(mutex_);
  cues_.push_back({CueKind::kFailWrite, n, std::move(suffix)});
}

void FaultFileSystem::FailSync(int n, std::string suffix) {
  std::lock_guard lock(mutex_);
  cues_.push_back({CueKind::kFailSync, n, std::move(suffix)});
}

void FaultFileSystem::FailRemove(int n, std::string suffix) {
  std::lock_guard lock(mutex_);
  cues_.push_back({CueKind::kFailRemove, n, std::move(suffix)});
}

void FaultFileSystem::FillDiskAfter(std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  room_ = bytes;
}

void FaultFileSystem::TearWrite(int n, size_t keep, std::string suffix) {
  std::lock_guard lock(mutex_);
  cues_.push_back({CueKind::kTear, n, std::move(suffix), keep});
}

void FaultFileSystem::MakeFolderReadOnlyAtWrite(int n) {
  std::lock_guard lock(mutex_);
  cues_.push_back({CueKind::kReadOnly, n, ""});
}

void FaultFileSystem::DieAtMove(int n, std::string suffix) {
  std::lock_guard lock(mutex_);
  cues_.push_back({CueKind::kDieAtMove, n, std::move(suffix)});
}

void FaultFileSystem::DieHereIfCued(const std::string& path) {
  if (!Strike(CueKind::kDieAtMove, path))
    return;
  Note("died before renaming or removing " + NameOf(path));
  dead_ = true;
  if (std::uncaught_exceptions() == 0)
    throw SimulatedDeath{};
}

void FaultFileSystem::ClearFaults() {
  std::lock_guard lock(mutex_);
  cues_.clear();
  room_.reset();
  read_only_ = false;
}

void FaultFileSystem::DenyWrites(const std::string& path) {
  std::lock_guard lock(mutex_);
  denied_.insert(path);
}

void FaultFileSystem::AllowWrites() {
  std::lock_guard lock(mutex_);
  denied_.clear();
}

bool FaultFileSystem::WriteDenied(const std::string& path) {
  {
    std::lock_guard lock(mutex_);
    if (denied_.contains(path))
      return true;
  }
  return real_->WriteDenied(path);
}

bool FaultFileSystem::OwnedByThisAccount(const std::string& path) {
  {
    std::lock_guard lock(mutex_);
    if (denied_.contains(path))
      return false;
  }
  return real_->OwnedByThisAccount(path);
}

void FaultFileSystem::Revive() {
  std::lock_guard lock(mutex_);
  dead_ = false;
}

void FaultFileSystem::Crash() {
  std::lock_guard lock(mutex_);
  for (const auto& [path, content] : durable_) {
    std::error_code ignored;
    if (content)
      std::ofstream(path, std::ios::binary | std::ios::trunc) << *content;
    else
      std::filesystem::remove(path, ignored);
  }
  durable_.clear();
  dead_ = true;
  ++boot_;
  faults_.push_back("machine crash");
}

void FaultFileSystem::WriteBack() {
  std::lock_guard lock(mutex_);
  durable_.clear();
}

std::uint64_t FaultFileSystem::BootIdentity() {
  std::lock_guard lock(mutex_);
  return boot_;
}

int FaultFileSystem::opens() const {
  std::lock_guard lock(mutex_);
  return opens_;
}

int FaultFileSystem::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

int FaultFileSystem::syncs() const {
  std::lock_guard lock(mutex_);
  return syncs_;
}

std::vector<std::string> FaultFileSystem::faults() const {
  std::lock_guard lock(mutex_);
  return faults_;
}

PathKind FaultFileSystem::KindOf(const std::string& path) {
  return real_->KindOf(path);
}

std::vector<std::string> FaultFileSystem::NamesIn(const std::string& folder) {
  return real_->NamesIn(folder);
}

std::int64_t FaultFileSystem::SizeAt(const std::string& path) {
  return real_->SizeAt(path);
}

std::unique_ptr<OpenedFile> FaultFileSystem::OpenForReading(
    const std::string& path) {
  if (!MayOpen(path, /*for_writing=*/false))
    return nullptr;
  return Wrap(path, real_->OpenForReading(path));
}

std::unique_ptr<OpenedFile> FaultFileSystem::CreateNew(
    const std::string& path) {
  if (!MayOpen(path, /*for_writing=*/true))
    return nullptr;
  Track(path);
  return Wrap(path, real_->CreateNew(path));
}

std::unique_ptr<OpenedFile> FaultFileSystem::OpenForAppending(
    const std::string& path) {
  if (!MayOpen(path, /*for_writing=*/true))
    return nullptr;
  Track(path);
  return Wrap(path, real_->OpenForAppending(path));
}

std::unique_ptr<OpenedFile> FaultFileSystem::OpenForUpdate(
    const std::string& path) {
  if (!MayOpen(path, /*for_writing=*/true))
    return nullptr;
  Track(path);
  return Wrap(path, real_->OpenForUpdate(path));
}

bool FaultFileSystem::Rename(const std::string& from, const std::string& to) {
  return Move(from, to, /*replace=*/false);
}

bool FaultFileSystem::Replace(const std::string& from, const std::string& to) {
  return Move(from, to, /*replace=*/true);
}

bool FaultFileSystem::Move(const std::string& from, const std::string& to,
                           bool replace) {
  std::lock_guard lock(mutex_);
  if (dead_ || read_only_)
    return false;
  DieHereIfCued(from);
  // A rename is taken to reach the disk at once, with what the file held
  // at its last Sync.
  std::optional<std::string> kept;
  const auto it = durable_.find(from);
  const bool tracked = it != durable_.end();
  if (tracked)
    kept = it->second;
  if (!(replace ? real_->Replace(from, to) : real_->Rename(from, to)))
    return false;
  // The file keeps its owner under its new name.
  const bool denied = denied_.erase(from) > 0;
  denied_.erase(to);
  if (denied)
    denied_.insert(to);
  durable_[to] = tracked ? kept : ContentAt(to);
  durable_[from] = std::nullopt;
  return true;
}

bool FaultFileSystem::Remove(const std::string& path) {
  std::lock_guard lock(mutex_);
  if (dead_ || read_only_)
    return false;
  DieHereIfCued(path);
  if (Strike(CueKind::kFailRemove, path)) {
    Note("remove refused: " + path);
    return false;
  }
  if (room_) {
    const std::int64_t size = real_->SizeAt(path);
    if (size > 0)
      *room_ += static_cast<std::uint64_t>(size);
  }
  if (!real_->Remove(path))
    return false;
  denied_.erase(path);
  durable_[path] = std::nullopt;
  return true;
}

bool FaultFileSystem::MakeFolder(const std::string& path) {
  {
    std::lock_guard lock(mutex_);
    if (dead_ || (read_only_ && real_->KindOf(path) == PathKind::kMissing))
      return false;
  }
  return real_->MakeFolder(path);
}

std::optional<FaultFileSystem::Cue> FaultFileSystem::Strike(
    CueKind kind, const std::string& path) {
  for (auto it = cues_.begin(); it != cues_.end(); ++it) {
    if (it->kind != kind || !path.ends_with(it->suffix))
      continue;
    if (++it->seen == it->n) {
      const Cue cue = *it;
      cues_.erase(it);
      return cue;
    }
  }
  return std::nullopt;
}

bool FaultFileSystem::MayOpen(const std::string& path, bool for_writing) {
  std::lock_guard lock(mutex_);
  if (dead_)
    return false;
  ++opens_;
  if (Strike(CueKind::kFailOpen, path)) {
    Note("open of " + NameOf(path) + " failed");
    return false;
  }
  if (for_writing && read_only_) {
    Note("open of " + NameOf(path) + " in the read-only folder");
    return false;
  }
  if (for_writing && denied_.contains(path))
    return false;
  return true;
}

std::unique_ptr<OpenedFile> FaultFileSystem::Wrap(
    const std::string& path, std::unique_ptr<OpenedFile> file) {
  if (!file)
    return nullptr;
  return std::make_unique<File>(this, path, std::move(file));
}

void FaultFileSystem::Track(const std::string& path) {
  std::lock_guard lock(mutex_);
  // What stood there before this object first wrote it is taken as being
  // on disk.
  if (!durable_.contains(path))
    durable_[path] = ContentAt(path);
}

bool FaultFileSystem::Write(const std::string& path, OpenedFile* file,
                            std::optional<std::uint64_t> offset,
                            std::string_view bytes) {
  std::lock_guard lock(mutex_);
  if (dead_)
    return false;
  ++writes_;
  for (auto it = cues_.begin(); it != cues_.end(); ++it) {
    if (it->kind == CueKind::kReadOnly && ++it->seen == it->n) {
      read_only_ = true;
      Note("folder read-only from write " + std::to_string(writes_));
      cues_.erase(it);
      break;
    }
  }
  if (Strike(CueKind::kFailWrite, path)) {
    Note("write " + std::to_string(writes_) + " to " + NameOf(path) +
         " failed");
    return false;
  }
  std::string_view landing = bytes;
  bool full = false;
  if (room_) {
    // Only the bytes past the file's end take room: a write beyond it
    // leaves a hole, which takes none.
    const std::uint64_t size = file->Size();
    const std::uint64_t start = std::max(offset.value_or(size), size);
    const std::uint64_t end = offset.value_or(size) + bytes.size();
    const std::uint64_t growth = end > start ? end - start : 0;
    if (growth > *room_) {
      landing = bytes.substr(0, bytes.size() - (growth - *room_));
      full = true;
    }
    *room_ -= std::min(growth, *room_);
  }
  const std::optional<Cue> tear = Strike(CueKind::kTear, path);
  if (tear)
    landing = landing.substr(0, std::min(tear->keep, landing.size()));
  const bool written =
      landing.empty() ||
      (offset ? file->WriteAt(*offset, landing) : file->Append(landing));
  if (tear) {
    Note("write " + std::to_string(writes_) + " to " + NameOf(path) +
         " torn after " + std::to_string(landing.size()) + " of " +
         std::to_string(bytes.size()) + " bytes");
    dead_ = true;
    // A death while the run unwinds from another is that death.
    if (std::uncaught_exceptions() == 0)
      throw SimulatedDeath{};
    return false;
  }
  if (full) {
    Note("disk full at write " + std::to_string(writes_) + " to " +
         NameOf(path) + ", " + std::to_string(landing.size()) + " of " +
         std::to_string(bytes.size()) + " bytes landed");
    return false;
  }
  return written && landing.size() == bytes.size();
}

bool FaultFileSystem::Truncate(OpenedFile* file, std::uint64_t size) {
  std::lock_guard lock(mutex_);
  if (dead_)
    return false;
  const std::uint64_t before = file->Size();
  if (!file->Truncate(size))
    return false;
  if (room_ && before > size)
    *room_ += before - size;
  return true;
}

void FaultFileSystem::Synced(const std::string& path) {
  std::lock_guard lock(mutex_);
  ++syncs_;
  durable_[path] = ContentAt(path);
}

void FaultFileSystem::Note(std::string what) {
  faults_.push_back(std::move(what));
}
