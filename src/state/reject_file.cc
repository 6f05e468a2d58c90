#include "state/reject_file.h"

#include <algorithm>
#include <utility>

#include "bookings/record.h"
#include "console.h"
#include "state/set_aside.h"

RejectFile::RejectFile(FileSystem* files, std::string path, Text shown_name)
    : files_(files),
      path_(std::move(path)),
      shown_name_(std::move(shown_name)) {}

bool RejectFile::Continue(std::uint64_t bytes, bool owned) {
  const PathKind kind = files_->KindOf(path_);
  // Runs that made no reject file of their own: a file at the name that
  // holds records is an older run's, kept as at any run's first reject.
  if (!owned && bytes == 0 && kind == PathKind::kRegular &&
      files_->SizeAt(path_) > 0) {
    return true;
  }
  continued_ = true;
  stored_bytes_ = bytes;
  if (kind == PathKind::kMissing) {
    // Moved away by the operator, or never written: this run's records
    // start a new file.
    stored_bytes_ = 0;
    return true;
  }
  // Records written after the position was taken belong to bookings this
  // run settles again. The file is opened here only to cut it: a file
  // that cannot be opened (held open elsewhere, say) stops the run at its
  // first reject, not before the bookings that reach the table.
  const std::int64_t at_name = files_->SizeAt(path_);
  const std::uint64_t size =
      at_name > 0 ? static_cast<std::uint64_t>(at_name) : 0;
  if (size > bytes) {
    file_ = files_->OpenForAppending(path_);
    if (!file_ || !file_->Truncate(bytes)) {
      GiveUp();
      return false;
    }
  }
  if (size < bytes)
    stored_bytes_ = size;
  stored_ = static_cast<int>(stored_bytes_ / kRecordLength);
  return true;
}

bool RejectFile::CutBack(std::uint64_t bytes) {
  if (!Flush())
    return false;
  if (bytes >= stored_bytes_)
    return true;
  if (!file_ || !file_->Truncate(bytes))
    return false;
  stored_bytes_ = bytes;
  stored_ = static_cast<int>(bytes / kRecordLength);
  synced_bytes_ = std::min(synced_bytes_, bytes);
  return true;
}

bool RejectFile::Open(const std::function<bool()>& before_making) {
  if (!continued_) {
    const PathKind kind = files_->KindOf(path_);
    if (kind == PathKind::kOther)
      return false;
    if (kind == PathKind::kRegular) {
      // The terminal's file keeps its name from day to day: an older reject
      // file is that of another run and holds bookings still to be sent.
      const std::optional<std::string> kept = SetAside(files_, path_);
      if (!kept)
        return false;
      Warn({"Warnung: aeltere Fehlerdatei '", shown_name_, "' gesichert als '",
            shown_name_, *kept, "'"});
    }
  }
  if (before_making && !before_making()) {
    claim_failed_ = true;
    return false;
  }
  // A continued file is appended to; one moved away since starts anew.
  file_ = continued_ && files_->KindOf(path_) == PathKind::kRegular
              ? files_->OpenForAppending(path_)
              : files_->CreateNew(path_);
  return file_ != nullptr;
}

bool RejectFile::Add(std::string_view record,
                     const std::function<bool()>& before_making) {
  if (failed_)
    return false;
  if (!file_ && !Open(before_making)) {
    // Said by whoever refused it.
    if (claim_failed_)
      return false;
    GiveUp();
    return false;
  }
  // A run that rejects every booking writes a block at a time, not a
  // record at a time. The block goes out before the record is taken: when
  // it cannot, the record was not taken either.
  constexpr size_t kBlockBytes = 64 * 1024;
  if (pending_.size() + record.size() > kBlockBytes && !Flush())
    return false;
  pending_.append(record);
  ++pending_records_;
  return true;
}

bool RejectFile::Flush() {
  if (pending_.empty() || failed_)
    return !failed_;
  // The file is unbuffered: what a write did not take is not held back to
  // turn up later behind a cut.
  if (!file_->Append(pending_)) {
    GiveUp();
    return false;
  }
  stored_ += pending_records_;
  stored_bytes_ += pending_.size();
  pending_.clear();
  pending_records_ = 0;
  return true;
}

bool RejectFile::Sync() {
  if (!Flush())
    return false;
  if (!file_ || synced_bytes_ == stored_bytes_)
    return true;
  if (!file_->Sync()) {
    GiveUp();
    return false;
  }
  synced_bytes_ = stored_bytes_;
  return true;
}

void RejectFile::Finish(int not_written) {
  Flush();
  file_.reset();
  if (not_written <= 0)
    return;
  if (stored_ == not_written) {
    Warn({"Warnung: ", std::to_string(not_written),
          " Buchungen nicht geschrieben, gesichert in '", shown_name_, "'"});
  } else {
    Warn({"Warnung: ", std::to_string(not_written),
          " Buchungen nicht geschrieben, davon ", std::to_string(stored_),
          " gesichert in '", shown_name_, "'"});
  }
}

void RejectFile::GiveUp() {
  failed_ = true;
  dropped_records_ += pending_records_;
  pending_.clear();
  pending_records_ = 0;
  if (file_) {
    // A record cut in half would shift every record behind it on a rerun.
    file_->Truncate(stored_bytes_);
    file_.reset();
  }
  Warn({"Warnung: Fehlerdatei '", shown_name_,
        "' kann nicht geschrieben werden"});
}
