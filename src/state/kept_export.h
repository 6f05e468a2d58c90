#ifndef KFX_STATE_KEPT_EXPORT_H_
#define KFX_STATE_KEPT_EXPORT_H_

// What FILE.kfx/rest keeps of the export the progress record was made for.
// While the export is not finished: a whole copy, so that its rest is sent
// even when the terminal replaces it before the next run. Once finished: a
// summary (a 256-bit sum of the export and one of each block of its records), which
// still tells whether what comes to the name next is the same export, grown,
// or a beginning of it, at a fraction of its size. Either carries its length
// and checksums: a damaged one is told from another export's. A copy an
// earlier version kept, without them, is still read.

#include <cstdint>
#include <string>
#include <string_view>

#include "file_system.h"
#include "state/progress_file.h"
#include "state/strong_sum.h"

struct KeptExport {
  enum class Kind {
    kNone,     // nothing stands at the name
    kDamaged,  // it is this version's, and its checksums do not hold
    kCopy,     // the export's bytes
    kSummary,  // its sums
  };
  Kind kind = Kind::kNone;
  // A copy of an earlier version: its bytes are all it says.
  bool legacy = false;
  // Read from the header alone: `bytes` is not loaded and not yet proven.
  bool header_only = false;
  std::uint64_t length = 0;  // of the export
  StrongSum sum{};           // of the export
  // kSummary: the finished position the summary was written with.
  std::uint64_t hashed = 0;
  std::uint64_t hash = 0;
  std::string bytes;  // kCopy: the export
  // kSummary: kBlockSumBytes per block of the export, then kRecordSumBytes
  // per whole record.
  std::string sums;
};

// A summary's blocks: 32 records, each block summed in 16 bytes of its
// 256-bit sum (StrongSum); and each record in 3 bytes, so that a beginning of the export
// that ends within a block is proven too. Less than an eighth of the
// export: 16 / 928 + 3 / 29.
inline constexpr std::uint64_t kSummaryBlockBytes = 32 * 29;
inline constexpr std::size_t kBlockSumBytes = 16;
inline constexpr std::size_t kRecordSumBytes = 3;

// What stands at `path`, its checksums checked.
KeptExport ReadKeptExport(FileSystem* files, const std::string& path);
// Only its header: what it says it keeps (an earlier version's copy, which
// has none, is read whole).
KeptExport ReadKeptHeader(FileSystem* files, const std::string& path);

// Writes a copy of `content` (replacing what stands there), or a summary
// of it made with the finished `position`. False when that fails.
bool WriteKeptCopy(FileSystem* files, const std::string& path,
                   std::string_view content, bool replace = true);
bool WriteKeptSummary(FileSystem* files, const std::string& path,
                      std::string_view content, const RunPosition& position);

// Whether `path` holds a sound copy of `content`: compared byte for byte, a
// piece at a time, so that a run does not hold a second export in memory.
bool KeptCopyHolds(FileSystem* files, const std::string& path,
                   std::string_view content);

// Whether what is kept (a copy or a summary, read sound) is the export
// `position` was recorded for.
bool KeptBelongsTo(const KeptExport& kept, const RunPosition& position);
// Whether `content` begins with the kept export (is it, or it grown).
bool BeginsWithKept(const KeptExport& kept, std::string_view content);
// Whether `content` is proven a beginning of the kept export. A summary
// proves its whole blocks by their sums, each whole record after them by
// its own sum (a record of other bookings passes one in 16 million), and
// leaves a record not yet whole at its end aside: it is no booking.
bool BeginningOfKept(const KeptExport& kept, std::string_view content);

#endif  // KFX_STATE_KEPT_EXPORT_H_
