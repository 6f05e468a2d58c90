// A file system for tests that forgets what was not synced, as a machine
// does when its power is cut.
//
//   powercut_fs BACKING MOUNTPOINT CONTROL   serve BACKING at MOUNTPOINT
//   powercut_fs --send CONTROL COMMAND       talk to a running one
//
// Every operation passes through to the folder BACKING at once, so that
// what runs on the mount sees an ordinary file system. Beside it the file
// system keeps the durable state, as a disk would hold it: a file's content
// as of its last fsync or fdatasync, and each folder's names as of that
// folder's last fsync. A folder made below the top one is there only once
// the folder above it is synced; without that, a cut takes it with all it
// holds. COMMAND "cut" drops everything else: BACKING is made to hold the
// durable state alone, everything open before is cut off (its writes are
// swallowed, as the dirty pages of a machine without power never arrive)
// and the mount serves what was synced. The answer names what the cut
// dropped; "unsynced" names what a cut would drop now; "log" answers the
// operations since the last "log", one a line ("write INO OFFSET LENGTH",
// "fsync INO", "rename FROM TO", "mkdir NAME", "fsyncdir" for the top
// folder, "fsyncdir NAME" for one below it, ...), each name the path from
// the top folder ("in.txt.kfx/pos"). "data" adds the bytes of each write
// from then on, in hexadecimal, so that any state the operations can leave
// may be built from the log. "hold" makes each operation that changes what
// the disk holds wait before it is done, until "next", which lets it go and
// waits a moment for the next one: it answers "held N" (N operations logged
// since the last "log") or "running N" when none came; "free" ends that.
// Unmounting ends the file system.
//
// Regular files and folders only; a folder is not renamed.
// Writes through a shared mapping arrive as writes: no direct I/O, no
// writeback cache (the kernel writes a mapping's dirty pages back on msync
// and fsync before it asks for the fsync), and no attribute or name is
// cached, so after a cut the kernel asks again and gets the new files.

#define FUSE_USE_VERSION 35

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Inode {
  int fd = -1;  // O_PATH, on the backing file
  ino_t ino = 0;
  std::uint64_t lookups = 0;
  bool dead = false;  // from before the last cut
};

struct Handle {
  int fd = -1;
  bool dead = false;
  ino_t ino = 0;
};

struct Durable {
  std::string data;
  mode_t mode = 0644;
};

// A name on the disk: a regular file's inode, or a folder.
struct Entry {
  ino_t ino = 0;
  bool folder = false;
  mode_t mode = 0755;  // a folder's
};

// Paths from the top folder ("in.txt.kfx/pos"), folders before what they
// hold.
using Names = std::map<std::string, Entry>;

std::mutex lock;
int root_fd = -1;
std::string backing;
Inode root;
std::map<ino_t, Inode*> inodes;  // live ones, by backing inode number
std::set<Handle*> handles;
// What a disk would hold: content by backing inode number, names of each
// folder as of its last fsync (of a folder not on the disk itself too, for
// when it gets there). An O_PATH descriptor is kept on every backing file seen
// since the last cut, so that no inode number is given to another file
// meanwhile.
std::map<ino_t, Durable> durable;
Names durable_names;
std::string root_path;  // BACKING's real path
std::map<ino_t, int> kept;
std::string oplog;
std::uint64_t logged = 0;  // lines of `oplog`
bool log_data = false;
std::uint64_t generation = 1;
int cuts = 0;

// "hold": the operation being held, and how many were held so far.
std::condition_variable held_changed;
bool holding = false;
bool held = false;
bool let_go = false;
std::uint64_t holds = 0;
std::uint64_t answered = 0;  // the last hold "next" answered

void Log(const std::string& line) {
  oplog += line;
  oplog += '\n';
  ++logged;
}

