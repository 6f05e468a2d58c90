#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
// shellapi.h needs the declarations of windows.h first.
#include <shellapi.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

#include "console.h"
#include "cp1252.h"
#include "crlf_line_breaks.h"
#include "platform.h"
#include "stop_request.h"

const std::string_view kDirectorySeparators = "\\:";
const char kPathSeparator = '\\';

namespace {

// Argument `index` of the wide command line, which holds the arguments as
// typed, whatever the console's code page; empty when it is missing.
std::wstring WideArgument(int index) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::wstring argument;
  if (wide != nullptr && index < count)
    argument = wide[index];
  LocalFree(wide);
  return argument;
}

std::string Utf8FromWide(const std::wstring& wide) {
  if (wide.empty())
    return std::string();
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(),
                                       static_cast<int>(wide.size()), nullptr,
                                       0, nullptr, nullptr);
  std::string utf8(size > 0 ? size : 0, '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                      utf8.data(), size, nullptr, nullptr);
  return utf8;
}

std::wstring WideFromUtf8(const std::string& utf8) {
  if (utf8.empty())
    return std::wstring();
  const int size = MultiByteToWideChar(
      CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(size > 0 ? size : 0, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                      wide.data(), size);
  return wide;
}

}  // namespace

std::string ArgumentPath(int argc, char** /*argv*/, int index) {
  if (index >= argc)
    return std::string();
  return Utf8FromWide(WideArgument(index));
}

FilePtr OpenForReading(const std::string& path) {
  // Shared for deleting too: the terminal may rename or replace its file
  // while a run holds it open.
  const HANDLE opened =
      CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (opened == INVALID_HANDLE_VALUE)
    return FilePtr();
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(opened),
                                 _O_RDONLY | _O_BINARY);
  if (fd == -1) {
    CloseHandle(opened);
    return FilePtr();
  }
  FilePtr file(_fdopen(fd, "rb"));
  if (!file) {
    _close(fd);
    return file;
  }
  // Device names open like files (CON would then wait for keyboard input,
  // NUL read as empty), and so does a pipe; only a file on a disk is one.
  const HANDLE handle =
      reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file.get())));
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(handle) != FILE_TYPE_DISK ||
      !GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return FilePtr();
  }
  return file;
}

FilePtr CreateForWriting(const std::string& path) {
  FilePtr file(_wfopen(WideFromUtf8(path).c_str(), L"wb"));
  if (file)
    std::setvbuf(file.get(), nullptr, _IONBF, 0);
  return file;
}

namespace {

// An unbuffered stream over a handle to a regular file (a disk file, not a
// folder); closes the handle and gives null otherwise.
FilePtr RegularStream(HANDLE handle, int flags, const char* mode) {
  if (handle == INVALID_HANDLE_VALUE)
    return nullptr;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(handle) != FILE_TYPE_DISK ||
      !GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    CloseHandle(handle);
    return nullptr;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
  if (fd < 0) {
    CloseHandle(handle);
    return nullptr;
  }
  FilePtr file(_fdopen(fd, mode));
  if (!file) {
    _close(fd);
    return nullptr;
  }
  std::setvbuf(file.get(), nullptr, _IONBF, 0);
  return file;
}

// Files the run writes beside the booking file are opened as themselves,
// not through a reparse point (a symbolic link or a junction).
HANDLE OpenHandle(const std::string& path, DWORD access, DWORD disposition) {
  return CreateFileW(WideFromUtf8(path).c_str(), access,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                     nullptr);
}

}  // namespace

