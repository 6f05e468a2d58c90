#include <dirent.h>
#include <fcntl.h>
#include <langinfo.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <optional>

#include "console.h"
#include "cp1252.h"
#include "platform.h"
#include "stop_request.h"

const std::string_view kDirectorySeparators = "\\:/";
const char kPathSeparator = '/';

namespace {

// Decodes UTF-8; nothing when `text` is not valid UTF-8 (overlong forms,
// surrogates and code points past U+10FFFF included).
std::optional<Text> FromUtf8(std::string_view text) {
  Text out;
  for (size_t i = 0; i < text.size();) {
    const unsigned char lead = text[i];
    int extra = -1;  // continuation bytes behind the lead byte
    char32_t smallest = 0;
    if (lead < 0x80) {
      extra = 0;
    } else if (lead >= 0xC2 && lead < 0xE0) {
      extra = 1;
      smallest = 0x80;
    } else if (lead >= 0xE0 && lead < 0xF0) {
      extra = 2;
      smallest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3;
      smallest = 0x10000;
    }
    if (extra < 0 || i + extra >= text.size())
      return std::nullopt;
    char32_t code = extra == 0 ? lead : lead & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
      const unsigned char next = text[i + k];
      if ((next & 0xC0) != 0x80)
        return std::nullopt;
      code = (code << 6) | (next & 0x3F);
    }
    if (code < smallest || code > 0x10FFFF ||
        (code >= 0xD800 && code <= 0xDFFF)) {
      return std::nullopt;
    }
    out.push_back(cp1252::FromCodePoint(code));
    i += extra + 1;
  }
  return out;
}

// Decodes in the locale's multibyte encoding; nothing when that fails.
std::optional<Text> FromLocale(const char* arg) {
  std::mbstate_t state{};
  const char* source = arg;
  const size_t length = std::mbsrtowcs(nullptr, &source, 0, &state);
  if (length == static_cast<size_t>(-1))
    return std::nullopt;
  std::wstring wide(length, L'\0');
  source = arg;
  state = {};
  std::mbsrtowcs(wide.data(), &source, length, &state);
  Text out;
  for (wchar_t c : wide)
    out.push_back(cp1252::FromCodePoint(c));
  return out;
}

bool LocaleIsUtf8OrPlain() {
  const char* codeset = nl_langinfo(CODESET);
  return std::strcmp(codeset, "UTF-8") == 0 ||
         std::strcmp(codeset, "ANSI_X3.4-1968") == 0;
}

}  // namespace

std::string ArgumentPath(int argc, char** argv, int index) {
  return index < argc ? std::string(argv[index]) : std::string();
}

FilePtr OpenForReading(const std::string& path) {
  // Looked at before opening, so that a device is not even opened (opening
  // one can have effects of its own); fstat below decides, as the path may
  // have changed in between.
  struct stat status;
  if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
    return FilePtr();
  // Without O_NONBLOCK, a FIFO put in the file's place would hold open() until
  // some writer came, for good.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0)
    return FilePtr();
  // Reads from a regular file ignore O_NONBLOCK; it is cleared all the same,
  // so that the stream behaves as fopen's would.
  const int flags = fcntl(fd, F_GETFL);
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || flags == -1 ||
      fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(fd);
    return FilePtr();
  }
  std::FILE* file = fdopen(fd, "rb");
  if (file == nullptr)
    close(fd);
  return FilePtr(file);
}

FilePtr CreateForWriting(const std::string& path) {
  FilePtr file(std::fopen(path.c_str(), "wb"));
  if (file)
    std::setvbuf(file.get(), nullptr, _IONBF, 0);
  return file;
}

namespace {

// An unbuffered stream over `fd`, which must name a regular file; closes fd
// and gives null otherwise.
FilePtr RegularStream(int fd, const char* mode) {
  if (fd < 0)
    return nullptr;
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(fd);
    return nullptr;
  }
  FilePtr file(fdopen(fd, mode));
  if (!file) {
    close(fd);
    return nullptr;
  }
  std::setvbuf(file.get(), nullptr, _IONBF, 0);
  return file;
}

// Files the run writes beside the booking file: never through a symbolic
// link, which could point at any file the account may write; never blocking
// on a FIFO someone put there.
constexpr int kNoSurprises = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

}  // namespace

