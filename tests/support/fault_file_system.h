#ifndef KFX_TESTS_SUPPORT_FAULT_FILE_SYSTEM_H_
#define KFX_TESTS_SUPPORT_FAULT_FILE_SYSTEM_H_

// A file system that keeps its files on disk (through the platform's own)
// and fails on cue the way disks and machines fail: an open or a write
// refused, a disk that fills up in the middle of a write, a write torn by
// the end of the process, a folder turned read-only, and a machine that
// dies before the system wrote back what it was given, which loses every
// byte written to a file since its last Sync.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "file_system.h"

class FaultFileSystem : public FileSystem {
 public:
  FaultFileSystem() = default;
  FaultFileSystem(const FaultFileSystem&) = delete;
  FaultFileSystem& operator=(const FaultFileSystem&) = delete;

  // --- What to do. Calls are counted from the moment a cue is given (1 is
  // the next one), among those on paths that end with `suffix` ("": every
  // path). Opens for reading count as opens; Append and WriteAt as writes.

  // The n-th open fails.
  void FailOpen(int n, std::string suffix = "");
  // The n-th write fails; nothing of it is written.
  void FailWrite(int n, std::string suffix = "");
  // The n-th sync fails.
  void FailSync(int n, std::string suffix = "");
  // The n-th removal fails; the file stays.
  void FailRemove(int n, std::string suffix = "");
  // The disk has `bytes` left: files may grow by that much more in all. A
  // write beyond it lands as far as there is room and fails. Cutting or
  // removing a file gives the room back.
  void FillDiskAfter(std::uint64_t bytes);
  // The n-th write lands only its first `keep` bytes and the process dies
  // there: SimulatedDeath (fake_database.h) is thrown, and nothing is
  // written, opened, renamed or removed after it until Revive.
  void TearWrite(int n, size_t keep, std::string suffix = "");
  // The process dies at the n-th rename or removal, before it is done:
  // SimulatedDeath is thrown, as for TearWrite.
  void DieAtMove(int n, std::string suffix = "");
  // From the n-th write on (counted over every path) the folder is
  // read-only: creating, opening for writing, renaming and removing fail;
  // files open already can still be written.
  void MakeFolderReadOnlyAtWrite(int n);
  // The operator puts things right: every cue goes, the disk has room and
  // the folder can be written again.
  void ClearFaults();
  // The file at `path` is another account's (left by a run as root): this
  // one may read it, and rename or remove it (the folder is its), but not
  // open it for writing, and WriteDenied says so. The refusal goes with the
  // file when it is renamed, and ends when it is removed or replaced.
  void DenyWrites(const std::string& path);
  // The operator gives every such file to this account.
  void AllowWrites();
  // The process starts again after a death.
  void Revive();

  // --- The machine.

  // The machine dies: every file written through this object gets back
  // what it held at its last Sync (or when it was first opened for
  // writing), and one created since and never synced disappears. Nothing
  // is written after it until Revive. The machine starts again under a new
  // BootIdentity.
  void Crash();
  // The system wrote back everything it was given, as it does in its own
  // time: what is on disk now survives a crash.
  void WriteBack();

  // --- What happened.
  int opens() const;
  int writes() const;
  int syncs() const;
  // The faults that struck, in order, each in a few words.
  std::vector<std::string> faults() const;

  // --- FileSystem.
  PathKind KindOf(const std::string& path) override;
  std::vector<std::string> NamesIn(const std::string& folder) override;
  std::int64_t SizeAt(const std::string& path) override;
  std::unique_ptr<OpenedFile> OpenForReading(const std::string& path) override;
  std::unique_ptr<OpenedFile> CreateNew(const std::string& path) override;
  std::unique_ptr<OpenedFile> OpenForAppending(
      const std::string& path) override;
  std::unique_ptr<OpenedFile> OpenForUpdate(const std::string& path) override;
  bool Rename(const std::string& from, const std::string& to) override;
  bool Replace(const std::string& from, const std::string& to) override;
  bool Remove(const std::string& path) override;
  bool MakeFolder(const std::string& path) override;
  std::uint64_t BootIdentity() override;
  bool WriteDenied(const std::string& path) override;
  bool OwnedByThisAccount(const std::string& path) override;

 private:
  bool Move(const std::string& from, const std::string& to, bool replace);
  class File;
  enum class CueKind {
    kFailOpen,
    kFailWrite,
    kTear,
    kReadOnly,
    kFailSync,
    kFailRemove,
    kDieAtMove
  };
  // Whether the process dies at this rename or removal (DieAtMove).
  void DieHereIfCued(const std::string& path);
  struct Cue {
    CueKind kind;
    int n;
    std::string suffix;
    size_t keep = 0;
    int seen = 0;
  };

  // Counts the call against the cues of `kind`; the cue that strikes, if
  // any, taken out of the list.
  std::optional<Cue> Strike(CueKind kind, const std::string& path);
  bool MayOpen(const std::string& path, bool for_writing);
  std::unique_ptr<OpenedFile> Wrap(const std::string& path,
                                   std::unique_ptr<OpenedFile> file);
  void Track(const std::string& path);
  bool Write(const std::string& path, OpenedFile* file,
             std::optional<std::uint64_t> offset, std::string_view bytes);
  bool Truncate(OpenedFile* file, std::uint64_t size);
  void Synced(const std::string& path);
  void Note(std::string what);

  FileSystem* const real_ = DefaultFileSystem();
  mutable std::mutex mutex_;
  std::vector<Cue> cues_;
  std::optional<std::uint64_t> room_;  // bytes left on a disk filling up
  bool read_only_ = false;
  bool dead_ = false;
  std::uint64_t boot_ = 1;
  // What each file written through this object held at its last Sync;
  // nothing for one that would not be there after a crash.
  std::map<std::string, std::optional<std::string>> durable_;
  int opens_ = 0;
  int writes_ = 0;
  int syncs_ = 0;
  std::vector<std::string> faults_;
  std::set<std::string> denied_;  // paths of another account's files
};

#endif  // KFX_TESTS_SUPPORT_FAULT_FILE_SYSTEM_H_
