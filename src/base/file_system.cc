// The platform's file system behind file_system.h: the opening rules of
// platform.h (no symbolic links, no FIFOs, unbuffered streams) and the
// platform's own calls for positioned writes, syncing and identity.

#include "file_system.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "platform.h"

namespace {

// A file opened for update is written in place over and over (the progress
// record, once per booking): its first page is written through a view of
// it, which spares a call to the system per write.
constexpr size_t kMappedBytes = 4096;

class PlatformFile final : public OpenedFile {
 public:
  PlatformFile(FilePtr file, bool written_in_place)
      : file_(std::move(file)), written_in_place_(written_in_place) {}
  ~PlatformFile() override { DropView(); }

  bool Append(std::string_view bytes) override {
    return std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) ==
           bytes.size();
  }
  bool WriteAt(std::uint64_t offset, std::string_view bytes) override {
    if (InView(offset, bytes.size())) {
      std::memcpy(view_ + offset, bytes.data(), bytes.size());
      return true;
    }
    return ::WriteAt(file_.get(), offset, bytes);
  }
  size_t ReadAt(std::uint64_t offset, char* data, size_t size) override {
    return ::ReadAt(file_.get(), offset, data, size);
  }
  bool Truncate(std::uint64_t size) override {
    // A view past the end of a file faults when touched.
    DropView();
    return TruncateFile(file_.get(), size);
  }
  std::uint64_t Size() override { return RegularFileSize(file_.get()); }
  bool Flush() override { return std::fflush(file_.get()) == 0; }
  bool Sync() override {
    return view_ ? SyncMapped(file_.get(), view_, view_size_)
                 : SyncFile(file_.get());
  }
  std::optional<FileIdentity> Identity() override {
    return IdentityOf(file_.get());
  }
  bool Close() override {
    DropView();
    return std::fclose(file_.release()) == 0;
  }
  LockResult TryLock() override { return TryLockFile(file_.get()); }

 private:
  // Whether [offset, offset + size) can be written through the view, made
  // at the first write that can: within the file as it is, which writes in
  // place do not grow.
  bool InView(std::uint64_t offset, size_t size) {
    if (!view_ && written_in_place_ && offset + size <= kMappedBytes) {
      written_in_place_ = false;  // one attempt
      const size_t file_size = RegularFileSize(file_.get());
      if (offset + size <= file_size) {
        view_size_ = file_size < kMappedBytes ? file_size : kMappedBytes;
        view_ = MapForWriting(file_.get(), view_size_);
      }
    }
    return view_ && offset + size <= view_size_;
  }
  void DropView() {
    if (view_)
      Unmap(view_, view_size_);
    view_ = nullptr;
  }

  FilePtr file_;
  bool written_in_place_;
  char* view_ = nullptr;
  size_t view_size_ = 0;
};

std::unique_ptr<OpenedFile> Wrapped(FilePtr file,
                                    bool written_in_place = false) {
  if (!file)
    return nullptr;
  return std::make_unique<PlatformFile>(std::move(file), written_in_place);
}

class PlatformFileSystem final : public FileSystem {
 public:
  PathKind KindOf(const std::string& path) override { return KindOfPath(path); }
  std::int64_t SizeAt(const std::string& path) override {
    return FileSizeAt(path);
  }
  std::unique_ptr<OpenedFile> OpenForReading(const std::string& path) override {
    return Wrapped(::OpenForReading(path));
  }
  std::unique_ptr<OpenedFile> CreateNew(const std::string& path) override {
    return Wrapped(CreateNewFile(path));
  }
  std::unique_ptr<OpenedFile> OpenForAppending(
      const std::string& path) override {
    return Wrapped(::OpenForAppending(path));
  }
  std::unique_ptr<OpenedFile> OpenForUpdate(const std::string& path) override {
    return Wrapped(::OpenForUpdate(path), /*written_in_place=*/true);
  }
  bool Rename(const std::string& from, const std::string& to) override {
    return RenameFile(from, to);
  }
  std::vector<std::string> NamesIn(const std::string& folder) override {
    return NamesInFolder(folder);
  }
  bool Replace(const std::string& from, const std::string& to) override {
    return RenameReplacing(from, to);
  }
  bool Remove(const std::string& path) override { return RemoveFile(path); }
  std::uint64_t BootIdentity() override {
    // The same for the whole life of the process.
    static const std::uint64_t boot = MachineBootIdentity();
    return boot;
  }
};

}  // namespace

bool FileSystem::WriteDenied(const std::string& path) {
  return WriteDeniedAt(path);
}

bool FileSystem::OwnedByThisAccount(const std::string& path) {
  return OwnedByThisAccountAt(path);
}

FolderKind FileSystem::KindOfFolder(const std::string& path) {
  return FolderKindAt(path);
}

FolderAccess FileSystem::AccessToFolder(const std::string& path) {
  return FolderAccessAt(path);
}

bool FileSystem::MakeFolder(const std::string& path) {
  return MakeFolderAt(path);
}

FileSystem* DefaultFileSystem() {
  // Never destroyed: a run may use it until the process ends.
  static PlatformFileSystem* const file_system = new PlatformFileSystem;
  return file_system;
}