std::string Hex(const char* data, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * size);
  for (size_t i = 0; i < size; ++i) {
    const auto byte = static_cast<unsigned char>(data[i]);
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

// An operation that changes what the disk holds waits here while the
// file system holds them, until the control lets it go.
void Hold(std::unique_lock<std::mutex>& guard) {
  if (!holding)
    return;
  held = true;
  ++holds;
  held_changed.notify_all();
  held_changed.wait(guard, [] { return !holding || let_go; });
  let_go = false;
  held = false;
}

// "next": answers the held operation not yet answered; otherwise lets the
// held one go and waits a moment for the next.
std::string Next(std::unique_lock<std::mutex>& guard) {
  if (!held || holds == answered) {
    const std::uint64_t before = holds;
    if (held) {
      let_go = true;
      held_changed.notify_all();
    }
    held_changed.wait_for(guard, std::chrono::milliseconds(200),
                          [before] { return held && holds != before; });
  }
  if (held && holds != answered) {
    answered = holds;
    return "held " + std::to_string(logged);
  }
  return "running " + std::to_string(logged);
}

Inode* InodeOf(fuse_ino_t ino) {
  if (ino == FUSE_ROOT_ID)
    return &root;
  return reinterpret_cast<Inode*>(ino);
}

Handle* HandleOf(fuse_file_info* fi) {
  return reinterpret_cast<Handle*>(fi->fh);
}

std::string ProcPath(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

bool ReadAll(int fd, std::string* out) {
  out->clear();
  char buffer[65536];
  off_t offset = 0;
  for (;;) {
    const ssize_t n = pread(fd, buffer, sizeof buffer, offset);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return false;
    if (n == 0)
      return true;
    out->append(buffer, static_cast<size_t>(n));
    offset += n;
  }
}

bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void Keep(ino_t ino, int path_fd) {
  if (kept.count(ino) == 0)
    kept[ino] = dup(path_fd);
}

// The folder `path` (from the top folder) within.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string Within(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

// The regular files and folders in `folder` now, and in the folders below
// it with `deep`.
void AddLiveNames(const std::string& folder, bool deep, Names* names) {
  const int fd = openat(root_fd, folder.empty() ? "." : folder.c_str(),
                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  DIR* dir = fd < 0 ? nullptr : fdopendir(fd);
  if (dir == nullptr) {
    if (fd >= 0)
      close(fd);
    return;
  }
  std::vector<std::string> below;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..")
      continue;
    const std::string path = Within(folder, name);
    struct stat st;
    if (fstatat(root_fd, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      continue;
    if (S_ISREG(st.st_mode)) {
      (*names)[path] = Entry{st.st_ino, false};
    } else if (S_ISDIR(st.st_mode)) {
      (*names)[path] = Entry{0, true, st.st_mode & 07777};
      below.push_back(path);
    }
  }
  closedir(dir);
  if (deep) {
    for (const std::string& path : below)
      AddLiveNames(path, true, names);
  }
}

Names LiveNames() {
  Names names;
  AddLiveNames("", true, &names);
  return names;
}

// What a cut leaves: the durable names whose folders are all on the disk.
Names DurableView() {
  Names view;
  std::set<std::string> folders = {""};
  for (const auto& [path, entry] : durable_names) {
    if (folders.count(FolderOf(path)) == 0)
      continue;
    view[path] = entry;
    if (entry.folder)
      folders.insert(path);
  }
  return view;
}

std::string ContentAt(const std::string& name) {
  std::string data;
  const int fd = openat(root_fd, name.c_str(), O_RDONLY | O_NOFOLLOW);
  if (fd >= 0) {
    ReadAll(fd, &data);
    close(fd);
  }
  return data;
}

// Takes what BACKING holds now as the durable state (at the start, and
// after a cut has made it hold only that).
void TakeBackingAsDurable() {
  durable.clear();
  durable_names = LiveNames();
  for (const auto& [name, entry] : durable_names) {
    if (entry.folder)
      continue;
    const int fd = openat(root_fd, name.c_str(), O_PATH | O_NOFOLLOW);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
      std::perror(name.c_str());
      std::exit(1);
    }
    Keep(entry.ino, fd);
    close(fd);
    durable[entry.ino] = Durable{ContentAt(name), st.st_mode & 07777};
  }
}

// What a cut now drops, one word each: "data:NAME" (writes since its last
// sync), "new:NAME", "gone:NAME", "other:NAME" (a name given to another
// file by a rename or a link, or a folder's to a file or the other way).
// A folder new or gone is named, and each name in it.
std::string Unsynced() {
  std::string report;
  const Names live = LiveNames();
  const Names kept_names = DurableView();
  for (const auto& [name, entry] : live) {
    const auto was = kept_names.find(name);
    if (was == kept_names.end())
      report += " new:" + name;
    else if (was->second.folder != entry.folder || was->second.ino != entry.ino)
      report += " other:" + name;
    if (entry.folder)
      continue;
    const auto synced = durable.find(entry.ino);
    const std::string now = ContentAt(name);
    if (synced == durable.end() ? !now.empty() : synced->second.data != now)
      report += " data:" + name;
  }
  for (const auto& [name, entry] : kept_names) {
    if (live.count(name) == 0)
      report += " gone:" + name;
  }
  return report.empty() ? " nothing" : report;
}

// Empties the folder `fd` below the top one, and closes it.
void Empty(int fd) {
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return;
  }
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 &&
        std::strcmp(entry->d_name, "..") != 0)
      names.push_back(entry->d_name);
  }
  for (const std::string& name : names) {
    if (unlinkat(dirfd(dir), name.c_str(), 0) == 0)
      continue;
    const int below =
        openat(dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (below >= 0)
      Empty(below);
    unlinkat(dirfd(dir), name.c_str(), AT_REMOVEDIR);
  }
  closedir(dir);
}

std::string Cut() {
  const std::string dropped = Unsynced();
  for (auto& [ino, inode] : inodes)
    inode->dead = true;
  inodes.clear();
  for (Handle* handle : handles)
    handle->dead = true;
  Names top;
  AddLiveNames("", false, &top);
  for (const auto& [name, entry] : top) {
    if (!entry.folder) {
      unlinkat(root_fd, name.c_str(), 0);
      continue;
    }
    const int fd =
        openat(root_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (fd >= 0)
      Empty(fd);
    unlinkat(root_fd, name.c_str(), AT_REMOVEDIR);
  }
  // Names that shared one file share one again.
  std::map<ino_t, std::string> first_name;
  for (const auto& [name, entry] : DurableView()) {
    if (entry.folder) {
      if (mkdirat(root_fd, name.c_str(), 0700) != 0 ||
          fchmodat(root_fd, name.c_str(), entry.mode, 0) != 0) {
        std::perror(name.c_str());
        std::exit(1);
      }
      continue;
    }
    const ino_t ino = entry.ino;
    const auto first = first_name.find(ino);
    if (first != first_name.end()) {
      linkat(root_fd, first->second.c_str(), root_fd, name.c_str(), 0);
      continue;
    }
    first_name[ino] = name;
    const auto content = durable.find(ino);
    const int fd = openat(root_fd, name.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd < 0) {
      std::perror(name.c_str());
      std::exit(1);
    }
    if (content != durable.end()) {
      WriteAll(fd, content->second.data);
      fchmod(fd, content->second.mode);
    } else {
      fchmod(fd, 0644);
    }
    close(fd);
  }
  for (const auto& [ino, fd] : kept)
    close(fd);
  kept.clear();
  TakeBackingAsDurable();
  ++generation;
  ++cuts;
  Log("cut");
  return "cut" + dropped;
}

fuse_entry_param EntryOf(int fd, const struct stat& st, Inode* inode) {
  fuse_entry_param e{};
  e.ino = reinterpret_cast<fuse_ino_t>(inode);
  e.generation = generation;
  e.attr = st;
  e.attr_timeout = 0;
  e.entry_timeout = 0;
  (void)fd;
  return e;
}

// The path from the top folder of the folder `inode` ("" for the top
// one).
std::string PathOf(Inode* inode) {
  if (inode == &root)
    return "";
  char target[4096];
  const ssize_t n =
      readlink(ProcPath(inode->fd).c_str(), target, sizeof target - 1);
  if (n <= 0)
    return "?";
  const std::string path(target, static_cast<size_t>(n));
  if (path.size() <= root_path.size() + 1 ||
      path.compare(0, root_path.size() + 1, root_path + "/") != 0)
    return "?";
  return path.substr(root_path.size() + 1);
}

// The inode for the backing file or folder `name` in `folder`, counted as
// looked up once more.
int LookUp(Inode* folder, const char* name, fuse_entry_param* e) {
  const int fd = openat(folder->fd, name, O_PATH | O_NOFOLLOW);
  if (fd < 0)
    return errno;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    const int error = errno;
    close(fd);
    return error;
  }
  if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode) && !S_ISDIR(st.st_mode)) {
    close(fd);
    return EPERM;
  }
  Keep(st.st_ino, fd);
  Inode*& inode = inodes[st.st_ino];
  if (inode == nullptr) {
    inode = new Inode;
    inode->fd = fd;
    inode->ino = st.st_ino;
  } else {
    close(fd);
  }
  ++inode->lookups;
  *e = EntryOf(inode->fd, st, inode);
  return 0;
}

