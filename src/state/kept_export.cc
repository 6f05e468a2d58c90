/*
 * Reads and writes what is kept of an export at FILE.kfx/rest: either a whole copy, or a summary
 * of block and record sums, each written behind a 105-byte header whose last 32 bytes sum the
 * fields before it. Header builds that header, and ParseHeader checks it and that the body's size
 * fits its kind. Read loads the body and checks its trailing sums, turning any failed check into
 * kDamaged; a file without the magic is read whole as an earlier version's copy. The comparison
 * functions then test content against what is kept: is it that export, that export grown, or a
 * beginning of it.
 */
#include "state/kept_export.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "bookings/record.h"
#include "state/whole_file.h"

namespace {

// The first bytes of this version's files: a booking record never holds a
// control character, so no earlier copy begins so.
constexpr std::string_view kMagic("KFXKEPT\x01", 8);
// The kind byte sits at offset 8, right after the magic.
constexpr char kCopyMark = 'C';
constexpr char kSummaryMark = 'S';
// Magic, kind, length, sum, hashed, hash, block size; then the sum of
// those.
constexpr std::size_t kFieldsBytes = 8 + 1 + 8 + 32 + 8 + 8 + 8;
// 73 bytes of fields plus their 32-byte sum come to 105 bytes, the offset at which every body
// starts.
constexpr std::size_t kHeaderBytes = kFieldsBytes + 32;
// KeptCopyHolds compares in 1 MiB pieces, so its memory stays at one piece however large the
// export is.
constexpr std::size_t kPieceBytes = 1 << 20;

// Writes the value as eight little-endian bytes whatever its size; NumberAt reads it back by
// shifting in from the last byte down.
void PutNumber(std::string* out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i)
    out->push_back(static_cast<char>(value >> (8 * i)));
}

std::uint64_t NumberAt(std::string_view in, std::size_t at) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i)
    value = (value << 8) | static_cast<std::uint8_t>(in[at + i]);
  return value;
}

std::string_view AsText(const StrongSum& sum) {
  return {reinterpret_cast<const char*>(sum.data()), sum.size()};
}

std::string Header(char kind, std::string_view content, std::uint64_t hashed,
                   std::uint64_t hash) {
  std::string header(kMagic);
  header.push_back(kind);
  PutNumber(&header, content.size());
  header += AsText(StrongSumOf(content));
  PutNumber(&header, hashed);
  PutNumber(&header, hash);
  PutNumber(&header, kSummaryBlockBytes);
  // This sum covers the magic through the block size, the first kFieldsBytes, which is exactly
  // what ParseHeader recomputes.
  header += AsText(StrongSumOf(header));
  return header;
}

// The header's fields into `*kept`; false where it is not sound.
bool ParseHeader(std::string_view header, std::uint64_t file_size,
                 KeptExport* kept) {
  // The magic is not checked here; callers test it first. A file shorter than the header fails
  // here, which also keeps file_size - kHeaderBytes below from wrapping.
  if (header.size() < kHeaderBytes ||
      AsText(StrongSumOf(header.substr(0, kFieldsBytes))) !=
          header.substr(kFieldsBytes, 32)) {
    return false;
  }
  const char kind = header[kMagic.size()];
  kept->length = NumberAt(header, 9);
  std::memcpy(kept->sum.data(), header.data() + 17, 32);
  kept->hashed = NumberAt(header, 49);
  kept->hash = NumberAt(header, 57);
  const std::uint64_t block = NumberAt(header, 65);
  const std::uint64_t body = file_size - kHeaderBytes;
  // A copy is sound only when its body is exactly the export's length.
  if (kind == kCopyMark && body == kept->length) {
    kept->kind = KeptExport::Kind::kCopy;
    return true;
  }
  // For example, a 2000-byte export has 3 blocks (the last one partial) and 68 whole records, so
  // its body must be 3*16 + 68*3 + 32 = 284 bytes. A trailing piece shorter than a record gets no
  // sum.
  const std::uint64_t blocks =
      (kept->length + kSummaryBlockBytes - 1) / kSummaryBlockBytes;
  const std::uint64_t records = kept->length / kRecordLength;
  if (kind == kSummaryMark && block == kSummaryBlockBytes &&
      body == blocks * kBlockSumBytes + records * kRecordSumBytes + 32) {
    kept->kind = KeptExport::Kind::kSummary;
    return true;
  }
  return false;
}