PathKind KindOfPath(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(WideFromUtf8(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
               ? PathKind::kMissing
               : PathKind::kOther;
  }
  const DWORD not_plain = FILE_ATTRIBUTE_DIRECTORY |
                          FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
  return (attributes & not_plain) == 0 ? PathKind::kRegular : PathKind::kOther;
}

FilePtr CreateNewFile(const std::string& path) {
  return RegularStream(OpenHandle(path, GENERIC_WRITE, CREATE_NEW),
                       _O_WRONLY | _O_BINARY, "wb");
}

FilePtr OpenForAppending(const std::string& path) {
  if (KindOfPath(path) != PathKind::kRegular)
    return nullptr;
  FilePtr file = RegularStream(
      OpenHandle(path, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING),
      _O_APPEND | _O_BINARY, "ab");
  return file;
}

FilePtr OpenForUpdate(const std::string& path) {
  const PathKind kind = KindOfPath(path);
  if (kind == PathKind::kOther)
    return nullptr;
  return RegularStream(
      OpenHandle(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS),
      _O_RDWR | _O_BINARY, "r+b");
}

bool RenameFile(const std::string& from, const std::string& to) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails where `to` exists.
  return MoveFileExW(WideFromUtf8(from).c_str(), WideFromUtf8(to).c_str(),
                     MOVEFILE_WRITE_THROUGH) != 0;
}

