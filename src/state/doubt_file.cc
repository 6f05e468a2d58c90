#include "state/doubt_file.h"

#include <cstdio>
#include <utility>

#include "bookings/record.h"
#include "console.h"
#include "platform.h"
#include "state/progress_file.h"

namespace {

// The last `length` bytes of the file at `path`; shorter when it is.
std::string TailOf(const std::string& path, std::uint64_t length) {
  FilePtr file = OpenForReading(path);
  if (!file)
    return "";
  const std::uint64_t size = RegularFileSize(file.get());
  if (length > size)
    length = size;
  std::string tail(length, '\0');
  if (std::fseek(file.get(), static_cast<long>(size - length), SEEK_SET) != 0) {
    return "";
  }
  tail.resize(std::fread(tail.data(), 1, tail.size(), file.get()));
  return tail;
}

}  // namespace

DoubtFile::DoubtFile(std::string path, Text shown_name)
    : path_(std::move(path)), shown_name_(std::move(shown_name)) {}

void DoubtFile::Continue(int count, std::uint64_t bytes) {
  count_ = count;
  bytes_known_ = false;
  length_unknown_ = bytes == kUnknownBytes;
  if (length_unknown_ || KindOfPath(path_) != PathKind::kRegular)
    return;
  FilePtr file = OpenForAppending(path_);
  // Shorter than recorded: the operator took records out; what is left
  // stays.
  if (file && RegularFileSize(file.get()) > bytes)
    TruncateFile(file.get(), bytes);
}

std::uint64_t DoubtFile::stored_bytes() {
  if (!bytes_known_) {
    const std::int64_t size =
        KindOfPath(path_) == PathKind::kRegular ? FileSizeAt(path_) : 0;
    bytes_ = size > 0 ? static_cast<std::uint64_t>(size) : 0;
    bytes_known_ = true;
  }
  return bytes_;
}

std::string DoubtFile::KeptRecords() {
  if (count_ <= 0 || KindOfPath(path_) != PathKind::kRegular)
    return "";
  return TailOf(path_, static_cast<std::uint64_t>(count_) * kRecordLength);
}

bool DoubtFile::Add(std::string_view record, std::string_view reason) {
  const bool existed = KindOfPath(path_) != PathKind::kMissing;
  FilePtr file = existed ? OpenForAppending(path_) : CreateNewFile(path_);
  const bool kept_before =
      existed && length_unknown_ && TailOf(path_, record.size()) == record;
  length_unknown_ = false;
  const bool kept =
      file && (kept_before || std::fwrite(record.data(), 1, record.size(),
                                          file.get()) == record.size());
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