PathKind KindOfPath(const std::string& path) {
  struct stat status;
  if (lstat(path.c_str(), &status) != 0)
    return errno == ENOENT ? PathKind::kMissing : PathKind::kOther;
  return S_ISREG(status.st_mode) ? PathKind::kRegular : PathKind::kOther;
}

static void SyncFolderOf(const std::string& path);

// The new name reaches the disk with its folder before anything counts on
// the file: a reject or doubt file whose name a crash took back would take
// its bookings with it.
FilePtr CreateNewFile(const std::string& path) {
  FilePtr file = RegularStream(
      open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | kNoSurprises, 0644),
      "wb");
  if (file)
    SyncFolderOf(path);
  return file;
}

FilePtr OpenForAppending(const std::string& path) {
  return RegularStream(open(path.c_str(), O_WRONLY | O_APPEND | kNoSurprises),
                       "ab");
}

FilePtr OpenForUpdate(const std::string& path) {
  return RegularStream(
      open(path.c_str(), O_RDWR | O_CREAT | kNoSurprises, 0644), "r+b");
}

// A new name is on the disk only once its folder is.
static void SyncFolderOf(const std::string& path) {
  const std::string folder = FolderOf(path);
  const int fd = open(folder.empty() ? "." : folder.c_str(),
                      O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

bool RenameFile(const std::string& from, const std::string& to) {
  // link() fails where `to` exists, which rename() would replace. Where the
  // file system has no links, the name is checked first instead.
  bool renamed = false;
  if (link(from.c_str(), to.c_str()) == 0) {
    renamed = unlink(from.c_str()) == 0;
  } else if (errno != EEXIST && KindOfPath(to) == PathKind::kMissing) {
    renamed = rename(from.c_str(), to.c_str()) == 0;
  }
  if (renamed)
    SyncFolderOf(to);
  return renamed;
}

bool RenameReplacing(const std::string& from, const std::string& to) {
  if (rename(from.c_str(), to.c_str()) != 0)
    return false;
  SyncFolderOf(to);
  return true;
}

bool MakeFolderAt(const std::string& path) {
  // Made with the process's umask, as the files in it are.
  if (mkdir(path.c_str(), 0777) != 0) {
    struct stat status;
    if (errno != EEXIST || lstat(path.c_str(), &status) != 0 ||
        !S_ISDIR(status.st_mode))
      return false;
  }
  // Found as well as made: a run killed before this sync leaves a folder
  // that is not yet on the disk, and with it whatever is kept in it.
  SyncFolderOf(path);
  return true;
}

// The name is gone from the disk with its folder: a copy or a waiting
// export that a crash brought back after the record moved on would be
// sent again.
bool RemoveFile(const std::string& path) {
  if (unlink(path.c_str()) != 0)
    return false;
  SyncFolderOf(path);
  return true;
}

std::int64_t FileSizeAt(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0)
    return -1;
  return static_cast<std::int64_t>(status.st_size);
}

bool WriteDeniedAt(const std::string& path) {
  return access(path.c_str(), W_OK) != 0 && errno == EACCES;
}

void CreateNoMoreOpenThan(std::FILE* file) {
  struct stat status;
  if (fstat(fileno(file), &status) != 0)
    return;
  const mode_t allowed = status.st_mode & 0666;
  // A folder may be searched by whom it may be read by.
  const mode_t with_search = allowed | ((allowed & 0444) >> 2);
  const mode_t mask = umask(0);
  // Never writable by others than the runs' account: a folder others may
  // write is not taken for the runs' own (FolderKindAt).
  umask(mask | S_IWGRP | S_IWOTH | (0777 & ~with_search));
}

FolderKind FolderKindAt(const std::string& path) {
  struct stat status;
  if (lstat(path.c_str(), &status) != 0)
    return errno == ENOENT ? FolderKind::kMissing : FolderKind::kNotAFolder;
  if (S_ISLNK(status.st_mode))
    return FolderKind::kLink;
  if (!S_ISDIR(status.st_mode))
    return FolderKind::kNotAFolder;
  // Whoever may write in it may put a forged record or export there, as
  // ssh refuses a key file others may write.
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return FolderKind::kOpen;
  if (status.st_uid == geteuid())
    return FolderKind::kOwn;
  return status.st_uid == 0 ? FolderKind::kRoots : FolderKind::kOthers;
}

FolderAccess FolderAccessAt(const std::string& path) {
  DIR* dir = opendir(path.c_str());
  if (dir != nullptr) {
    closedir(dir);
    return FolderAccess::kListable;
  }
  if (errno == ENOENT || errno == ENOTDIR)
    return FolderAccess::kListable;
  return errno == EACCES || errno == EPERM ? FolderAccess::kDenied
                                           : FolderAccess::kFailed;
}

bool OwnedByThisAccountAt(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && status.st_uid == geteuid();
}

bool PathsNameOneFile(const std::string& a, const std::string& b) {
  struct stat status_a;
  struct stat status_b;
  const bool has_a = stat(a.c_str(), &status_a) == 0;
  const bool has_b = stat(b.c_str(), &status_b) == 0;
  if (has_a || has_b) {
    return has_a && has_b && status_a.st_dev == status_b.st_dev &&
           status_a.st_ino == status_b.st_ino;
  }
  // Neither exists: the same name in one folder, the folders judged alike.
  const size_t cut_a = a.find_last_of('/');
  const size_t cut_b = b.find_last_of('/');
  const auto name = [](const std::string& path, size_t cut) {
    return cut == std::string::npos ? path : path.substr(cut + 1);
  };
  const auto folder = [](const std::string& path, size_t cut) {
    if (cut == std::string::npos)
      return std::string(".");
    return cut == 0 ? std::string("/") : path.substr(0, cut);
  };
  if (name(a, cut_a) != name(b, cut_b))
    return false;
  const std::string folder_a = folder(a, cut_a);
  const std::string folder_b = folder(b, cut_b);
  // Nothing shorter to judge by.
  if (folder_a == a || folder_b == b)
    return folder_a == folder_b;
  return PathsNameOneFile(folder_a, folder_b);
}

std::string LocalTime(const char* format) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[64];
  return std::string(text, std::strftime(text, sizeof text, format, &local));
}

