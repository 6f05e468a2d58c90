#ifndef KFX_PLATFORM_H_
#define KFX_PLATFORM_H_

// What differs between the platforms the tool runs on.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "file_system.h"
#include "text.h"

// Characters that end the directory part of a path.
extern const std::string_view kDirectorySeparators;
// The one the tool puts between a folder and a name in it.
extern const char kPathSeparator;

// The folder part of `path`: up to and including the last "\" or ":", on
// POSIX also "/"; empty when there is none.
std::string FolderOf(const std::string& path);

// File paths: ArgumentPath gives the form the platform opens by, which may
// differ from the Windows-1252 text shown on the console. On Linux that is
// the argument's bytes; on Windows the UTF-8 form of the wide command-line
// argument, so that names outside the ANSI code page open too. Directory
// separators are ASCII in both, so paths can be cut and joined as bytes.
std::string ArgumentPath(int argc, char** argv, int index);

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Opens a path of the form ArgumentPath gives for reading, in binary mode;
// null when it cannot be opened or is no regular file (a folder, a FIFO, a
// device; a symbolic link counts as what it points to). Never waits: a FIFO
// without a writer is refused at once, and a device is never read.
FilePtr OpenForReading(const std::string& path);

// Creates (or empties) a file at a path of the form ArgumentPath gives, for
// writing in binary mode, unbuffered; null when that fails.
FilePtr CreateForWriting(const std::string& path);

// What stands at a path (file_system.h), a final symbolic link not followed.
PathKind KindOfPath(const std::string& path);

// Creates a new file for writing in binary mode, unbuffered; null when
// anything stands at the path already, a symbolic link included.
FilePtr CreateNewFile(const std::string& path);

// Opens an existing regular file for writing at its end, unbuffered, not
// through a symbolic link; null when that fails.
FilePtr OpenForAppending(const std::string& path);

// Opens a regular file for reading and writing in place, unbuffered,
// creating it when missing, not through a symbolic link; null when that
// fails.
FilePtr OpenForUpdate(const std::string& path);

// Gives a file a new name, which must be free, and puts the name on the disk;
// false when that fails.
bool RenameFile(const std::string& from, const std::string& to);

// Gives a file a new name, replacing in one step whatever file had that name;
// false when that fails.
bool RenameReplacing(const std::string& from, const std::string& to);

// Makes the folder at `path` where nothing stands there, and puts its name on
// the disk; true when a folder (not a link to one) stands there after.
bool MakeFolderAt(const std::string& path);

// Removes a file; false when that fails.
bool RemoveFile(const std::string& path);

// The size of the file a path names, links followed; -1 when there is none.
std::int64_t FileSizeAt(const std::string& path);
// Whether the account of the process is refused writing to the file at
// `path` by its permissions (not for any other reason, such as a file
// system mounted read-only, or nothing there).
bool WriteDeniedAt(const std::string& path);

// Whether the file at `path` belongs to the account the process runs as
// (its owner, links followed): such a file without the access the run
// needs was left so by a restore or by hand, and a chmod mends it, where
// another account's needs a chown. False where nothing stands there or the
// system cannot tell.
bool OwnedByThisAccountAt(const std::string& path);

// Whether the names in the folder at `path` can be read: kListable also
// where there is none (nothing to list); kDenied where this account may not
// list it (a folder of mode 0300, say), which must not pass for an empty
// folder; kFailed where listing failed for a moment (no handles left).
FolderAccess FolderAccessAt(const std::string& path);

// What stands at `path`, a symbolic link not followed, and whose folder it
// is: the runs keep a file's bookings only in a folder of their own, never
// through a link another account may point anywhere.
FolderKind FolderKindAt(const std::string& path);

// From now on, files and folders this process makes are open to no one the
// booking `file` is not open to: a copy of a file only its owner may read
// is no more readable than it (its folder gets the search bits that go with
// the read bits). The process's own umask still applies. Nothing on
// Windows, where a new file takes its folder's access.
void CreateNoMoreOpenThan(std::FILE* file);

