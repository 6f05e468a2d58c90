#include "state/doubt_file.h"

#include <memory>
#include <utility>

#include "console.h"

namespace {

bool LastRecordIs(FileSystem* files, const std::string& path,
                  std::string_view record) {
  std::unique_ptr<OpenedFile> file = files->OpenForReading(path);
  if (!file)
    return false;
  const std::uint64_t size = file->Size();
  if (size < record.size())
    return false;
  std::string last(record.size(), '\0');
  return file->ReadAt(size - record.size(), last.data(), last.size()) ==
             last.size() &&
         last == record;
}

}  // namespace

DoubtFile::DoubtFile(FileSystem* files, std::string path, Text shown_name)
    : files_(files),
      path_(std::move(path)),
      shown_name_(std::move(shown_name)) {}

bool DoubtFile::Add(std::string_view record, std::string_view reason) {
  const bool existed = files_->KindOf(path_) != PathKind::kMissing;
  std::unique_ptr<OpenedFile> file =
      existed ? files_->OpenForAppending(path_) : files_->CreateNew(path_);
  const bool kept = file && ((existed && LastRecordIs(files_, path_, record)) ||
                             file->Append(record));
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