// The folder `ino`, or null when the answer is given: a folder from before
// the last cut is stale.
Inode* Folder(fuse_req_t req, fuse_ino_t ino) {
  Inode* inode = InodeOf(ino);
  if (inode->dead) {
    fuse_reply_err(req, ESTALE);
    return nullptr;
  }
  return inode;
}

// The name `name` in `folder` as the log and the cut's answer show it.
std::string Shown(Inode* folder, const char* name) {
  return Within(PathOf(folder), name);
}

void OpInit(void*, fuse_conn_info* conn) {
  conn->want &= ~FUSE_CAP_WRITEBACK_CACHE;
  conn->want &= ~FUSE_CAP_FLOCK_LOCKS;
  conn->want &= ~FUSE_CAP_POSIX_LOCKS;
}

void OpLookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
  std::lock_guard<std::mutex> guard(lock);
  Inode* folder = Folder(req, parent);
  if (folder == nullptr)
    return;
  fuse_entry_param e;
  const int error = LookUp(folder, name, &e);
  if (error != 0) {
    fuse_reply_err(req, error);
    return;
  }
  fuse_reply_entry(req, &e);
}

void Forget(fuse_ino_t ino, std::uint64_t count) {
  Inode* inode = InodeOf(ino);
  if (inode == &root)
    return;
  inode->lookups -= std::min(count, inode->lookups);
  if (inode->lookups == 0) {
    const auto it = inodes.find(inode->ino);
    if (it != inodes.end() && it->second == inode)
      inodes.erase(it);
    close(inode->fd);
    delete inode;
  }
}

