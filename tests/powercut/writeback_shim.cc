// Loaded into the tool with LD_PRELOAD: before each message the process
// sends on a socket (each statement to the database), the dirty pages of
// its files under $KFX_WRITEBACK_DIR are written back, not synced, as the
// kernel may do at any moment. A file written through a shared mapping then
// shows the file system each state the mapping held when a statement went
// out, and a power cut may find any of them on the disk.

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

void WriteBack() {
  const char* folder = std::getenv("KFX_WRITEBACK_DIR");
  if (folder == nullptr || *folder == '\0')
    return;
  const size_t length = std::strlen(folder);
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr)
    return;
  const int own = dirfd(fds);
  while (const dirent* entry = readdir(fds)) {
    const int fd = std::atoi(entry->d_name);
    if (entry->d_name[0] == '.' || fd == own)
      continue;
    char target[PATH_MAX];
    const ssize_t n = readlinkat(own, entry->d_name, target, sizeof target - 1);
    if (n <= 0)
      continue;
    target[n] = '\0';
    if (std::strncmp(target, folder, length) == 0 && target[length] == '/')
      sync_file_range(fd, 0, 0,
                      SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
  }
  closedir(fds);
}

}  // namespace

extern "C" ssize_t send(int fd, const void* data, size_t size, int flags) {
  using Send = ssize_t (*)(int, const void*, size_t, int);
  static const Send real = reinterpret_cast<Send>(dlsym(RTLD_NEXT, "send"));
  WriteBack();
  return real(fd, data, size, flags);
}
