#include "state/progress_file.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <utility>

#include "bookings/record.h"
#include "console.h"
#include "state/set_aside.h"

namespace {

// Each slot is one line of this many bytes, padded with blanks, so that a
// slot is always written whole at the same place.
constexpr size_t kSlotSize = 256;
constexpr char kMagic[] = "KFX28M4RBV-POS 1";

// FNV-1a over a slot's text.
std::uint64_t CheckValue(std::string_view text) {
  std::uint64_t hash = kHashStart;
  for (char c : text)
    hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return hash;
}

// The slot's text without its check value, which covers it.
std::string SlotBody(const RunPosition& p, std::uint64_t generation) {
  char text[kSlotSize];
  std::snprintf(text, sizeof text,
                "%s gen=%" PRIu64 " done=%" PRIu64
                " flight=%d seq=%d bad=%" PRIu64 " doubt=%d size=%" PRIu64
                " hashed=%" PRIu64 " hash=%016" PRIx64,
                kMagic, generation, p.done, p.in_flight ? 1 : 0, p.sequence,
                p.rejected_bytes, p.doubtful, p.file_size, p.hashed, p.hash);
  return text;
}

std::string Slot(const RunPosition& position, std::uint64_t generation) {
  std::string slot = SlotBody(position, generation);
  char check[32];
  std::snprintf(check, sizeof check, " check=%016" PRIx64, CheckValue(slot));
  slot += check;
  slot.resize(kSlotSize - 1, ' ');
  slot.push_back('\n');
  return slot;
}

// The position in one slot, and its generation; nothing unless the slot
// was written whole.
std::optional<std::pair<RunPosition, std::uint64_t>> ParseSlot(
    std::string_view slot) {
  if (slot.size() != kSlotSize || slot.back() != '\n')
    return std::nullopt;
  const std::string text(slot.substr(0, kSlotSize - 1));
  RunPosition p;
  std::uint64_t generation = 0;
  int in_flight = 0;
  std::uint64_t check = 0;
  char magic[2][32] = {};
  const int fields = std::sscanf(
      text.c_str(),
      "%31s %31s gen=%" SCNu64 " done=%" SCNu64 " flight=%d seq=%d bad=%" SCNu64
      " doubt=%d size=%" SCNu64 " hashed=%" SCNu64 " hash=%" SCNx64
      " check=%" SCNx64,
      magic[0], magic[1], &generation, &p.done, &in_flight, &p.sequence,
      &p.rejected_bytes, &p.doubtful, &p.file_size, &p.hashed, &p.hash, &check);
  if (fields != 12 || in_flight < 0 || in_flight > 1 || p.sequence < 0 ||
      p.sequence > 999 || p.doubtful < 0) {
    return std::nullopt;
  }
  p.in_flight = in_flight == 1;
  if (CheckValue(SlotBody(p, generation)) != check)
    return std::nullopt;
  return std::make_pair(p, generation);
}

}  // namespace

std::uint64_t HashRecords(std::uint64_t hash, std::string_view records) {
  // Eight bytes at a time within each record, so that hashing a file's
  // beginning at once gives what hashing it record by record gave.
  for (size_t at = 0; at + kRecordLength <= records.size();
       at += kRecordLength) {
    const std::string_view record = records.substr(at, kRecordLength);
    size_t i = 0;
    for (; i + 8 <= record.size(); i += 8) {
      std::uint64_t word;
      std::memcpy(&word, record.data() + i, 8);
      hash = (hash ^ word) * 0x9E3779B97F4A7C15ull;
      hash ^= hash >> 29;
    }
    for (; i < record.size(); ++i)
      hash = (hash ^ static_cast<unsigned char>(record[i])) * 1099511628211ull;
  }
  return hash;
}

bool BelongsTo(const RunPosition& position, std::string_view input) {
  return position.hashed >= position.done && position.hashed <= input.size() &&
         position.hashed % kRecordLength == 0 &&
         position.done % kRecordLength == 0 &&
         HashRecords(kHashStart, input.substr(0, position.hashed)) ==
             position.hash;
}

ProgressFile::ProgressFile(FileSystem* files, std::string path, Text shown_name)
    : files_(files),
      path_(std::move(path)),
      shown_name_(std::move(shown_name)) {}

std::optional<RunPosition> ProgressFile::Read() {
  const PathKind kind = files_->KindOf(path_);
  if (kind == PathKind::kMissing)
    return std::nullopt;
  std::unique_ptr<OpenedFile> file =
      kind == PathKind::kRegular ? files_->OpenForUpdate(path_) : nullptr;
  std::string content(2 * kSlotSize + 1, '\0');
  const size_t got = file ? file->ReadAt(0, content.data(), content.size()) : 0;
  content.resize(got);
  std::optional<std::pair<RunPosition, std::uint64_t>> best;
  for (size_t at = 0; at + kSlotSize <= content.size(); at += kSlotSize) {
    auto slot = ParseSlot(std::string_view(content).substr(at, kSlotSize));
    if (slot && (!best || slot->second > best->second))
      best = slot;
  }
  if (!best) {
    SetAside("unlesbar");
    return std::nullopt;
  }
  generation_ = best->second;
  return best->first;
}

bool ProgressFile::Write(const RunPosition& position) {
  if (!file_) {
    file_ = files_->OpenForUpdate(path_);
    if (!file_)
      return false;
  }
  ++generation_;
  const std::string slot = Slot(position, generation_);
  return file_->WriteAt((generation_ % 2) * kSlotSize, slot);
}

void ProgressFile::Remove() {
  file_.reset();
  if (files_->KindOf(path_) != PathKind::kMissing && !files_->Remove(path_)) {
    Warn({"Warnung: Fortschrittsdatei '", shown_name_,
          "' kann nicht entfernt werden: vor dem naechsten Lauf von Hand "
          "entfernen"});
  }
}

void ProgressFile::SetAside(std::string_view why) {
  file_.reset();
  generation_ = 0;
  if (const std::optional<std::string> suffix = ::SetAside(files_, path_)) {
    Warn({"Warnung: Fortschrittsdatei '", shown_name_, "' ", why,
          ": gesichert als '", shown_name_, *suffix,
          "', der Lauf beginnt am Dateianfang"});
    return;
  }
  Warn({"Warnung: Fortschrittsdatei '", shown_name_, "' ", why,
        " und kann nicht umbenannt werden"});
}
