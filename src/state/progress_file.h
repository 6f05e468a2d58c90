#ifndef KFX_STATE_PROGRESS_FILE_H_
#define KFX_STATE_PROGRESS_FILE_H_

// How far the runs on a booking file have got, kept for it ("FILE.kfx/pos"),
// so that a run cut off (killed, stopped, out of time) is finished by running
// the same command again, and a file already done is not sent again: nothing
// twice, nothing lost.
//
// The file holds two slots of one line each, written in turn with plain
// writes at fixed places, and a third line naming the target the bookings
// went to, written once when the record is made. A reader takes the valid
// slot of the later generation. A write cut short by the end of the process
// spoils only the slot it wrote, and the other still tells the last
// position. The record is made under another name and renamed into place, so
// that an empty or half-made file at the name is never the tool's own. It is
// flushed to disk at the end of a run and every few seconds, so that after a
// crash of the machine it is at most that much behind.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "file_system.h"
#include "text.h"

inline constexpr std::uint64_t kUnknownBytes = ~std::uint64_t{0};

struct RunPosition {
  // Bytes of the booking file whose bookings are settled: in the table, in
  // the reject or doubt file, or needing no statement.
  std::uint64_t done = 0;
  // Whether the booking at `done` was on its way to the database: it may or
  // may not have been committed.
  bool in_flight = false;
  // The running number (ZpkLfd) of the last booking before `done`.
  int sequence = 0;
  // Bytes of the reject file written by the time of `done`.
  std::uint64_t rejected_bytes = 0;
  // Bookings put into the doubt file by the time of `done`.
  int doubtful = 0;
  // Bytes of the doubt file by the time of `done` (it may hold an older
  // file's records before this file's); kUnknownBytes in a record of an
  // earlier version of the tool.
  std::uint64_t doubt_bytes = 0;
  // The reject file at the name was made by the runs on this file: what it
  // holds beyond `rejected_bytes` was written after the position and goes.
  // Otherwise a reject file there is an older file's, kept as it is.
  bool rejects_owned = false;
  // The booking file's length when the run began; for the operator.
  std::uint64_t file_size = 0;
  // What the position belongs to: a hash of the booking file's first
  // `hashed` bytes (`done`, and the booking in flight; at least the first
  // record).
  std::uint64_t hashed = 0;
  std::uint64_t hash = 0;
  // The runs reached the end of the file's whole records at `done`.
  bool finished = false;
  // A hash of the target the bookings went to (TargetHash); 0 when the
  // record does not say (one written by an earlier version of the tool).
  std::uint64_t target = 0;
  // `target` is ReportedTargetHash's: the runs had reached the database.
  // Never so in a record of an earlier version of the tool.
  bool target_reported = false;
  // The start of the machine (FileSystem::BootIdentity) whose runs wrote
  // the position while it was up to date with the table. A record from
  // before a crash of the machine may lack what the runs wrote last.
  // kBootUnknown when the record or the system does not say;
  // kBootNotCaughtUp while the runs since such a crash have not yet looked
  // up how far the table is ahead of it.
  std::uint64_t boot = 0;
};

inline constexpr std::uint64_t kBootUnknown = 0;
inline constexpr std::uint64_t kBootNotCaughtUp = ~std::uint64_t{0};

// What a progress file held when a run read it.
struct StoredProgress {
  enum class Kind {
    kNone,      // no record: the file has not been sent
    kFound,     // `position`
    kUnusable,  // something stands at the name that tells nothing: `why`
  };
  Kind kind = Kind::kNone;
  RunPosition position;
  // The slot written after `position` is there but damaged: the runs may
  // have got further than `position` says (a crash of the machine, or a
  // change by hand).
  bool may_be_behind = false;
  // The target's text as the record names it (empty when it cannot tell).
  std::string target_text;
  // The booking file the record was made for, where it says.
  std::optional<FileIdentity> identity;
  // The hash of that file's first record (HeadOf), where it says.
  std::optional<std::uint64_t> head;
  std::string why;  // kUnusable: for the operator
  // kUnusable: the file could not be opened (its permissions, or a fault
  // of the moment), not found damaged.
  bool not_opened = false;
};

// The target the bookings of a run go to, for the record: data source, user,
// dialect and terminal name, as the operator reads them, and its hash.
std::uint64_t TargetHash(std::string_view target_text);
// The hash records of earlier versions of the tool kept for the same text.
std::uint64_t LegacyTargetHash(std::string_view target_text);

// The hash of a target as the database reported it (server, database and
// user as it names them itself): marked, so that a run knows before it
// connects that the data source's name and the login no longer decide.
inline constexpr std::uint64_t kReportedTargetBit = std::uint64_t{1} << 63;
inline std::uint64_t ReportedTargetHash(std::string_view target_text) {
  return TargetHash(target_text) | kReportedTargetBit;
}

// A hash of the booking file's records: `hash` continued over the records
// of `records` (whole records only). Not for security: it tells one file's
// beginning from another's. Start with kHashStart.
inline constexpr std::uint64_t kHashStart = 14695981039346656037ull;
std::uint64_t HashRecords(std::uint64_t hash, std::string_view records);

// The hash of the first record of a booking file (of what there is, when
// less): a file written anew in place begins with it again.
std::uint64_t HeadOf(std::string_view input);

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

  // What stands at the path.
  StoredProgress Read();

  // Continue the record read: later writes go on from its generation.
  // Without it, the first write makes a new record for `target_text`,
  // replacing whatever stood at the path.
  void Continue();
  // The next write makes a new record, for another booking file under the
  // name.
  void Restart() {
    file_.reset();
    continued_ = false;
  }
  void SetTarget(std::string target_text) {
    target_text_ = std::move(target_text);
  }
  // The booking file's identity, for a record made from now on.
  void SetIdentity(std::optional<FileIdentity> identity) {
    identity_ = identity;
  }
  // The booking file's HeadOf, for a record made from now on.
  void SetHead(std::uint64_t head) { head_ = head; }

  // Records `position`. False when it cannot be written: the position it
  // held before stays readable. `durable`: on disk before it returns, as at
  // the end of a run; otherwise it reaches the disk within a few seconds.
  bool Write(const RunPosition& position, bool durable = false);

  // Keeps the file under a new name that sorts by time, with a warning, so
  // that the run starts afresh and the file stays for a look.
  void SetAside(std::string_view why);

  const Text& shown_name() const { return shown_name_; }
  const std::string& path() const { return path_; }
  FileSystem* file_system() const { return files_; }
  const std::optional<FileIdentity>& identity() const { return identity_; }

 private:
  bool Create(std::string_view slot);

  FileSystem* files_;
  std::string path_;
  Text shown_name_;
  std::string target_text_;
  std::optional<FileIdentity> identity_;
  std::uint64_t head_ = 0;
  std::unique_ptr<OpenedFile> file_;
  bool continued_ = false;
  std::uint64_t generation_ = 0;
  std::int64_t last_sync_ = 0;  // steady clock, s
};

#endif  // KFX_STATE_PROGRESS_FILE_H_