Text HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0)
    return "?";
  return FromUtf8(name).value_or(Text(name));
}

long ProcessId() {
  return static_cast<long>(getpid());
}

const bool kTextFilesUseCrLf = false;

std::string PathFromText(const Text& text) {
  return text;
}

bool IsAbsolutePath(std::string_view path) {
  return path.starts_with('/');
}

LockResult TryLockFile(std::FILE* file) {
  if (flock(fileno(file), LOCK_EX | LOCK_NB) == 0)
    return LockResult::kLocked;
  return errno == EWOULDBLOCK ? LockResult::kBusy : LockResult::kFailed;
}

bool LockHeldAt(const std::string& path) {
#ifdef __linux__
  struct stat status;
  if (stat(path.c_str(), &status) != 0)
    return false;
  std::FILE* locks = std::fopen("/proc/locks", "r");
  if (locks == nullptr)
    return false;
  // "1: FLOCK  ADVISORY  WRITE 4711 08:01:1234 0 EOF": the device's major
  // and minor number in hexadecimal, the inode in decimal.
  char line[256];
  bool held = false;
  while (!held && std::fgets(line, sizeof line, locks) != nullptr) {
    char kind[16];
    unsigned major_number = 0;
    unsigned minor_number = 0;
    unsigned long long inode = 0;
    if (std::sscanf(line, "%*s %15s %*s %*s %*d %x:%x:%llu", kind,
                    &major_number, &minor_number, &inode) == 4 &&
        std::strcmp(kind, "FLOCK") == 0 && inode == status.st_ino &&
        major_number == major(status.st_dev) &&
        minor_number == minor(status.st_dev)) {
      held = true;
    }
  }
  std::fclose(locks);
  return held;
#else
  (void)path;
  return false;
#endif
}

std::string ThroughLink(const std::string& path) {
  struct stat status;
  if (lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
    return path;
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr)
    return path;
  std::string target = resolved;
  std::free(resolved);
  return target;
}

std::vector<std::string> NamesInFolder(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr)
    return names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..")
      names.push_back(name);
  }
  closedir(dir);
  return names;
}

bool WriteAt(std::FILE* file, std::uint64_t offset, std::string_view bytes) {
  return pwrite(fileno(file), bytes.data(), bytes.size(),
                static_cast<off_t>(offset)) ==
         static_cast<ssize_t>(bytes.size());
}

