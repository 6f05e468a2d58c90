// The platform's file system behind file_system.h: the opening rules of
// platform.h (no symbolic links, no FIFOs, unbuffered streams) and the
// platform's own calls for positioned writes, syncing and identity.

#include "file_system.h"

#include <cstdio>
#include <utility>

#include "platform.h"

namespace {

class PlatformFile final : public OpenedFile {
 public:
  explicit PlatformFile(FilePtr file) : file_(std::move(file)) {}

  bool Append(std::string_view bytes) override {
    return std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) ==
           bytes.size();
  }
  bool WriteAt(std::uint64_t offset, std::string_view bytes) override {
    return ::WriteAt(file_.get(), offset, bytes);
  }
  size_t ReadAt(std::uint64_t offset, char* data, size_t size) override {
    return ::ReadAt(file_.get(), offset, data, size);
  }
  bool Truncate(std::uint64_t size) override {
    return TruncateFile(file_.get(), size);
  }
  std::uint64_t Size() override { return RegularFileSize(file_.get()); }
  bool Flush() override { return std::fflush(file_.get()) == 0; }
  bool Sync() override { return SyncFile(file_.get()); }
  std::optional<FileIdentity> Identity() override {
    return IdentityOf(file_.get());
  }
  bool Close() override { return std::fclose(file_.release()) == 0; }

 private:
  FilePtr file_;
};

std::unique_ptr<OpenedFile> Wrapped(FilePtr file) {
  if (!file)
    return nullptr;
  return std::make_unique<PlatformFile>(std::move(file));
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
    return Wrapped(::OpenForUpdate(path));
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

FileSystem* DefaultFileSystem() {
  // Never destroyed: a run may use it until the process ends.
  static PlatformFileSystem* const file_system = new PlatformFileSystem;
  return file_system;
}
