#ifndef KFX_RUN_TWINS_H_
#define KFX_RUN_TWINS_H_

// A booking's row is known by its values and its running number, which
// comes round again after 999 bookings: two identical records 999 bookings
// apart (or 999 times k) write identical rows. The look-up of a booking the
// resume step cannot be sure of counts the rows equal to its own; this says
// how many of them the file's earlier bookings account for.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "run/run_files.h"

class EarlierTwins {
 public:
  // `input` is the whole booking file; it and the files must outlive this.
  // Nothing is read before the first call of Before.
  EarlierTwins(std::string_view input, const RunFiles& files);

  struct Count {
    // Bookings before the place that write the same row.
    int twins = 0;
    // How many of them may have failed to reach the table, at most: those
    // the reject or doubt file may hold.
    int may_have_failed = 0;
  };

  // For the booking of `record` at `at` (whose running number follows
  // at.sequence). Places asked about only move forward; the file is read
  // once up to the furthest.
  Count Before(std::string_view record, RecordPosition at);

  // The booking of `record`, a record of the input, went to the doubt file
  // after the files were read.
  void KeptInDoubt(std::string_view record);

 private:
  // A row: a record and its running number (0 where it is not known).
  struct Row {
    std::string_view record;
    int number;
  };
  struct RowHash {
    size_t operator()(const Row& row) const;
  };
  struct SameRow {
    bool operator()(const Row& a, const Row& b) const;
  };
  using RowCounts = std::unordered_map<Row, int, RowHash, SameRow>;

  void Load();
  void CountUpTo(std::uint64_t offset);

  std::string_view input_;
  const RunFiles& files_;
  bool loaded_ = false;
  std::string failed_records_;  // of the reject file, then the doubt file
  RowCounts failed_;            // numbers 0
  RowCounts counted_;           // the bookings before `reached_`
  RecordPosition reached_;
};

#endif  // KFX_RUN_TWINS_H_
