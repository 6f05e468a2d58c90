#include "state/progress_file.h"

#include <charconv>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <utility>

#include "bookings/record.h"
#include "console.h"
#include "state/set_aside.h"
#include "state/side_files.h"

namespace {

// Each slot is one line of this many bytes, padded with blanks, so that a
// slot is always written whole at the same place. The target line follows
// the two slots.
constexpr size_t kSlotSize = 256;
constexpr char kMagic[] = "KFX28M4RBV-POS";
// Version 5 marks a target the database reported (kReportedTargetBit).
constexpr int kVersion = 5;
constexpr char kTargetMagic[] = "KFX28M4RBV-TARGET";
// The record reaches the disk at least this often while a run works.
constexpr std::int64_t kSyncSeconds = 2;

// FNV-1a over a text.
std::uint64_t CheckValue(std::string_view text) {
  std::uint64_t hash = kHashStart;
  for (char c : text)
    hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return hash;
}

// `hash` continued over `bytes`, eight bytes at a time and the rest one by
// one.
std::uint64_t HashBytes(std::uint64_t hash, std::string_view bytes) {
  size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    hash = (hash ^ word) * 0x9E3779B97F4A7C15ull;
    hash ^= hash >> 29;
  }
  for (; i < bytes.size(); ++i)
    hash = (hash ^ static_cast<unsigned char>(bytes[i])) * 1099511628211ull;
  return hash;
}

// A slot's check value. From version 4 on eight bytes at a time, as
// HashRecords: the slot is written once per booking.
std::uint64_t SlotCheck(std::string_view text, int version) {
  if (version < 4)
    return CheckValue(text);
  return HashBytes(kHashStart, text);
}

std::int64_t SteadySeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A slot's text, built in a fixed buffer: it is written once per booking,
// so without allocating and without parsing a format.
class SlotText {
 public:
  void Add(std::string_view text) {
    const size_t room = sizeof data_ - size_;
    const size_t n = text.size() < room ? text.size() : room;
    std::memcpy(data_ + size_, text.data(), n);
    size_ += n;
  }
  void AddNumber(std::int64_t value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    Add(std::string_view(digits, static_cast<size_t>(end - digits)));
  }
  void AddNumber(std::uint64_t value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    Add(std::string_view(digits, static_cast<size_t>(end - digits)));
  }
  // Sixteen lower-case hexadecimal digits, as "%016" PRIx64 gives them.
  void AddHex(std::uint64_t value) {
    char digits[16];
    for (int i = 15; i >= 0; --i, value >>= 4)
      digits[i] = "0123456789abcdef"[value & 15];
    Add(std::string_view(digits, sizeof digits));
  }
  void PadTo(size_t size, char c) {
    if (size > sizeof data_)
      size = sizeof data_;
    if (size_ < size) {
      std::memset(data_ + size_, c, size - size_);
      size_ = size;
    }
  }
  std::string_view view() const { return std::string_view(data_, size_); }

 private:
  char data_[kSlotSize];
  size_t size_ = 0;
};

// The slot's text without its check value, which covers it. Version 1, of
// earlier versions of the tool, had neither `fin` nor `tgt`; versions 1 and 2
// had no `dbytes` and `own`; versions 1 to 3 no `boot`.
void SlotBody(const RunPosition& p, std::uint64_t generation, int version,
              SlotText* out) {
  out->Add(kMagic);
  out->Add(" ");
  out->AddNumber(std::int64_t{version});
  out->Add(" gen=");
  out->AddNumber(generation);
  out->Add(" done=");
  out->AddNumber(p.done);
  out->Add(p.in_flight ? " flight=1 seq=" : " flight=0 seq=");
  out->AddNumber(std::int64_t{p.sequence});
  out->Add(" bad=");
  out->AddNumber(p.rejected_bytes);
  out->Add(" doubt=");
  out->AddNumber(std::int64_t{p.doubtful});
  out->Add(" size=");
  out->AddNumber(p.file_size);
  out->Add(" hashed=");
  out->AddNumber(p.hashed);
  out->Add(" hash=");
  out->AddHex(p.hash);
  if (version >= 2) {
    out->Add(p.finished ? " fin=1 tgt=" : " fin=0 tgt=");
    out->AddHex(p.target);
  }
  if (version >= 3) {
    out->Add(" dbytes=");
    out->AddNumber(p.doubt_bytes);
    out->Add(p.rejects_owned ? " own=1" : " own=0");
  }
  if (version >= 4) {
    out->Add(" boot=");
    out->AddHex(p.boot);
  }
}