bool RenameReplacing(const std::string& from, const std::string& to) {
  return MoveFileExW(WideFromUtf8(from).c_str(), WideFromUtf8(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool MakeFolderAt(const std::string& path) {
  const std::wstring wide = WideFromUtf8(path);
  if (CreateDirectoryW(wide.c_str(), nullptr) != 0)
    return true;
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

bool RemoveFile(const std::string& path) {
  return DeleteFileW(WideFromUtf8(path).c_str()) != 0;
}

std::int64_t FileSizeAt(const std::string& path) {
  struct _stat64 status;
  if (_wstat64(WideFromUtf8(path).c_str(), &status) != 0)
    return -1;
  return static_cast<std::int64_t>(status.st_size);
}

bool WriteDeniedAt(const std::string& path) {
  return _waccess(WideFromUtf8(path).c_str(), 2) != 0 && errno == EACCES;
}

void CreateNoMoreOpenThan(std::FILE*) {}

FolderKind FolderKindAt(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(WideFromUtf8(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
               ? FolderKind::kMissing
               : FolderKind::kNotAFolder;
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    return FolderKind::kLink;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    return FolderKind::kNotAFolder;
  // Access on Windows is the folder's list, not its owner: taken as the
  // account's own.
  return FolderKind::kOwn;
}

FolderAccess FolderAccessAt(const std::string& path) {
  WIN32_FIND_DATAW found;
  const HANDLE search =
      FindFirstFileW(WideFromUtf8(path + "\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    FindClose(search);
    return FolderAccess::kListable;
  }
  switch (GetLastError()) {
    case ERROR_ACCESS_DENIED:
      return FolderAccess::kDenied;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DIRECTORY:
      return FolderAccess::kListable;
    default:
      return FolderAccess::kFailed;
  }
}

bool OwnedByThisAccountAt(const std::string&) {
  // A file's owner is one entry of its security descriptor, and access is
  // given by its other entries: the owner alone tells no step here.
  return false;
}

namespace {

// The volume and index of the file or folder at `path`, links followed;
// false when nothing can be opened there.
bool IdentityAt(const std::string& path, BY_HANDLE_FILE_INFORMATION* info) {
  // No access asked for: only the attributes are read, whoever holds it.
  const HANDLE handle =
      CreateFileW(WideFromUtf8(path).c_str(), 0,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return false;
  const bool known = GetFileInformationByHandle(handle, info) != 0;
  CloseHandle(handle);
  return known;
}

}  // namespace

bool PathsNameOneFile(const std::string& a, const std::string& b) {
  BY_HANDLE_FILE_INFORMATION info_a;
  BY_HANDLE_FILE_INFORMATION info_b;
  const bool has_a = IdentityAt(a, &info_a);
  const bool has_b = IdentityAt(b, &info_b);
  if (has_a || has_b) {
    return has_a && has_b &&
           info_a.dwVolumeSerialNumber == info_b.dwVolumeSerialNumber &&
           info_a.nFileIndexHigh == info_b.nFileIndexHigh &&
           info_a.nFileIndexLow == info_b.nFileIndexLow;
  }
  // Neither exists: the same name in one folder, the folders judged alike.
  const size_t cut_a = a.find_last_of(kDirectorySeparators);
  const size_t cut_b = b.find_last_of(kDirectorySeparators);
  const auto name = [](const std::string& path, size_t cut) {
    return WideFromUtf8(cut == std::string::npos ? path : path.substr(cut + 1));
  };
  const auto folder = [](const std::string& path, size_t cut) {
    // "C:x", "C:\x" and "\x" keep the ':' or separator: "C:" alone is the
    // drive's current folder, "C:\" its root.
    if (cut == std::string::npos)
      return std::string(".");
    const bool root = cut == 0 || path[cut] == ':' || path[cut - 1] == ':';
    return path.substr(0, root ? cut + 1 : cut);
  };
  if (CompareStringOrdinal(name(a, cut_a).c_str(), -1, name(b, cut_b).c_str(),
                           -1, TRUE) != CSTR_EQUAL) {
    return false;
  }
  const std::string folder_a = folder(a, cut_a);
  const std::string folder_b = folder(b, cut_b);
  // Nothing shorter to judge by.
  if (folder_a == a || folder_b == b)
    return folder_a == folder_b;
  return PathsNameOneFile(folder_a, folder_b);
}

std::string LocalTime(const char* format) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  std::tm local{};
  local.tm_year = now.wYear - 1900;
  local.tm_mon = now.wMonth - 1;
  local.tm_mday = now.wDay;
  local.tm_hour = now.wHour;
  local.tm_min = now.wMinute;
  local.tm_sec = now.wSecond;
  local.tm_wday = now.wDayOfWeek;
  char text[64];
  return std::string(text, std::strftime(text, sizeof text, format, &local));
}

Text HostName() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD length = MAX_COMPUTERNAME_LENGTH + 1;
  if (!GetComputerNameW(name, &length))
    return "?";
  return cp1252::FromUtf16(std::u16string(name, name + length));
}

long ProcessId() {
  return static_cast<long>(GetCurrentProcessId());
}

const bool kTextFilesUseCrLf = true;

std::string PathFromText(const Text& text) {
  const std::u16string wide = cp1252::ToUtf16(text);
  return Utf8FromWide(std::wstring(wide.begin(), wide.end()));
}

bool IsAbsolutePath(std::string_view path) {
  return path.starts_with('\\') || path.starts_with('/') ||
         (path.size() >= 2 && path[1] == ':');
}

bool LockHeldAt(const std::string& path) {
  // Windows keeps no table of locks to read: asking would mean taking one.
  (void)path;
  return false;
}

LockResult TryLockFile(std::FILE* file) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  // One byte at 2^62: no file's data lies there, so the lock keeps nobody
  // from the file's content, as a byte-range lock on Windows otherwise would.
  OVERLAPPED at = {};
  at.OffsetHigh = 0x40000000;
  if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                 1, 0, &at)) {
    return LockResult::kLocked;
  }
  return GetLastError() == ERROR_LOCK_VIOLATION ? LockResult::kBusy
                                                : LockResult::kFailed;
}

std::string ThroughLink(const std::string& path) {
  // Links to booking files are not a Windows shop's way: the path is taken
  // as it is.
  return path;
}

std::vector<std::string> NamesInFolder(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found;
  const HANDLE search =
      FindFirstFileW(WideFromUtf8(folder + "*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE)
    return names;
  do {
    const std::string name = Utf8FromWide(found.cFileName);
    if (name != "." && name != "..")
      names.push_back(name);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return names;
}

bool WriteAt(std::FILE* file, std::uint64_t offset, std::string_view bytes) {
  return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0 &&
         std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

bool TruncateFile(std::FILE* file, std::uint64_t size) {
  return _chsize_s(_fileno(file), static_cast<__int64>(size)) == 0;
}

size_t RegularFileSize(std::FILE* file) {
  struct _stat64 status;
  if (_fstat64(_fileno(file), &status) != 0 ||
      (status.st_mode & _S_IFMT) != _S_IFREG) {
    return 0;
  }
  return static_cast<size_t>(status.st_size);
}

size_t ReadAt(std::FILE* file, std::uint64_t offset, char* data, size_t size) {
  if (_fseeki64(file, static_cast<__int64>(offset), SEEK_SET) != 0)
    return 0;
  return std::fread(data, 1, size, file);
}

bool SyncFile(std::FILE* file) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  return std::fflush(file) == 0 && handle != INVALID_HANDLE_VALUE &&
         FlushFileBuffers(handle) != 0;
}

char* MapForWriting(std::FILE* file, size_t size) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  if (handle == INVALID_HANDLE_VALUE || std::fflush(file) != 0)
    return nullptr;
  const HANDLE mapping =
      CreateFileMappingW(handle, nullptr, PAGE_READWRITE, 0, 0, nullptr);
  if (mapping == nullptr)
    return nullptr;
  void* view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, size);
  // The view keeps the mapping alive.
  CloseHandle(mapping);
  return static_cast<char*>(view);
}

void Unmap(char* view, size_t /*size*/) {
  UnmapViewOfFile(view);
}

bool SyncMapped(std::FILE* file, char* view, size_t size) {
  // The view's pages first, then the file's own buffers and metadata.
  return FlushViewOfFile(view, size) != 0 && SyncFile(file);
}

std::optional<FileIdentity> IdentityOf(std::FILE* file) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  BY_HANDLE_FILE_INFORMATION info;
  if (handle == INVALID_HANDLE_VALUE ||
      !GetFileInformationByHandle(handle, &info)) {
    return std::nullopt;
  }
  return FileIdentity{info.dwVolumeSerialNumber,
                      (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) |
                          info.nFileIndexLow};
}

std::uint64_t MachineBootIdentity() {
  // The moment the machine started, from the clock and the time since the
  // start (sleep included), in steps of 64 s: the two are read a moment
  // apart, and the clock may be set. A step that comes out different makes
  // the next run look up the bookings past its record before it sends,
  // as after a crash.
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const std::uint64_t since_start_ms = GetTickCount64();
  const std::uint64_t now_ms =
      ((static_cast<std::uint64_t>(now.dwHighDateTime) << 32) |
       now.dwLowDateTime) /
      10000;
  return (now_ms - since_start_ms) / 64000 + 1;
}

// Standard output is switched to binary mode at start, so the line breaks
// are made here, once; the C runtime's text mode would turn the CR LF behind
// a statement into CR CR LF.
void WriteStandardOutput(std::string_view bytes) {
  static CrLfLineBreaks line_breaks;
  const std::string_view text = line_breaks.Convert(bytes);
  std::fwrite(text.data(), 1, text.size(), stdout);
}

namespace {

BOOL WINAPI OnConsoleEvent(DWORD event) {
  RequestStop();
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT)
    return TRUE;
  // Closing the console, logging off or shutting down ends the process once
  // this returns: wait here instead, while the run finishes the statement
  // in flight and returns from main, or until the system's own limit.
  Sleep(INFINITE);
  return TRUE;
}

}  // namespace

void InitPlatform() {
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  // WriteStandardOutput makes the line breaks; the runtime must add none.
  const int out = _fileno(stdout);
  if (out >= 0)
    _setmode(out, _O_BINARY);
}

Text ArgumentText(int argc, char** /*argv*/, int index) {
  if (index >= argc)
    return Text();
  const std::wstring wide = WideArgument(index);
  return cp1252::FromUtf16(std::u16string(wide.begin(), wide.end()));
}

bool StandardErrorIsTerminal() {
  // Only a console has a console mode: a pipe or a file has none.
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

void AdviseLargeBuffer(char* /*data*/, size_t /*size*/) {}