void OpForget(fuse_req_t req, fuse_ino_t ino, std::uint64_t count) {
  {
    std::lock_guard<std::mutex> guard(lock);
    Forget(ino, count);
  }
  fuse_reply_none(req);
}

void OpForgetMulti(fuse_req_t req, size_t count, fuse_forget_data* forgets) {
  {
    std::lock_guard<std::mutex> guard(lock);
    for (size_t i = 0; i < count; ++i)
      Forget(forgets[i].ino, forgets[i].nlookup);
  }
  fuse_reply_none(req);
}

void OpGetattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
  std::lock_guard<std::mutex> guard(lock);
  Inode* inode = InodeOf(ino);
  if (inode->dead) {
    fuse_reply_err(req, ESTALE);
    return;
  }
  struct stat st;
  if (fstatat(inode->fd, "", &st, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0) {
    fuse_reply_err(req, errno);
    return;
  }
  fuse_reply_attr(req, &st, 0);
}

void OpSetattr(fuse_req_t req, fuse_ino_t ino, struct stat* attr, int to_set,
               fuse_file_info* fi) {
  std::unique_lock<std::mutex> guard(lock);
  if (to_set & FUSE_SET_ATTR_SIZE)
    Hold(guard);
  Inode* inode = InodeOf(ino);
  if (inode->dead || (fi != nullptr && HandleOf(fi)->dead)) {
    fuse_reply_err(req, ESTALE);
    return;
  }
  const std::string path = ProcPath(inode->fd);
  int result = 0;
  if (to_set & FUSE_SET_ATTR_MODE) {
    result = fi != nullptr ? fchmod(HandleOf(fi)->fd, attr->st_mode)
                           : chmod(path.c_str(), attr->st_mode);
  }
  if (result == 0 && (to_set & FUSE_SET_ATTR_SIZE)) {
    result = fi != nullptr ? ftruncate(HandleOf(fi)->fd, attr->st_size)
                           : truncate(path.c_str(), attr->st_size);
    if (result == 0)
      Log("truncate " + std::to_string(inode->ino) + " " +
          std::to_string(attr->st_size));
  }
  if (result == 0 && (to_set & (FUSE_SET_ATTR_ATIME | FUSE_SET_ATTR_MTIME))) {
    timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
    if (to_set & FUSE_SET_ATTR_ATIME_NOW)
      times[0].tv_nsec = UTIME_NOW;
    else if (to_set & FUSE_SET_ATTR_ATIME)
      times[0] = attr->st_atim;
    if (to_set & FUSE_SET_ATTR_MTIME_NOW)
      times[1].tv_nsec = UTIME_NOW;
    else if (to_set & FUSE_SET_ATTR_MTIME)
      times[1] = attr->st_mtim;
    result = utimensat(AT_FDCWD, path.c_str(), times, 0);
  }
  if (result != 0) {
    fuse_reply_err(req, errno);
    return;
  }
  struct stat st;
  fstatat(inode->fd, "", &st, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW);
  fuse_reply_attr(req, &st, 0);
}

