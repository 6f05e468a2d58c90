/*
 * Runs powercut_fs in a forked child over a new temporary folder, talks to it through its control
 * socket, and unmounts and deletes everything when the object goes. The constructor polls until
 * both the mount point and the control socket appear or the child exits; only then does daemon_
 * stay positive, which mounted() and the destructor rely on. Send makes one connection per command
 * and reads until the daemon closes it. The free helpers check for FUSE and for a mount namespace
 * of one's own, and write files through write, fsync, rename and a folder fsync, aborting when a
 * step fails.
 */
#include "powercut_mount.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace fs = std::filesystem;

namespace {

std::string Output(const std::string& command) {
  std::string out;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr)
    return out;
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
    out.append(buffer, got);
  ::pclose(pipe);
  return out;
}

// A path counts as mounted when it lies on another device than its parent; a failing stat on
// either counts as not mounted.
bool IsMountPoint(const fs::path& path) {
  struct stat at;
  struct stat above;
  return ::stat(path.c_str(), &at) == 0 &&
         ::stat(path.parent_path().c_str(), &above) == 0 &&
         at.st_dev != above.st_dev;
}

void WriteAndSync(int fd, const std::string& content) {
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    // A zero return would never advance done, so both it and an error abort at once.
    if (n <= 0)
      std::abort();
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0)
    std::abort();
}

void SyncFolder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0 || ::fsync(fd) != 0)
    std::abort();
  ::close(fd);
}

}  // namespace

std::string FuseMissing() {
  const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fd < 0)
    return "/dev/fuse cannot be opened";
  ::close(fd);
  if (::geteuid() != 0 && ::access("/usr/bin/fusermount3", X_OK) != 0)
    return "not root and no fusermount3";
  return "";
}

// Making "/" recursively private first keeps the bind mount over boot_id from reaching the parent
// namespace.
bool ShowBootId(const fs::path& boot_file) {
  static const char kBootId[] = "/proc/sys/kernel/random/boot_id";
  return ::unshare(CLONE_NEWNS) == 0 &&
         ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::mount(boot_file.c_str(), kBootId, nullptr, MS_BIND, nullptr) == 0;
}

// Tried in a forked child so the test process keeps its namespace; binding boot_id over itself
// changes nothing visible, and only exit status 0 means every step worked.
std::string NewBootMissing() {
  const pid_t pid = ::fork();
  if (pid == 0)
    ::_exit(ShowBootId("/proc/sys/kernel/random/boot_id") ? 0 : 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0
             ? ""
             : "no mount namespace of its own for a new boot id";
}

PowercutMount::PowercutMount() {
  char name[] = "/tmp/kfx-powercut-XXXXXX";
  base_ = ::mkdtemp(name);
  mount_ = base_ / "mnt";
  control_ = base_ / "control";
  fs::create_directory(base_ / "backing");
  fs::create_directory(mount_);
  daemon_ = ::fork();
  if (daemon_ == 0) {
    // Ends with the test, whatever ends it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int log =
        ::open((base_ / "fs.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(log, 1);
    ::dup2(log, 2);
    ::execl(KFX_POWERCUT_FS, KFX_POWERCUT_FS, (base_ / "backing").c_str(),
            mount_.c_str(), control_.c_str(), nullptr);
    ::_exit(127);
  }
  // At most 200 tries of 50 ms, about ten seconds; a daemon that has already exited ends the wait
  // early.
  for (int i = 0; i < 200; ++i) {
    if (IsMountPoint(mount_) && fs::exists(control_))
      return;
    int status;
    if (::waitpid(daemon_, &status, WNOHANG) == daemon_)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // On timeout or early exit the child is killed and reaped; daemon_ at -1 makes mounted() false
  // and the destructor skip unmounting.
  if (daemon_ > 0) {
    ::kill(daemon_, SIGKILL);
    ::waitpid(daemon_, nullptr, 0);
  }
  daemon_ = -1;
}

PowercutMount::~PowercutMount() {
  if (daemon_ > 0) {
    // A lazy unmount does not wait for open files; if umount2 fails, for example without root,
    // fusermount3 does the same.
    if (::umount2(mount_.c_str(), MNT_DETACH) != 0)
      Output("fusermount3 -u -z " + mount_.string() + " 2>&1");
    int status;
    // Up to five seconds for the daemon to end by itself after the unmount, then SIGKILL.
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(daemon_, &status, WNOHANG) == daemon_) {
        daemon_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (daemon_ > 0) {
      ::kill(daemon_, SIGKILL);
      ::waitpid(daemon_, nullptr, 0);
    }
  }
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(base_, ignored);
}

std::string PowercutMount::Send(const std::string& command) {
  // Straight to the control socket: "next" comes once an operation.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s",
                control_.c_str());
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) ==
      0) {
    const std::string line = command + "\n";
    if (::write(fd, line.data(), line.size()) ==
        static_cast<ssize_t>(line.size())) {
      ::shutdown(fd, SHUT_WR);
      char buffer[65536];
      ssize_t n;
      while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        answer.append(buffer, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  // Trailing newlines go so that answers compare as "hold", not "hold\n".
  while (!answer.empty() && answer.back() == '\n')
    answer.pop_back();
  return answer;
}

void WriteDurably(const fs::path& folder, const std::string& name,
                  const std::string& content) {
  // Writing under a second name and renaming leaves the name with either the old or the new
  // content; an existing NAME.tmp is truncated and reused.
  const fs::path temporary = folder / (name + ".tmp");
  const int fd =
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0)
    std::abort();
  WriteAndSync(fd, content);
  ::close(fd);
  if (::rename(temporary.c_str(), (folder / name).c_str()) != 0)
    std::abort();
  SyncFolder(folder);
}

void AppendDurably(const fs::path& path, const std::string& content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0)
    std::abort();
  WriteAndSync(fd, content);
  ::close(fd);
}