// The whole slot: its text, the check value, blanks, a line feed.
void FillSlot(const RunPosition& position, std::uint64_t generation,
              SlotText* slot) {
  SlotBody(position, generation, kVersion, slot);
  const std::uint64_t check = SlotCheck(slot->view(), kVersion);
  slot->Add(" check=");
  slot->AddHex(check);
  slot->PadTo(kSlotSize - 1, ' ');
  slot->Add("\n");
}

// The booking file's identity and the target's text in a line of its own:
// bytes that would break the line as %XX.
std::string TargetLine(std::string_view target_text,
                       const std::optional<FileIdentity>& identity,
                       std::uint64_t head) {
  std::string line = std::string(kTargetMagic) + " ";
  char id[48] = "id=- ";
  if (identity) {
    std::snprintf(id, sizeof id, "id=%016" PRIx64 "-%016" PRIx64 " ",
                  identity->device, identity->file);
  }
  line += id;
  char head_field[32];
  std::snprintf(head_field, sizeof head_field, "head=%016" PRIx64 " ", head);
  line += head_field;
  // The text as far as it fits before the check value, which must stay
  // whole: it is for the operator's eyes only.
  constexpr size_t kCheckLength = 23;  // " check=" and 16 digits
  const size_t room = kSlotSize - 1 - kCheckLength;
  for (char c : target_text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    char escaped[4] = {c, '\0'};
    if (byte < 33 || byte == '%' || byte > 126)
      std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
    if (line.size() + std::strlen(escaped) > room)
      break;
    line += escaped;
  }
  char check[32];
  std::snprintf(check, sizeof check, " check=%016" PRIx64, CheckValue(line));
  line += check;
  line.resize(kSlotSize - 1, ' ');
  line.push_back('\n');
  return line;
}

// The target's text and the booking file's identity from the target line;
// false when the line is damaged.
bool ParseTargetLine(std::string_view line, std::string* text,
                     std::optional<FileIdentity>* identity,
                     std::optional<std::uint64_t>* head) {
  const std::string_view prefix = kTargetMagic;
  const size_t check_at = line.rfind(" check=");
  if (line.size() != kSlotSize || !line.starts_with(prefix) ||
      check_at == std::string_view::npos) {
    return false;
  }
  std::uint64_t check = 0;
  if (std::sscanf(std::string(line.substr(check_at)).c_str(), " check=%" SCNx64,
                  &check) != 1 ||
      CheckValue(line.substr(0, check_at)) != check) {
    return false;
  }
  std::string_view escaped =
      line.substr(prefix.size() + 1, check_at - prefix.size() - 1);
  const size_t id_end = escaped.find(' ');
  if (!escaped.starts_with("id=") || id_end == std::string_view::npos)
    return false;
  FileIdentity id;
  if (std::sscanf(std::string(escaped.substr(0, id_end)).c_str(),
                  "id=%" SCNx64 "-%" SCNx64, &id.device, &id.file) == 2) {
    *identity = id;
  }
  escaped.remove_prefix(id_end + 1);
  // Lines of records made before the head was kept have none.
  std::uint64_t head_value = 0;
  const size_t head_end = escaped.find(' ');
  if (escaped.starts_with("head=") && head_end != std::string_view::npos &&
      std::sscanf(std::string(escaped.substr(0, head_end)).c_str(),
                  "head=%" SCNx64, &head_value) == 1) {
    *head = head_value;
    escaped.remove_prefix(head_end + 1);
  }
  text->clear();
  for (size_t i = 0; i < escaped.size(); ++i) {
    unsigned value = 0;
    if (escaped[i] == '%' && i + 2 < escaped.size() &&
        std::sscanf(std::string(escaped.substr(i + 1, 2)).c_str(), "%2X",
                    &value) == 1) {
      text->push_back(static_cast<char>(value));
      i += 2;
    } else {
      text->push_back(escaped[i]);
    }
  }
  return true;
}

struct ParsedSlot {
  RunPosition position;
  std::uint64_t generation = 0;
};