// Whether two paths (the form ArgumentPath gives) name one file, links
// followed: where either exists, by file identity (device and inode; on
// Windows volume serial number and file index); where neither does, by the
// same last name (on Windows regardless of case) in one folder, so that
// creating either would make the other.
bool PathsNameOneFile(const std::string& a, const std::string& b);

// The local date and time, formatted by strftime's `format`.
std::string LocalTime(const char* format);

// This machine's name, and this process's number, for the run log.
Text HostName();
long ProcessId();

// Whether text files the tool writes end their lines with CR LF (Windows)
// rather than LF.
extern const bool kTextFilesUseCrLf;

// A path from a Windows-1252 text (a settings value) in the form
// ArgumentPath gives, and whether it is absolute, not taken from a folder.
std::string PathFromText(const Text& text);
bool IsAbsolutePath(std::string_view path);

// Takes an exclusive lock on an open file, held until the file is closed or
// the process ends, however it ends: the system releases it then. Whatever
// path the file was opened by, a link or another name included, the lock is
// the file's. Only other runs of the tool heed it: reading, writing, renaming
// and removing the file go on as before (on Windows it locks one byte far
// beyond any end of file).
LockResult TryLockFile(std::FILE* file);

// Whether a run holds the lock of the file at `path` (TryLockFile), told
// without taking it, so that asking keeps no run from it: from the
// system's table of locks where it has one (Linux); elsewhere false.
bool LockHeldAt(const std::string& path);

// The path of the file a symbolic link at `path` leads to, where `path` is
// one; otherwise `path` itself.
std::string ThroughLink(const std::string& path);

// The names in a folder (empty: the current one), "." and ".." left out;
// empty when it cannot be read.
std::vector<std::string> NamesInFolder(const std::string& folder);

// Writes `bytes` at `offset` of an open unbuffered file in one call, where
// the platform has one; false when not all of them were written.
bool WriteAt(std::FILE* file, std::uint64_t offset, std::string_view bytes);

// Cuts an open file to `size` bytes; false when that fails.
bool TruncateFile(std::FILE* file, std::uint64_t size);

// The size of an open regular file; 0 for anything else (a pipe, a device).
size_t RegularFileSize(std::FILE* file);

// Reads up to `size` bytes at `offset` of an open file; the bytes read.
size_t ReadAt(std::FILE* file, std::uint64_t offset, char* data, size_t size);

// Puts what was written to an open file on the disk itself; false when that
// fails.
bool SyncFile(std::FILE* file);

// A view of an open file's first `size` bytes (no more than the file has)
// that writes to it: what is copied into it is the file's, as after a
// positioned write, and outlives the process, at the cost of a copy in
// memory instead of a call to the system. Null when the system refuses.
char* MapForWriting(std::FILE* file, size_t size);
void Unmap(char* view, size_t size);
// SyncFile for a file written through a view of it.
bool SyncMapped(std::FILE* file, char* view, size_t size);

// What an open file is (file_system.h); nothing when the system does not
// say.
std::optional<FileIdentity> IdentityOf(std::FILE* file);

// A number that names the machine's current start (file_system.h,
// FileSystem::BootIdentity); 0 when the system does not say.
std::uint64_t MachineBootIdentity();

// Prepares the process: the locale for argument conversion, standard streams
// that stay harmless when the caller closed them or stops reading, and the
// stop request (stop_request.h) made by SIGTERM, SIGINT and SIGHUP, or on
// Windows by Ctrl-C, Ctrl-Break and closing the console. Call once at start.
void InitPlatform();

// Command-line argument `index` in Windows-1252, the code page of every
// text the program writes; characters it cannot hold become '?'. Empty when
// the argument is missing.
Text ArgumentText(int argc, char** argv, int index);

// Whether standard error goes to a terminal (a console window on Windows)
// that a person is likely watching.
bool StandardErrorIsTerminal();

// Tells the system that the `size` bytes at `data` are about to be filled
// and then read once, in order. Only a hint; the contents do not change.
void AdviseLargeBuffer(char* data, size_t size);

#endif  // KFX_PLATFORM_H_