void OpReadlink(fuse_req_t req, fuse_ino_t ino) {
  std::lock_guard<std::mutex> guard(lock);
  Inode* inode = InodeOf(ino);
  char target[4096];
  const ssize_t n = readlinkat(inode->fd, "", target, sizeof target - 1);
  if (n < 0) {
    fuse_reply_err(req, errno);
    return;
  }
  target[n] = '\0';
  fuse_reply_readlink(req, target);
}

void ReplyOpened(fuse_file_info* fi, int fd, ino_t ino) {
  Handle* handle = new Handle{fd, false, ino};
  handles.insert(handle);
  fi->fh = reinterpret_cast<std::uint64_t>(handle);
  fi->direct_io = 0;
  fi->keep_cache = 0;
}

void OpCreate(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode,
              fuse_file_info* fi) {
  std::unique_lock<std::mutex> guard(lock);
  Hold(guard);
  Inode* folder = Folder(req, parent);
  if (folder == nullptr)
    return;
  const int fd =
      openat(folder->fd, name, (fi->flags | O_CREAT) & ~O_NONBLOCK, mode);
  if (fd < 0) {
    fuse_reply_err(req, errno);
    return;
  }
  fuse_entry_param e;
  const int error = LookUp(folder, name, &e);
  if (error != 0) {
    close(fd);
    fuse_reply_err(req, error);
    return;
  }
  Log("create " + Shown(folder, name) + " " +
      std::to_string(InodeOf(e.ino)->ino));
  ReplyOpened(fi, fd, InodeOf(e.ino)->ino);
  fuse_reply_create(req, &e, fi);
}

void OpOpen(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  std::unique_lock<std::mutex> guard(lock);
  if (fi->flags & O_TRUNC)
    Hold(guard);
  Inode* inode = InodeOf(ino);
  if (inode->dead) {
    fuse_reply_err(req, ESTALE);
    return;
  }
  const int flags = fi->flags & ~(O_NOFOLLOW | O_CREAT | O_EXCL | O_NONBLOCK);
  const int fd = open(ProcPath(inode->fd).c_str(), flags);
  if (fd < 0) {
    fuse_reply_err(req, errno);
    return;
  }
  if (fi->flags & O_TRUNC)
    Log("truncate " + std::to_string(inode->ino) + " 0");
  ReplyOpened(fi, fd, inode->ino);
  fuse_reply_open(req, fi);
}

void OpRead(fuse_req_t req, fuse_ino_t, size_t size, off_t off,
            fuse_file_info* fi) {
  std::lock_guard<std::mutex> guard(lock);
  Handle* handle = HandleOf(fi);
  if (handle->dead) {
    fuse_reply_err(req, EIO);
    return;
  }
  std::vector<char> buffer(size);
  const ssize_t n = pread(handle->fd, buffer.data(), size, off);
  if (n < 0) {
    fuse_reply_err(req, errno);
    return;
  }
  fuse_reply_buf(req, buffer.data(), static_cast<size_t>(n));
}

void OpWrite(fuse_req_t req, fuse_ino_t, const char* buf, size_t size,
             off_t off, fuse_file_info* fi) {
  std::unique_lock<std::mutex> guard(lock);
  Hold(guard);
  Handle* handle = HandleOf(fi);
  if (handle->dead) {
    // Lost with the power, as the pages of a dead process would be.
    fuse_reply_write(req, size);
    return;
  }
  const ssize_t n = pwrite(handle->fd, buf, size, off);
  if (n < 0) {
    fuse_reply_err(req, errno);
    return;
  }
  Log("write " + std::to_string(handle->ino) + " " + std::to_string(off) + " " +
      std::to_string(n) +
      (log_data ? " " + Hex(buf, static_cast<size_t>(n)) : ""));
  fuse_reply_write(req, static_cast<size_t>(n));
}