// The position in one slot, and its generation; nothing unless the slot
// was written whole. *version gets the slot's version when its beginning
// names one.
std::optional<ParsedSlot> ParseSlot(std::string_view slot, int* version) {
  const std::string text(slot.substr(0, kSlotSize - 1));
  RunPosition p;
  std::uint64_t generation = 0;
  int in_flight = 0;
  int finished = 0;
  std::uint64_t check = 0;
  char magic[32] = {};
  int slot_version = 0;
  int consumed = 0;
  const int fields = std::sscanf(
      text.c_str(),
      "%31s %d gen=%" SCNu64 " done=%" SCNu64 " flight=%d seq=%d bad=%" SCNu64
      " doubt=%d size=%" SCNu64 " hashed=%" SCNu64 " hash=%" SCNx64 "%n",
      magic, &slot_version, &generation, &p.done, &in_flight, &p.sequence,
      &p.rejected_bytes, &p.doubtful, &p.file_size, &p.hashed, &p.hash,
      &consumed);
  if (fields >= 2 && std::strcmp(magic, kMagic) == 0)
    *version = slot_version;
  if (slot.size() != kSlotSize || slot.back() != '\n' || fields != 11 ||
      std::strcmp(magic, kMagic) != 0 || slot_version < 1 ||
      slot_version > kVersion) {
    return std::nullopt;
  }
  const char* rest = text.c_str() + consumed;
  if (slot_version >= 2) {
    int more = 0;
    if (std::sscanf(rest, " fin=%d tgt=%" SCNx64 "%n", &finished, &p.target,
                    &more) != 2 ||
        finished < 0 || finished > 1) {
      return std::nullopt;
    }
    rest += more;
  }
  p.doubt_bytes = kUnknownBytes;
  if (slot_version >= 3) {
    int more = 0;
    int owned = 0;
    if (std::sscanf(rest, " dbytes=%" SCNu64 " own=%d%n", &p.doubt_bytes,
                    &owned, &more) != 2 ||
        p.doubt_bytes == kUnknownBytes || owned < 0 || owned > 1) {
      return std::nullopt;
    }
    p.rejects_owned = owned == 1;
    rest += more;
  }
  if (slot_version >= 4) {
    int more = 0;
    if (std::sscanf(rest, " boot=%" SCNx64 "%n", &p.boot, &more) != 1)
      return std::nullopt;
    rest += more;
  }
  if (std::sscanf(rest, " check=%" SCNx64, &check) != 1 || in_flight < 0 ||
      in_flight > 1 || p.sequence < 0 || p.sequence > 999 || p.doubtful < 0) {
    return std::nullopt;
  }
  p.in_flight = in_flight == 1;
  p.finished = finished == 1;
  p.target_reported = slot_version >= 5 && (p.target & kReportedTargetBit) != 0;
  SlotText body;
  SlotBody(p, generation, slot_version, &body);
  if (SlotCheck(body.view(), slot_version) != check)
    return std::nullopt;
  return ParsedSlot{p, generation};
}

}  // namespace

std::uint64_t HashRecords(std::uint64_t hash, std::string_view records) {
  // Eight bytes at a time within each record, so that hashing a file's
  // beginning at once gives what hashing it record by record gave.
  for (size_t at = 0; at + kRecordLength <= records.size();
       at += kRecordLength) {
    hash = HashBytes(hash, records.substr(at, kRecordLength));
  }
  return hash;
}

std::uint64_t HeadOf(std::string_view input) {
  return HashRecords(kHashStart, input.substr(0, kRecordLength));
}

bool BelongsTo(const RunPosition& position, std::string_view input) {
  return position.hashed >= position.done && position.hashed <= input.size() &&
         position.hashed % kRecordLength == 0 &&
         position.done % kRecordLength == 0 &&
         HashRecords(kHashStart, input.substr(0, position.hashed)) ==
             position.hash;
}

std::uint64_t LegacyTargetHash(std::string_view target_text) {
  const std::uint64_t hash = CheckValue(target_text);
  return hash == 0 ? 1 : hash;
}

std::uint64_t TargetHash(std::string_view target_text) {
  const std::uint64_t hash = CheckValue(target_text) & ~kReportedTargetBit;
  return hash == 0 ? 1 : hash;
}

ProgressFile::ProgressFile(FileSystem* files, std::string path, Text shown_name)
    : files_(files),
      path_(std::move(path)),
      shown_name_(std::move(shown_name)) {}