KeptExport Read(FileSystem* files, const std::string& path, bool header_only) {
  KeptExport kept;
  // A file that cannot be opened reads as kNone, the same as nothing at the name.
  const std::unique_ptr<OpenedFile> file = files->OpenForReading(path);
  if (!file)
    return kept;
  const std::uint64_t size = file->Size();
  std::string header(std::min<std::uint64_t>(size, kHeaderBytes), '\0');
  // This is set before any read, so a short read of the header returns kDamaged.
  kept.kind = KeptExport::Kind::kDamaged;
  if (file->ReadAt(0, header.data(), header.size()) != header.size())
    return kept;
  // Files shorter than the magic land here too and are read as legacy copies.
  if (!std::string_view(header).starts_with(kMagic)) {
    // An earlier version's copy: its bytes, all of them.
    kept.bytes.assign(size, '\0');
    if (file->ReadAt(0, kept.bytes.data(), size) != size)
      return kept;
    kept.kind = KeptExport::Kind::kCopy;
    kept.legacy = true;
    kept.length = size;
    return kept;
  }
  if (!ParseHeader(header, size, &kept)) {
    kept.kind = KeptExport::Kind::kDamaged;
    return kept;
  }
  // The body stays unread and unchecked; header_only tells the comparisons not to rely on bytes.
  if (header_only) {
    kept.header_only = true;
    return kept;
  }
  std::string body(size - kHeaderBytes, '\0');
  bool sound =
      file->ReadAt(kHeaderBytes, body.data(), body.size()) == body.size();
  if (kept.kind == KeptExport::Kind::kCopy) {
    sound = sound && StrongSumOf(body) == kept.sum;
    kept.bytes = std::move(body);
  } else {
    // The last 32 bytes of a summary's body sum the block and record sums before them.
    const std::string_view sums =
        std::string_view(body).substr(0, body.size() - 32);
    sound = sound && AsText(StrongSumOf(sums)) ==
                         std::string_view(body).substr(sums.size());
    kept.sums = sums;
  }
  if (!sound) {
    // The struct is reset so that no field of a half-checked file survives next to kDamaged.
    kept = KeptExport();
    kept.kind = KeptExport::Kind::kDamaged;
  }
  return kept;
}

std::string_view BlockSum(std::string_view block, char* out) {
  const StrongSum sum = StrongSumOf(block);
  std::memcpy(out, sum.data(), kBlockSumBytes);
  return {out, kBlockSumBytes};
}

// A record's own sum: it tells a record of other bookings from it, where
// the blocks before it are proven the same by theirs.
std::string_view RecordSum(std::string_view record, char* out) {
  // A 64-bit multiply-and-xor hash runs over the record's bytes. The shift folds high bits into
  // the low three bytes, which alone are kept, lowest first.
  std::uint64_t hash = 14695981039346656037ull;
  for (char c : record)
    hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  hash ^= hash >> 29;
  for (std::size_t i = 0; i < kRecordSumBytes; ++i)
    out[i] = static_cast<char>(hash >> (8 * i));
  return {out, kRecordSumBytes};
}

}  // namespace

KeptExport ReadKeptExport(FileSystem* files, const std::string& path) {
  return Read(files, path, /*header_only=*/false);
}

KeptExport ReadKeptHeader(FileSystem* files, const std::string& path) {
  return Read(files, path, /*header_only=*/true);
}

bool WriteKeptCopy(FileSystem* files, const std::string& path,
                   std::string_view content, bool replace) {
  // A copy carries no position, so hashed and hash are written as zero.
  const std::string header = Header(kCopyMark, content, 0, 0);
  return WriteWholeFile(files, path, {header, content}, replace);
}

bool WriteKeptSummary(FileSystem* files, const std::string& path,
                      std::string_view content, const RunPosition& position) {
  const std::string header =
      Header(kSummaryMark, content, position.hashed, position.hash);
  std::string sums;
  // This is only a reservation; the exact size is whatever the loops below append.
  sums.reserve((content.size() / kSummaryBlockBytes + 1) * kBlockSumBytes +
               content.size() / kRecordLength * kRecordSumBytes);
  char sum[kBlockSumBytes];
  // The last block may be shorter than kSummaryBlockBytes; substr clamps it, and it still gets a
  // sum.
  for (std::uint64_t at = 0; at < content.size(); at += kSummaryBlockBytes)
    sums += BlockSum(content.substr(at, kSummaryBlockBytes), sum);
  // The test is written as size minus at, so the loop stops before a trailing partial record
  // without at ever passing the size.
  for (std::uint64_t at = 0; content.size() - at >= kRecordLength;
       at += kRecordLength) {
    sums += RecordSum(content.substr(at, kRecordLength), sum);
  }
  const StrongSum trailer = StrongSumOf(sums);
  return WriteWholeFile(files, path, {header, sums, AsText(trailer)},
                        /*replace=*/true);
}

