#include "state/doubt_file.h"

#include <cstdio>
#include <utility>

#include "console.h"
#include "platform.h"

namespace {

bool LastRecordIs(const std::string& path, std::string_view record) {
  FilePtr file = OpenForReading(path);
  if (!file || RegularFileSize(file.get()) < record.size() ||
      std::fseek(file.get(), -static_cast<long>(record.size()), SEEK_END) != 0)
    return false;
  std::string last(record.size(), '\0');
  return std::fread(last.data(), 1, last.size(), file.get()) == last.size() &&
         last == record;
}

}  // namespace

DoubtFile::DoubtFile(std::string path, Text shown_name)
    : path_(std::move(path)), shown_name_(std::move(shown_name)) {}

bool DoubtFile::Add(std::string_view record, std::string_view reason) {
  const bool existed = KindOfPath(path_) != PathKind::kMissing;
  FilePtr file = existed ? OpenForAppending(path_) : CreateNewFile(path_);
  const bool kept = file && ((existed && LastRecordIs(path_, record)) ||
                             std::fwrite(record.data(), 1, record.size(),
                                         file.get()) == record.size());
  if (!kept) {
    Warn({"Warnung: Zweifelsdatei '", shown_name_,
          "' kann nicht geschrieben werden: Lauf angehalten"});
    return false;
  }
  ++count_;
  Warn({"Warnung: Buchung nicht pruefbar (", reason,
        "): nicht erneut gesendet, gesichert in '", shown_name_, "'"});
  return true;
}
