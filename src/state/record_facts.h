#ifndef KFX_STATE_RECORD_FACTS_H_
#define KFX_STATE_RECORD_FACTS_H_

// What the progress record says of a content about to be sent (the file at
// the name, or an earlier export's), as plain facts for Decide. Reads the
// record, the copy and the waiting exports; changes nothing.

#include <cstdint>
#include <string>
#include <string_view>

#include "state/file_state.h"
#include "state/progress_file.h"

struct RecordFacts {
  StoredProgress stored;
  // The content the record was made for, where it is kept and is not
  // `content` itself (the copy, or the waiting export it was sent from).
  std::string earlier_content;
  // No record at the name: the file's other name, under which one stands.
  std::string other_name;
  // A waiting export whose checksums do not hold (waiting_export_damaged).
  std::string damaged_waiting;
};

// Reads `progress` (whose identity is that of the file at the name, or
// none for a content kept aside) and fills the record's part of `*found`.
// `target_text`: the target as the settings name it (null: not judged,
// as by `--status`, which is given no terminal name). `at_the_name`: the
// content is the file at the name, so exports waiting as FILE.kfx/next.N
// stood there before it.
RecordFacts ObserveRecord(ProgressFile* progress, std::string_view content,
                          const std::string* target_text, bool at_the_name,
                          Findings* found);

// What becomes of an export waiting as FILE.kfx/next.N once the content
// the record was made for (`earlier`, empty where none waits) is sent.
enum class WaitingFate {
  kWithinEarlier,  // it is that content, or a beginning of it: dropped
  kAtTheName,      // it is the file at the name, or a beginning of it: sent
                   // with it; what waits after it is newer than the file
  kDone,           // the record says it is sent to its end: dropped
  kToSend,         // sent, oldest first, before the file at the name
};
WaitingFate FateOf(std::string_view waiting, std::string_view earlier,
                   std::string_view at_the_name, ProgressFile* progress);

#endif  // KFX_STATE_RECORD_FACTS_H_
