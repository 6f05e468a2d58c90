#ifndef KFX_STATE_PROGRESS_FILE_H_
#define KFX_STATE_PROGRESS_FILE_H_

// How far a run on a booking file has got, kept beside it ("FILE.pos") while
// the run works, so that a run cut off (killed, stopped, out of time) is
// finished by running the same command again: nothing twice, nothing lost.
//
// The file holds two slots of one line each, written in turn with plain
// writes at fixed places; a reader takes the valid slot of the later
// generation. A write cut short by the end of the process spoils only the
// slot it wrote, and the other still tells the last position. It survives
// the end of the process, not of the machine: there is no flush to disk.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "file_system.h"
#include "text.h"

struct RunPosition {
  // Bytes of the booking file whose bookings are settled: in the table, in
  // the reject or doubt file, or needing no statement.
  std::uint64_t done = 0;
  // Whether the booking at `done` was on its way to the database: it may or
  // may not have been committed.
  bool in_flight = false;
  // The running number (SequenceNumber) before the booking at `done`.
  int sequence = 0;
  // Bytes of the reject file written by the time of `done`.
  std::uint64_t rejected_bytes = 0;
  // Bookings put into the doubt file by the time of `done`.
  int doubtful = 0;
  // The booking file's length when the run began; for the operator.
  std::uint64_t file_size = 0;
  // What the position belongs to: a hash of the booking file's first
  // `hashed` bytes (`done`, and the booking in flight).
  std::uint64_t hashed = 0;
  std::uint64_t hash = 0;
};

// A hash of the booking file's records: `hash` continued over the records
// of `records` (whole records only). Not for security: it tells one file's
// beginning from another's. Start with kHashStart.
inline constexpr std::uint64_t kHashStart = 14695981039346656037ull;
std::uint64_t HashRecords(std::uint64_t hash, std::string_view records);

// Whether `position` was written for a booking file that begins with what
// `input` begins with (it may have grown since).
bool BelongsTo(const RunPosition& position, std::string_view input);

class ProgressFile {
 public:
  // `path` in the form ArgumentPath gives; `shown_name` as the console
  // shows it. `files` must outlive the object.
  ProgressFile(FileSystem* files, std::string path, Text shown_name);
  ProgressFile(const ProgressFile&) = delete;
  ProgressFile& operator=(const ProgressFile&) = delete;

  // The position an earlier run left, if a readable one stands at the path.
  // A file there that holds no valid slot is set aside (see SetAside).
  std::optional<RunPosition> Read();

  // Records `position`, creating the file at the first call. False when it
  // cannot be written: the position it held before stays readable.
  bool Write(const RunPosition& position);

  // The run reached the end of its file: nothing is left to resume.
  void Remove();

  // Keeps the file under a new name that sorts by time, with a warning, so
  // that the run starts afresh and the file stays for a look.
  void SetAside(std::string_view why);

  const Text& shown_name() const { return shown_name_; }

 private:
  FileSystem* files_;
  std::string path_;
  Text shown_name_;
  std::unique_ptr<OpenedFile> file_;
  std::uint64_t generation_ = 0;
};

#endif  // KFX_STATE_PROGRESS_FILE_H_