void OpFlush(fuse_req_t req, fuse_ino_t, fuse_file_info*) {
  fuse_reply_err(req, 0);
}

void OpRelease(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
  {
    std::lock_guard<std::mutex> guard(lock);
    Handle* handle = HandleOf(fi);
    close(handle->fd);
    handles.erase(handle);
    delete handle;
  }
  fuse_reply_err(req, 0);
}

void OpFsync(fuse_req_t req, fuse_ino_t, int datasync, fuse_file_info* fi) {
  std::unique_lock<std::mutex> guard(lock);
  Hold(guard);
  Handle* handle = HandleOf(fi);
  if (handle->dead) {
    fuse_reply_err(req, EIO);
    return;
  }
  // Read through a descriptor of its own: the handle may be write-only.
  Durable synced;
  struct stat st;
  const auto path = kept.find(handle->ino);
  const int fd =
      path == kept.end() ? -1 : open(ProcPath(path->second).c_str(), O_RDONLY);
  const bool read = fd >= 0 && ReadAll(fd, &synced.data) && fstat(fd, &st) == 0;
  if (fd >= 0)
    close(fd);
  if (!read) {
    fuse_reply_err(req, EIO);
    return;
  }
  synced.mode = st.st_mode & 07777;
  durable[handle->ino] = std::move(synced);
  Log(std::string(datasync ? "fdatasync " : "fsync ") +
      std::to_string(handle->ino));
  fuse_reply_err(req, 0);
}

void OpOpendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  std::lock_guard<std::mutex> guard(lock);
  Inode* folder = Folder(req, ino);
  if (folder == nullptr)
    return;
  DIR* dir = fdopendir(openat(folder->fd, ".", O_RDONLY | O_DIRECTORY));
  if (dir == nullptr) {
    fuse_reply_err(req, errno);
    return;
  }
  fi->fh = reinterpret_cast<std::uint64_t>(dir);
  fuse_reply_open(req, fi);
}

void OpReaddir(fuse_req_t req, fuse_ino_t, size_t size, off_t off,
               fuse_file_info* fi) {
  std::lock_guard<std::mutex> guard(lock);
  DIR* dir = reinterpret_cast<DIR*>(fi->fh);
  std::vector<char> buffer(size);
  size_t used = 0;
  seekdir(dir, off);
  while (const dirent* entry = readdir(dir)) {
    struct stat st {};
    st.st_ino = entry->d_ino;
    st.st_mode = static_cast<mode_t>(entry->d_type) << 12;
    const size_t need =
        fuse_add_direntry(req, buffer.data() + used, size - used, entry->d_name,
                          &st, telldir(dir));
    if (need > size - used)
      break;
    used += need;
  }
  fuse_reply_buf(req, buffer.data(), used);
}

void OpReleasedir(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
  {
    std::lock_guard<std::mutex> guard(lock);
    closedir(reinterpret_cast<DIR*>(fi->fh));
  }
  fuse_reply_err(req, 0);
}

// The folder's names are on the disk now; a folder in it that is new is
// there, and with it what its own last fsync left in it.
void OpFsyncdir(fuse_req_t req, fuse_ino_t ino, int, fuse_file_info*) {
  std::unique_lock<std::mutex> guard(lock);
  Hold(guard);
  Inode* folder = Folder(req, ino);
  if (folder == nullptr)
    return;
  const std::string path = PathOf(folder);
  for (auto it = durable_names.begin(); it != durable_names.end();) {
    if (FolderOf(it->first) == path)
      it = durable_names.erase(it);
    else
      ++it;
  }
  AddLiveNames(path, false, &durable_names);
  Log(path.empty() ? "fsyncdir" : "fsyncdir " + path);
  fuse_reply_err(req, 0);
}

