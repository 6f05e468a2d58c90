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
#include "state/file_state.h"
#include "state/progress_file.h"
#include "text.h"

// Takes up what the earlier runs left for `input` as its row's action
// says: kStartOver (nothing: from the beginning), kSend (the rest, the
// booking in flight looked up first), kLookUpFirst (the table looked up
// first, bookings found there passed over), or kProveFromStart (the same
// from the first booking); the checkpoint continued `position`'s record for
// kSend and kLookUpFirst. Sets *start to where the record loop begins.
// False when nothing may be sent (tally->cut_off is set); the recorded
// position stays as it is for the next run.
bool TakeUp(std::string_view input, StateAction action,
            const RunPosition& position, const RunFiles& files, Tally* tally,
            RecordPosition* start);

// The rows done and prefix-of-sent: nothing is sent, and the counts are
// those of the run that finished the file at `position`.
void AlreadySent(FileState state, const RunPosition& position,
                 const Text& record_name, Tally* tally);

class EarlierTwins;

// The booking at *at, whose connection was lost while its statement was
// out, settled as a run that finds it in flight settles it: looked up on a
// new connection, and passed (*at moves past it) where it is in the table
// or kept in the doubt file; *at stays where it is not in the table, to be
// sent again. False where it can be neither (no database to ask, the
// operator's turn, a stop asked for): it stays in flight for the next run.
bool SettleLostBooking(std::string_view input, const RunFiles& files,
                       EarlierTwins* twins, Tally* tally, RecordPosition* at);

#endif  // KFX_RUN_RESUME_H_
