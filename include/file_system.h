#ifndef KFX_FILE_SYSTEM_H_
#define KFX_FILE_SYSTEM_H_

// The files a run keeps beside its booking file (the progress, reject and
// doubt files, the run log) are reached through this interface, so that a
// test can put in its place one that fails on cue: a write refused, a full
// disk, a write torn by the end of the process, a machine that dies before
// the system wrote back what it was given.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What stands at a path, a final symbolic link not followed.
enum class PathKind { kMissing, kRegular, kOther };

// What stands at a folder's name, and whose it is (FolderKindAt,
// platform.h).
enum class FolderKind {
  kMissing,
  kOwn,         // a folder of the account the process runs as
  kRoots,       // a folder of root, where the process is not root's
  kOthers,      // a folder of another account
  kOpen,        // a folder others than its owner may write to
  kLink,        // a symbolic link (to whatever)
  kNotAFolder,  // anything else
};

// Whether a folder's names can be read (FolderAccessAt, platform.h).
enum class FolderAccess { kListable, kDenied, kFailed };

// What a file is, apart from the names it goes by: the device (on Windows
// the volume's serial number) and the file's number on it (the inode, the
// file index).
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  bool operator==(const FileIdentity&) const = default;
};

// A lock on an open file: taken, held by another process, or refused by
// the system.
enum class LockResult { kLocked, kBusy, kFailed };

// An open file. Writes are unbuffered: what a call reports written has
// left the process (not necessarily reached the disk, see Sync).
class OpenedFile {
 public:
  virtual ~OpenedFile() = default;

  // Writes `bytes` at the end of a file created or opened for appending;
  // false when not all of them were written (those that were stay).
  virtual bool Append(std::string_view bytes) = 0;
  // Writes `bytes` at `offset` in one call where the platform has one;
  // false when not all of them were written.
  virtual bool WriteAt(std::uint64_t offset, std::string_view bytes) = 0;
  // Reads up to `size` bytes at `offset` into `data`; the bytes read.
  virtual size_t ReadAt(std::uint64_t offset, char* data, size_t size) = 0;
  // Cuts the file to `size` bytes; false when that fails.
  virtual bool Truncate(std::uint64_t size) = 0;
  // The file's size; 0 when it is no regular file.
  virtual std::uint64_t Size() = 0;
  // Hands on what the process still holds; false when that fails.
  virtual bool Flush() = 0;
  // Puts what was written on the disk itself, so that it survives the end
  // of the machine (fsync, FlushFileBuffers); false when that fails.
  virtual bool Sync() = 0;
  // What the file is; nothing when the system does not say.
  virtual std::optional<FileIdentity> Identity() = 0;
  // Closes the file; false when what was pending could not be written.
  virtual bool Close() = 0;
  // Takes the file's lock without waiting, held until the file is closed
  // or the process ends, however it ends. Only other runs of the tool heed
  // it.
  virtual LockResult TryLock() = 0;
};

// Paths are in the form ArgumentPath (platform.h) gives. The files the run
// writes are never opened through a symbolic link, and never wait on a FIFO.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  virtual PathKind KindOf(const std::string& path) = 0;
  // The names in a folder (empty: the current one); empty when it cannot be
  // read.
  virtual std::vector<std::string> NamesIn(const std::string& folder) = 0;
  // The size of the file a path names, links followed; -1 when there is
  // none.
  virtual std::int64_t SizeAt(const std::string& path) = 0;
  // Whether this account's permissions refuse writing to the file at
  // `path` (WriteDeniedAt): a fault on cue is no such refusal.
  virtual bool WriteDenied(const std::string& path);
  // Whether the file at `path` is this account's own (OwnedByThisAccountAt).
  virtual bool OwnedByThisAccount(const std::string& path);
  // What stands at `path`, links not followed (FolderKindAt).
  virtual FolderKind KindOfFolder(const std::string& path);
  // Whether the folder at `path` can be listed (FolderAccessAt).
  virtual FolderAccess AccessToFolder(const std::string& path);

  // Opens a regular file for reading; null when it cannot be opened or is
  // no regular file.
  virtual std::unique_ptr<OpenedFile> OpenForReading(
      const std::string& path) = 0;
  // Creates a new file for writing; null when anything stands at the path.
  virtual std::unique_ptr<OpenedFile> CreateNew(const std::string& path) = 0;
  // Opens an existing regular file for appending; null when that fails.
  virtual std::unique_ptr<OpenedFile> OpenForAppending(
      const std::string& path) = 0;
  // Opens a regular file for reading and writing in place, creating it when
  // missing; null when that fails.
  virtual std::unique_ptr<OpenedFile> OpenForUpdate(
      const std::string& path) = 0;

  // Gives a file a new name, which must be free; false when that fails.
  virtual bool Rename(const std::string& from, const std::string& to) = 0;
  // Gives a file a new name, replacing in one step whatever file had that
  // name; false when that fails.
  virtual bool Replace(const std::string& from, const std::string& to) = 0;
  // Makes a folder where nothing stands (MakeFolderAt); true when a folder
  // stands there after.
  virtual bool MakeFolder(const std::string& path);
  // Removes a file; false when that fails.
  virtual bool Remove(const std::string& path) = 0;

  // Names the machine's current start: what was written but not synced
  // before a start with another number may be lost. 0 when the system does
  // not say.
  virtual std::uint64_t BootIdentity() = 0;
};

// The platform's own file system; lives as long as the process.
FileSystem* DefaultFileSystem();

#endif  // KFX_FILE_SYSTEM_H_
