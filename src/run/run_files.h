#ifndef KFX_RUN_RUN_FILES_H_
#define KFX_RUN_RUN_FILES_H_

// What the resume step and the record loop work with besides the tally: the
// files the run keeps and the watchdog over every database call.

#include <cstdint>

#include "state/checkpoint.h"
#include "state/doubt_file.h"
#include "state/reject_file.h"
#include "watchdog.h"

struct RunFiles {
  RejectFile* rejects;
  DoubtFile* doubts;
  Checkpoint* checkpoint;
  Watchdog* watchdog;
};

// A place in the booking file between two records.
struct RecordPosition {
  std::uint64_t offset = 0;  // bytes before the record
  int sequence = 0;          // running number of the last booking before it
};

#endif  // KFX_RUN_RUN_FILES_H_
