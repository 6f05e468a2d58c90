#include "run/twins.h"

#include <algorithm>
#include <memory>

#include "bookings/record.h"
#include "bookings/statement_builder.h"
#include "file_system.h"
#include "text.h"

namespace {

// The first `length` bytes of the file at `path`, as far as it has them.
std::string HeadOf(FileSystem* files, const std::string& path,
                   std::uint64_t length) {
  const std::unique_ptr<OpenedFile> file = files->OpenForReading(path);
  if (!file || length == 0)
    return "";
  std::string head(length, '\0');
  head.resize(file->ReadAt(0, head.data(), head.size()));
  return head;
}

}  // namespace

size_t EarlierTwins::RowHash::operator()(const Row& row) const {
  // Only what the row holds as written: the badge without its trailing
  // blanks, date, time and number. The reader and the code, which a row may
  // hold alike for records that spell them differently, are left to SameRow.
  std::uint64_t hash = 14695981039346656037ull;
  const auto mix = [&hash](std::string_view bytes) {
    for (char c : bytes)
      hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    hash = (hash ^ 0xff) * 1099511628211ull;
  };
  mix(TrimRight(FieldOf(row.record, kAsw)));
  mix(FieldOf(row.record, kDtm));
  mix(FieldOf(row.record, kUhr));
  hash ^= static_cast<std::uint64_t>(row.number);
  return static_cast<size_t>(hash * 1099511628211ull);
}

bool EarlierTwins::SameRow::operator()(const Row& a, const Row& b) const {
  if (a.number != b.number)
    return false;
  if (a.record == b.record)
    return true;
  // Records that differ can still write the same row: the rows the look-up
  // would count are compared.
  Text first;
  Text second;
  BuildLookup(a.record, 0, &first);
  BuildLookup(b.record, 0, &second);
  return !first.empty() && first == second;
}

EarlierTwins::EarlierTwins(std::string_view input, const RunFiles& files)
    : input_(input), files_(files) {}

void EarlierTwins::Load() {
  loaded_ = true;
  // The reject file's records up to what the runs of this file wrote are
  // theirs (an older file's records are set aside before a run writes its
  // own), and the doubt file's last ones.
  failed_records_ =
      HeadOf(files_.rejects->file_system(), files_.rejects->path(),
             files_.rejects->stored_bytes());
  failed_records_ += files_.doubts->KeptRecords();
  const std::string_view records = failed_records_;
  for (size_t at = 0; records.size() - at >= kRecordLength;
       at += kRecordLength) {
    ++failed_[Row{records.substr(at, kRecordLength), 0}];
  }
}

void EarlierTwins::CountUpTo(std::uint64_t offset) {
  while (reached_.offset < offset &&
         input_.size() - reached_.offset >= kRecordLength) {
    const std::string_view record =
        input_.substr(reached_.offset, kRecordLength);
    reached_.offset += kRecordLength;
    if (!HasBookingCode(record))
      continue;
    reached_.sequence = NextSequenceNumber(reached_.sequence);
    ++counted_[Row{record, reached_.sequence}];
  }
}

EarlierTwins::Count EarlierTwins::Before(std::string_view record,
                                         RecordPosition at) {
  if (!loaded_)
    Load();
  CountUpTo(at.offset);
  Count count;
  const auto twins =
      counted_.find(Row{record, NextSequenceNumber(at.sequence)});
  if (twins == counted_.end())
    return count;
  count.twins = twins->second;
  const auto failed = failed_.find(Row{record, 0});
  if (failed != failed_.end())
    count.may_have_failed = std::min(count.twins, failed->second);
  return count;
}

void EarlierTwins::KeptInDoubt(std::string_view record) {
  if (loaded_)
    ++failed_[Row{record, 0}];
}