bool KeptCopyHolds(FileSystem* files, const std::string& path,
                   std::string_view content) {
  const std::unique_ptr<OpenedFile> file = files->OpenForReading(path);
  // A wrong size rules the file out before any byte is read.
  if (!file || file->Size() != kHeaderBytes + content.size())
    return false;
  std::string piece(kHeaderBytes, '\0');
  KeptExport kept;
  // The header's sum must match the content's sum before the byte compare starts, so a copy of
  // other content fails without its body being read.
  if (file->ReadAt(0, piece.data(), piece.size()) != piece.size() ||
      !piece.starts_with(kMagic) || !ParseHeader(piece, file->Size(), &kept) ||
      kept.kind != KeptExport::Kind::kCopy ||
      kept.sum != StrongSumOf(content)) {
    return false;
  }
  piece.resize(kPieceBytes);
  for (std::uint64_t at = 0; at < content.size(); at += kPieceBytes) {
    const std::string_view want = content.substr(at, kPieceBytes);
    if (file->ReadAt(kHeaderBytes + at, piece.data(), want.size()) !=
            want.size() ||
        std::string_view(piece.data(), want.size()) != want) {
      return false;
    }
  }
  return true;
}

bool KeptBelongsTo(const KeptExport& kept, const RunPosition& position) {
  switch (kept.kind) {
    case KeptExport::Kind::kCopy:
      // A copy read from the header alone has no bytes to hash, so it cannot be proven to belong.
      return !kept.header_only && BelongsTo(position, kept.bytes);
    case KeptExport::Kind::kSummary:
      // It keeps nothing to send: only the finished export's.
      return position.finished && position.hashed == kept.hashed &&
             position.hash == kept.hash;
    case KeptExport::Kind::kNone:
    case KeptExport::Kind::kDamaged:
      break;
  }
  return false;
}

bool BeginsWithKept(const KeptExport& kept, std::string_view content) {
  if (kept.kind == KeptExport::Kind::kCopy && !kept.header_only)
    return content.starts_with(kept.bytes);
  // Without loaded bytes, the first `length` bytes of the content are hashed and matched against
  // the export's stored sum.
  return (kept.kind == KeptExport::Kind::kCopy ||
          kept.kind == KeptExport::Kind::kSummary) &&
         content.size() >= kept.length &&
         StrongSumOf(content.substr(0, kept.length)) == kept.sum;
}

bool BeginningOfKept(const KeptExport& kept, std::string_view content) {
  if (kept.kind == KeptExport::Kind::kCopy && !kept.header_only)
    return std::string_view(kept.bytes).starts_with(content);
  // A header-only copy falls through to false here: a copy proves a beginning only with its bytes.
  if (kept.kind != KeptExport::Kind::kSummary || content.size() > kept.length)
    return false;
  if (content.size() == kept.length)
    return StrongSumOf(content) == kept.sum;
  const std::string_view sums = kept.sums;
  const std::uint64_t whole_blocks = content.size() / kSummaryBlockBytes;
  char sum[kBlockSumBytes];
  for (std::uint64_t block = 0; block < whole_blocks; ++block) {
    if (BlockSum(content.substr(block * kSummaryBlockBytes, kSummaryBlockBytes),
                 sum) != sums.substr(block * kBlockSumBytes, kBlockSumBytes)) {
      return false;
    }
  }
  const std::uint64_t blocks =
      (kept.length + kSummaryBlockBytes - 1) / kSummaryBlockBytes;
  const std::string_view record_sums = sums.substr(blocks * kBlockSumBytes);
  // Records are checked from the first one of the partial block, indexed over the whole export.
  // For example, with 1000 bytes of content against 2000 kept, block 0 (bytes 0-927) is proven by
  // its block sum, then records 32 and 33 (bytes 928-985), and the last 14 bytes stay unproven.
  for (std::uint64_t record = whole_blocks * kSummaryBlockBytes / kRecordLength;
       (record + 1) * kRecordLength <= content.size(); ++record) {
    if (RecordSum(content.substr(record * kRecordLength, kRecordLength), sum) !=
        record_sums.substr(record * kRecordSumBytes, kRecordSumBytes)) {
      return false;
    }
  }
  return true;
}
