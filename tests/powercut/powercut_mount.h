#ifndef KFX_TESTS_POWERCUT_POWERCUT_MOUNT_H_
#define KFX_TESTS_POWERCUT_POWERCUT_MOUNT_H_

// A folder served by powercut_fs for one test: what is written there and
// not synced is lost at Cut().

#include <sys/types.h>

#include <filesystem>
#include <string>

class PowercutMount {
 public:
  // Mounts a new, empty folder; mounted() says whether that worked.
  PowercutMount();
  ~PowercutMount();
  PowercutMount(const PowercutMount&) = delete;
  PowercutMount& operator=(const PowercutMount&) = delete;

  bool mounted() const { return daemon_ > 0; }
  const std::filesystem::path& path() const { return mount_; }

  // Drops everything not synced; the answer names what was dropped
  // ("cut new:NAME data:NAME ...").
  std::string Cut() { return Send("cut"); }
  std::string Send(const std::string& command);

 private:
  std::filesystem::path base_;
  std::filesystem::path mount_;
  std::filesystem::path control_;
  pid_t daemon_ = -1;
};

// Whether this machine can mount a FUSE file system: a reason when not.
std::string FuseMissing();

// For a process about to run the tool after a cut: a mount namespace of its
// own in which the machine's boot id is the text of `boot_file`, as after
// the machine started anew. False where that cannot be had (not root).
bool ShowBootId(const std::filesystem::path& boot_file);

// Why no process here can be shown another boot id; empty when it can.
std::string NewBootMissing();

// Writes `content` at `name` in `folder` as a careful writer does: under a
// temporary name, synced, renamed over the name, the folder synced.
void WriteDurably(const std::filesystem::path& folder, const std::string& name,
                  const std::string& content);

// Appends `content` to the file at `path` and syncs it.
void AppendDurably(const std::filesystem::path& path,
                   const std::string& content);

#endif  // KFX_TESTS_POWERCUT_POWERCUT_MOUNT_H_