// A name taken out of its folder: a file's (unlink) or an empty folder's
// (rmdir, `flags` AT_REMOVEDIR).
void RemoveName(fuse_req_t req, fuse_ino_t parent, const char* name, int flags,
                const char* word) {
  std::unique_lock<std::mutex> guard(lock);
  Hold(guard);
  Inode* folder = Folder(req, parent);
  if (folder == nullptr)
    return;
  if (unlinkat(folder->fd, name, flags) != 0) {
    fuse_reply_err(req, errno);
    return;
  }
  Log(std::string(word) + " " + Shown(folder, name));
  fuse_reply_err(req, 0);
}

void OpUnlink(fuse_req_t req, fuse_ino_t parent, const char* name) {
  RemoveName(req, parent, name, 0, "unlink");
}

void OpRmdir(fuse_req_t req, fuse_ino_t parent, const char* name) {
  RemoveName(req, parent, name, AT_REMOVEDIR, "rmdir");
}

void OpRename(fuse_req_t req, fuse_ino_t parent, const char* name,
              fuse_ino_t newparent, const char* newname, unsigned int flags) {
  std::unique_lock<std::mutex> guard(lock);
  Hold(guard);
  Inode* from = Folder(req, parent);
  if (from == nullptr)
    return;
  Inode* to = Folder(req, newparent);
  if (to == nullptr)
    return;
  // What a folder holds is known by its path: a folder keeps its name.
  struct stat st;
  if (fstatat(from->fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISDIR(st.st_mode)) {
    fuse_reply_err(req, EPERM);
    return;
  }
  if (renameat2(from->fd, name, to->fd, newname, flags) != 0) {
    fuse_reply_err(req, errno);
    return;
  }
  Log("rename " + Shown(from, name) + " " + Shown(to, newname));
  fuse_reply_err(req, 0);
}

void OpLink(fuse_req_t req, fuse_ino_t ino, fuse_ino_t newparent,
            const char* newname) {
  std::unique_lock<std::mutex> guard(lock);
  Hold(guard);
  Inode* folder = Folder(req, newparent);
  if (folder == nullptr)
    return;
  Inode* inode = InodeOf(ino);
  if (inode->dead) {
    fuse_reply_err(req, ESTALE);
    return;
  }
  if (linkat(AT_FDCWD, ProcPath(inode->fd).c_str(), folder->fd, newname,
             AT_SYMLINK_FOLLOW) != 0) {
    fuse_reply_err(req, errno);
    return;
  }
  fuse_entry_param e;
  const int error = LookUp(folder, newname, &e);
  if (error != 0) {
    fuse_reply_err(req, error);
    return;
  }
  Log("link " + std::to_string(inode->ino) + " " + Shown(folder, newname));
  fuse_reply_entry(req, &e);
}

void OpSymlink(fuse_req_t req, const char* target, fuse_ino_t parent,
               const char* name) {
  std::lock_guard<std::mutex> guard(lock);
  Inode* folder = Folder(req, parent);
  if (folder == nullptr)
    return;
  if (symlinkat(target, folder->fd, name) != 0) {
    fuse_reply_err(req, errno);
    return;
  }
  fuse_entry_param e;
  const int error = LookUp(folder, name, &e);
  if (error != 0) {
    fuse_reply_err(req, error);
    return;
  }
  fuse_reply_entry(req, &e);
}

void OpMkdir(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode) {
  std::unique_lock<std::mutex> guard(lock);
  Hold(guard);
  Inode* folder = Folder(req, parent);
  if (folder == nullptr)
    return;
  if (mkdirat(folder->fd, name, mode) != 0) {
    fuse_reply_err(req, errno);
    return;
  }
  fuse_entry_param e;
  const int error = LookUp(folder, name, &e);
  if (error != 0) {
    fuse_reply_err(req, error);
    return;
  }
  Log("mkdir " + Shown(folder, name));
  fuse_reply_entry(req, &e);
}

void OpMknod(fuse_req_t req, fuse_ino_t, const char*, mode_t, dev_t) {
  fuse_reply_err(req, EPERM);
}

void OpStatfs(fuse_req_t req, fuse_ino_t) {
  struct statvfs st;
  if (fstatvfs(root_fd, &st) != 0) {
    fuse_reply_err(req, errno);
    return;
  }
  fuse_reply_statfs(req, &st);
}

// One command a connection: a line in, the answer out.
void Control(int listener) {
  for (;;) {
    const int client = accept(listener, nullptr, nullptr);
    if (client < 0)
      continue;
    char command[64] = {};
    const ssize_t n = read(client, command, sizeof command - 1);
    std::string word(command, n > 0 ? static_cast<size_t>(n) : 0);
    while (!word.empty() && (word.back() == '\n' || word.back() == ' '))
      word.pop_back();
    std::string answer;
    {
      std::unique_lock<std::mutex> guard(lock);
      if (word == "cut") {
        answer = Cut();
      } else if (word == "unsynced") {
        answer = "unsynced" + Unsynced();
      } else if (word == "log") {
        answer.swap(oplog);
        logged = 0;
      } else if (word == "data") {
        log_data = true;
        answer = "data";
      } else if (word == "hold") {
        holding = true;
        answer = "hold";
      } else if (word == "next") {
        answer = Next(guard);
      } else if (word == "free") {
        holding = false;
        held_changed.notify_all();
        answer = "free";
      } else {
        answer = "unknown command";
      }
    }
    answer += '\n';
    WriteAll(client, answer);
    close(client);
  }
}

int Send(const char* control, const char* command) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", control);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::perror(control);
    return 1;
  }
  WriteAll(fd, std::string(command) + "\n");
  shutdown(fd, SHUT_WR);
  std::string answer;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0)
    answer.append(buffer, static_cast<size_t>(n));
  close(fd);
  std::fwrite(answer.data(), 1, answer.size(), stdout);
  return answer.empty() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--send") == 0)
    return Send(argv[2], argv[3]);
  if (argc != 4) {
    std::fprintf(
        stderr,
        "usage: %s BACKING MOUNTPOINT CONTROL\n"
        "       %s --send CONTROL cut|unsynced|log|data|hold|next|free\n",
        argv[0], argv[0]);
    return 2;
  }
  backing = argv[1];
  root_fd = open(argv[1], O_RDONLY | O_DIRECTORY);
  if (root_fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  root.fd = root_fd;
  char* real = realpath(argv[1], nullptr);
  if (real == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  root_path = real;
  std::free(real);
  TakeBackingAsDurable();

  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", argv[3]);
  unlink(argv[3]);
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) !=
          0 ||
      listen(listener, 4) != 0) {
    std::perror(argv[3]);
    return 1;
  }

  fuse_lowlevel_ops ops{};
  ops.init = OpInit;
  ops.lookup = OpLookup;
  ops.forget = OpForget;
  ops.forget_multi = OpForgetMulti;
  ops.getattr = OpGetattr;
  ops.setattr = OpSetattr;
  ops.readlink = OpReadlink;
  ops.mknod = OpMknod;
  ops.mkdir = OpMkdir;
  ops.unlink = OpUnlink;
  ops.rmdir = OpRmdir;
  ops.symlink = OpSymlink;
  ops.rename = OpRename;
  ops.link = OpLink;
  ops.open = OpOpen;
  ops.read = OpRead;
  ops.write = OpWrite;
  ops.flush = OpFlush;
  ops.release = OpRelease;
  ops.fsync = OpFsync;
  ops.opendir = OpOpendir;
  ops.readdir = OpReaddir;
  ops.releasedir = OpReleasedir;
  ops.fsyncdir = OpFsyncdir;
  ops.statfs = OpStatfs;
  ops.create = OpCreate;

  const char* fuse_argv[] = {argv[0], "-o", "fsname=powercut,subtype=powercut",
                             nullptr};
  fuse_args args = FUSE_ARGS_INIT(3, const_cast<char**>(fuse_argv));
  fuse_session* session = fuse_session_new(&args, &ops, sizeof ops, nullptr);
  if (session == nullptr || fuse_session_mount(session, argv[2]) != 0) {
    std::fprintf(stderr, "powercut_fs: cannot mount %s\n", argv[2]);
    return 1;
  }
  std::thread(Control, listener).detach();
  // Unmounted from outside (umount, fusermount3 -u), the loop ends.
  const int result = fuse_session_loop(session);
  fuse_session_unmount(session);
  fuse_session_destroy(session);
  unlink(argv[3]);
  return result == 0 ? 0 : 1;
}
