#ifndef KFX_STATE_KEPT_EXPORT_H_
#define KFX_STATE_KEPT_EXPORT_H_

// What FILE.kfx/rest keeps of the export the progress record was made for.
// While the export is not finished: a whole copy, so that its rest is sent
// even when the terminal replaces it before the next run. Once finished: a
// summary (a SHA-256 of the export and of each block of its records), which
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
  std::string sums;   // kSummary: kBlockSumBytes per block of the export
};

// A summary's blocks: eight records, each summed in 16 bytes, so that it
// is less than a fourteenth of the export.
inline constexpr std::uint64_t kSummaryBlockBytes = 8 * 29;
inline constexpr std::size_t kBlockSumBytes = 16;

// What stands at `path`, its checksums checked.
KeptExport ReadKeptExport(FileSystem* files, const std::string& path);
// Only its header: what it says it keeps (an earlier version's copy, which
// has none, is read whole).
KeptExport ReadKeptHeader(FileSystem* files, const std::string& path);

// Writes a copy of `content` (replacing what stands there), or a summary
// of it made with the finished `position`. False when that fails.
bool WriteKeptCopy(FileSystem* files, const std::string& path,
                   std::string_view content);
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
// proves it only where `content` ends at one of its blocks, or with the
// export: a shorter check would be a weak one.
bool BeginningOfKept(const KeptExport& kept, std::string_view content);

#endif  // KFX_STATE_KEPT_EXPORT_H_