StoredProgress ProgressFile::Read() {
  StoredProgress stored;
  const PathKind kind = files_->KindOf(path_);
  if (kind == PathKind::kMissing)
    return stored;
  stored.kind = StoredProgress::Kind::kUnusable;
  if (kind != PathKind::kRegular) {
    stored.why = "ist keine gewoehnliche Datei";
    return stored;
  }
  std::unique_ptr<OpenedFile> file = files_->OpenForReading(path_);
  if (!file) {
    stored.why = "kann nicht gelesen werden";
    stored.not_opened = true;
    return stored;
  }
  std::string content(3 * kSlotSize + 1, '\0');
  content.resize(file->ReadAt(0, content.data(), content.size()));
  std::optional<ParsedSlot> best;
  int slots_present = 0;
  int unknown_version = 0;
  for (size_t at = 0; at < 2 * kSlotSize && at < content.size();
       at += kSlotSize) {
    ++slots_present;
    int version = 0;
    auto slot =
        ParseSlot(std::string_view(content).substr(at, kSlotSize), &version);
    if (version > kVersion)
      unknown_version = version;
    if (slot && (!best || slot->generation > best->generation))
      best = slot;
  }
  if (!best) {
    stored.why = unknown_version > 0 ? "hat eine unbekannte Version (" +
                                           std::to_string(unknown_version) + ")"
                                     : "ist unlesbar";
    return stored;
  }
  stored.kind = StoredProgress::Kind::kFound;
  stored.position = best->position;
  // Slots are written in turn, each generation into the slot after the
  // last: the slot of the next generation holds the one before, or the
  // damaged remains of a later one.
  const size_t other = ((best->generation + 1) % 2) * kSlotSize;
  int ignored = 0;
  stored.may_be_behind =
      best->generation > 1 &&
      (other >= content.size() ||
       !ParseSlot(std::string_view(content).substr(other, kSlotSize), &ignored)
            .has_value());
  if (content.size() >= 3 * kSlotSize) {
    ParseTargetLine(std::string_view(content).substr(2 * kSlotSize, kSlotSize),
                    &stored.target_text, &stored.identity, &stored.head);
  }
  generation_ = best->generation;
  return stored;
}

void ProgressFile::Continue() {
  continued_ = true;
}

bool ProgressFile::Create(std::string_view slot) {
  // The record is made whole under another name and then takes the place of
  // whatever stood at the path: an empty or half-made file is never found
  // there.
  const std::string fresh = FreshPathOf(path_);
  if (files_->KindOf(fresh) != PathKind::kMissing)
    files_->Remove(fresh);
  std::unique_ptr<OpenedFile> file = files_->CreateNew(fresh);
  const std::string empty_slot = std::string(kSlotSize - 1, ' ') + "\n";
  const std::string content =
      (generation_ % 2 == 0 ? std::string(slot) + empty_slot
                            : empty_slot + std::string(slot)) +
      TargetLine(target_text_, identity_, head_);
  if (!file || !file->WriteAt(0, content) || !file->Sync() || !file->Close() ||
      !files_->Replace(fresh, path_)) {
    file.reset();
    files_->Remove(fresh);
    return false;
  }
  file_ = files_->OpenForUpdate(path_);
  last_sync_ = SteadySeconds();
  return file_ != nullptr;
}

bool ProgressFile::Write(const RunPosition& position, bool durable) {
  ++generation_;
  SlotText slot_text;
  FillSlot(position, generation_, &slot_text);
  const std::string_view slot = slot_text.view();
  if (!file_) {
    if (!continued_) {
      if (!Create(slot)) {
        --generation_;
        return false;
      }
      return true;
    }
    file_ = files_->OpenForUpdate(path_);
    if (!file_) {
      --generation_;
      return false;
    }
  }
  if (!file_->WriteAt((generation_ % 2) * kSlotSize, slot))
    return false;
  // A look at the clock per booking costs next to nothing beside the write.
  // A sync that fails says the disk may not hold what was written, the
  // periodic one as well: the run stops as after a failed write.
  if (durable || SteadySeconds() - last_sync_ >= kSyncSeconds) {
    last_sync_ = SteadySeconds();
    return file_->Sync();
  }
  return true;
}

void ProgressFile::SetAside(std::string_view why) {
  file_.reset();
  generation_ = 0;
  continued_ = false;
  // A copy first, where it is a plain file: the record stays at its name
  // until the next one replaces it, so that a run cut off before that finds
  // it again rather than no record at all (and sends the file blind).
  std::optional<std::string> suffix = CopyAside(files_, path_);
  if (!suffix)
    suffix = ::SetAside(files_, path_);
  if (suffix) {
    Warn({"Warnung: Fortschrittsdatei '", shown_name_, "' ", why,
          ": gesichert als '", shown_name_, *suffix,
          "', der Lauf beginnt am Dateianfang"});
    return;
  }
  Warn({"Warnung: Fortschrittsdatei '", shown_name_, "' ", why,
        " und kann nicht umbenannt werden"});
}
