#ifndef KFX_RUN_RESUME_H_
#define KFX_RUN_RESUME_H_

// The step before the record loop that takes up what the earlier runs on
// the same booking file left: it reads the position they recorded, continues
// their reject and doubt files, and settles the booking that was on its way
// to the database, which may or may not have been committed. A file already
// sent is not sent again; one that has grown since is sent from where the
// last run ended.

#include <string_view>

#include "run/run_files.h"
#include "run/tally.h"

enum class ResumeOutcome {
  kSend,              // the record loop goes on from *start
  kStop,              // nothing may be sent (tally->cut_off is set); the
                      // recorded position stays as it is for the next run
  kAlreadyFinished,   // the file was sent before: nothing to do
  kEarlierFileFirst,  // the rest of an earlier file under this name is sent
                      // first (Checkpoint::TakeEarlierFile), then Resume
                      // is asked again
};

// Sets *start to where the record loop begins: the beginning of the file, or
// the first booking no run has settled, with the running number before it.
ResumeOutcome Resume(std::string_view input, const RunFiles& files,
                     Tally* tally, RecordPosition* start);

#endif  // KFX_RUN_RESUME_H_