bool TruncateFile(std::FILE* file, std::uint64_t size) {
  return ftruncate(fileno(file), static_cast<off_t>(size)) == 0;
}

size_t RegularFileSize(std::FILE* file) {
  struct stat status;
  if (fstat(fileno(file), &status) != 0 || !S_ISREG(status.st_mode))
    return 0;
  return static_cast<size_t>(status.st_size);
}

size_t ReadAt(std::FILE* file, std::uint64_t offset, char* data, size_t size) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = pread(fileno(file), data + got, size - got,
                            static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    got += static_cast<size_t>(n);
  }
  return got;
}

bool SyncFile(std::FILE* file) {
  return std::fflush(file) == 0 && fsync(fileno(file)) == 0;
}

char* MapForWriting(std::FILE* file, size_t size) {
  void* view =
      mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fileno(file), 0);
  return view == MAP_FAILED ? nullptr : static_cast<char*>(view);
}

void Unmap(char* view, size_t size) {
  munmap(view, size);
}

bool SyncMapped(std::FILE* file, char* /*view*/, size_t /*size*/) {
  // fsync writes the file's pages whichever way they were written.
  return SyncFile(file);
}

std::optional<FileIdentity> IdentityOf(std::FILE* file) {
  struct stat status;
  if (fstat(fileno(file), &status) != 0)
    return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(status.st_dev),
                      static_cast<std::uint64_t>(status.st_ino)};
}

std::uint64_t MachineBootIdentity() {
  // Linux draws a new one at every start of the machine.
  std::FILE* file = std::fopen("/proc/sys/kernel/random/boot_id", "r");
  if (file == nullptr)
    return 0;
  char text[64];
  const size_t length = std::fread(text, 1, sizeof text, file);
  std::fclose(file);
  std::uint64_t hash = 14695981039346656037ull;
  for (size_t i = 0; i < length; ++i)
    hash = (hash ^ static_cast<unsigned char>(text[i])) * 1099511628211ull;
  return length == 0 || hash == 0 ? 0 : hash;
}

void WriteStandardOutput(std::string_view bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

namespace {

void OnStopSignal(int /*signal*/) {
  RequestStop();
}

}  // namespace

void InitPlatform() {
  std::setlocale(LC_CTYPE, "");
  // The first stop signal lets the statement in flight finish and ends the
  // run after it; a second one ends the process at once, as it would have
  // without this handler.
  struct sigaction stop = {};
  stop.sa_handler = OnStopSignal;
  stop.sa_flags = SA_RESTART | SA_RESETHAND;
  sigemptyset(&stop.sa_mask);
  for (int signal : {SIGTERM, SIGINT, SIGHUP})
    sigaction(signal, &stop, nullptr);
  // A reader of standard output that goes away must not end the run half
  // way: the bookings still go to the database, only the text is lost.
  std::signal(SIGPIPE, SIG_IGN);
  // A closed standard stream would be taken by the next file or socket the
  // run opens, and console text would end up there.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1) {
      const int null_fd = open("/dev/null", O_RDWR);
      if (null_fd != fd && null_fd >= 0)
        close(null_fd);
    }
  }
}

Text ArgumentText(int argc, char** argv, int index) {
  if (index >= argc)
    return Text();
  const char* arg = argv[index];
  // Under the plain C locale the arguments still usually come as UTF-8 from
  // the terminal or the calling script. Bytes that decode in no encoding are
  // taken as Windows-1252 already.
  std::optional<Text> text =
      LocaleIsUtf8OrPlain() ? FromUtf8(arg) : FromLocale(arg);
  return text ? *text : Text(arg);
}

bool StandardErrorIsTerminal() {
  return isatty(STDERR_FILENO) == 1;
}

void AdviseLargeBuffer(char* data, size_t size) {
  // A buffer the size of a large booking file is otherwise faulted in 4 KB
  // at a time, which costs more than reading the file; in huge pages it
  // takes a few hundred faults. Small buffers are left alone.
  constexpr size_t kWorthIt = size_t{4} << 20;
  if (size < kWorthIt)
    return;
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t begin =
      (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
  const uintptr_t end =
      (reinterpret_cast<uintptr_t>(data) + size) & ~(page - 1);
#ifdef MADV_HUGEPAGE
  if (end > begin)
    madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}
