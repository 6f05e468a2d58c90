#include "state/doubt_file.h"

#include <memory>
#include <utility>

#include "bookings/record.h"
#include "console.h"
#include "state/progress_file.h"

namespace {

// The last `length` bytes of the file at `path`; shorter when it is.
std::string TailOf(FileSystem* files, const std::string& path,
                   std::uint64_t length) {
  std::unique_ptr<OpenedFile> file = files->OpenForReading(path);
  if (!file)
    return "";
  const std::uint64_t size = file->Size();
  if (length > size)
    length = size;
  std::string tail(length, '\0');
  tail.resize(file->ReadAt(size - length, tail.data(), tail.size()));
  return tail;
}

}  // namespace

DoubtFile::DoubtFile(FileSystem* files, std::string path, Text shown_name)
    : files_(files),
      path_(std::move(path)),
      shown_name_(std::move(shown_name)) {}

bool DoubtFile::Continue(int count, std::uint64_t bytes) {
  count_ = count;
  bytes_known_ = false;
  length_unknown_ = bytes == kUnknownBytes;
  // Shorter than recorded: the operator took records out; what is left
  // stays.
  if (length_unknown_ || files_->KindOf(path_) != PathKind::kRegular ||
      files_->SizeAt(path_) <= static_cast<std::int64_t>(bytes)) {
    return true;
  }
  std::unique_ptr<OpenedFile> file = files_->OpenForAppending(path_);
  if (file && file->Truncate(bytes))
    return true;
  Warn({"Warnung: Zweifelsdatei '", shown_name_,
        "' kann nicht geschrieben werden: Lauf angehalten"});
  return false;
}

std::uint64_t DoubtFile::stored_bytes() {
  if (!bytes_known_) {
    const std::int64_t size =
        files_->KindOf(path_) == PathKind::kRegular ? files_->SizeAt(path_) : 0;
    bytes_ = size > 0 ? static_cast<std::uint64_t>(size) : 0;
    bytes_known_ = true;
  }
  return bytes_;
}

std::string DoubtFile::KeptRecords() {
  if (count_ <= 0 || files_->KindOf(path_) != PathKind::kRegular)
    return "";
  return TailOf(files_, path_,
                static_cast<std::uint64_t>(count_) * kRecordLength);
}

bool DoubtFile::Add(std::string_view record, std::string_view reason) {
  const bool existed = files_->KindOf(path_) != PathKind::kMissing;
  std::unique_ptr<OpenedFile> file =
      existed ? files_->OpenForAppending(path_) : files_->CreateNew(path_);
  const bool kept_before = existed && length_unknown_ &&
                           TailOf(files_, path_, record.size()) == record;
  length_unknown_ = false;
  // On the disk before the progress record that counts it.
  const bool kept =
      file && (kept_before || file->Append(record)) && file->Sync();
  if (!kept) {
    Warn({"Warnung: Zweifelsdatei '", shown_name_,
          "' kann nicht geschrieben werden: Lauf angehalten"});
    return false;
  }
  bytes_known_ = false;
  ++count_;
  Warn({"Warnung: Buchung nicht pruefbar (", reason,
        "): nicht erneut gesendet, gesichert in '", shown_name_, "'"});
  return true;
}
