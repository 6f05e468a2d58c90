#ifndef KFX_STATE_REJECT_FILE_H_
#define KFX_STATE_REJECT_FILE_H_

// The bookings of a run that did not reach the table, kept as their original
// records in a file beside the input ("<input>.bad"), so that a run on that
// file sends exactly them again and nothing twice. What the file holds is
// never lost: an older one is kept under a new name, a symbolic link or
// anything else that is not a plain file at the name is left alone.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "file_system.h"
#include "text.h"

class RejectFile {
 public:
  // `path` in the form ArgumentPath gives; `shown_name` as the console
  // shows it. `files` must outlive the object.
  RejectFile(FileSystem* files, std::string path, Text shown_name);
  RejectFile(const RejectFile&) = delete;
  RejectFile& operator=(const RejectFile&) = delete;

  // The run continues one that was cut off: its reject file goes on where
  // that run's position had it (`bytes`), and is not replaced. Its records
  // count as this run's (stored_records). `owned`: the runs on this file
  // made the file at the name (see RunPosition::rejects_owned). False when
  // the file cannot be opened or cut back to `bytes`: records past the
  // position would then stay beside the bookings this run settles again.
  bool Continue(std::uint64_t bytes, bool owned);

  // Whether the file at the name is this booking file's runs' own: made by
  // this run, or continued.
  bool owned() const { return continued_ || file_ != nullptr; }
  // Open for writing in this run.
  bool is_open() const { return file_ != nullptr; }
  const std::string& path() const { return path_; }
  FileSystem* file_system() const { return files_; }

  // Takes one record, written with the records taken after it in blocks
  // (Flush). The first call of a run creates the file, after keeping an
  // older one under a new name. False when the file cannot take it: a file
  // that cannot be written is warned about once; the records that reached
  // it stay, whole, and those still held are dropped (dropped_records). A
  // booking counts as settled only once its record is written: the run
  // stops before the first booking whose record was dropped.
  // `before_making` is called once the name is free and before the file is
  // made; when it returns false the file is not made.
  bool Add(std::string_view record,
           const std::function<bool()>& before_making = nullptr);

  // Cuts the file this run writes back to `bytes` (the records after it
  // are not settled after all), after Flush. False when that fails.
  bool CutBack(std::uint64_t bytes);

  // Writes the records held. Called before a progress record counts them,
  // before the run waits on anything outside, and at the end. False when
  // the file cannot take them (they are dropped).
  bool Flush();

  // Puts what the file holds on the disk itself, after Flush: before a
  // progress record that counts it, which must not reach the disk first.
  // False when that fails (said on standard error).
  bool Sync();

  // Writes what is held and, when the run did not write `not_written`
  // bookings, says on standard error how many and where they are.
  void Finish(int not_written);

  // Records held, not yet written.
  int pending_records() const { return pending_records_; }
  // Records that were held when the file failed, and are not in it.
  int dropped_records() const { return dropped_records_; }

  // Bytes in the file: of this run, and of the run it continues.
  std::uint64_t stored_bytes() const { return stored_bytes_; }
  // Records in the file written whole: of this run, and of the run it
  // continues.
  int stored_records() const { return stored_; }

 private:
  bool Open(const std::function<bool()>& before_making);
  void GiveUp();

  FileSystem* files_;
  std::string path_;
  Text shown_name_;
  std::unique_ptr<OpenedFile> file_;
  std::string pending_;  // records taken, not yet written
  int pending_records_ = 0;
  int dropped_records_ = 0;
  int stored_ = 0;  // records written whole, see stored_records
  std::uint64_t stored_bytes_ = 0;
  std::uint64_t synced_bytes_ = 0;
  bool continued_ = false;
  bool failed_ = false;
  bool claim_failed_ = false;
};

#endif  // KFX_STATE_REJECT_FILE_H_
