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

// What the record loop still has to prove against the table before its
// first booking goes out: the record may be behind the table whatever the
// state said (a backup put back, a folder copied, a record removed), and the
// table is the one thing every run can ask.
struct Proof {
  // The take-up looked the table up already: nothing left to prove.
  bool done = false;
  // The booking at the start was in flight and is not in the table: a
  // refused booking never is, so the one after it is looked up too.
  bool after_in_flight = false;
};

enum class Proved {
  kRight,       // the record is not behind: the booking goes out
  kPassedOver,  // the record was behind: the bookings found were passed
                // over, the loop goes on from the new position
  kStop,        // nothing may be sent (tally->cut_off set, warned)
};

// Before the first booking of `input` goes out at *at, on a connection
// that reached the file's target: looks it up (and, where it may have failed
// in a run the record lost, the next ones). Found, the record is behind:
// every booking the table holds from *at on is passed over, and *at moves
// past them. One look-up where the record is right; a database user that may
// not read the table is warned of once per run and the booking goes out.
Proved ProveRecord(std::string_view input, const Proof& proof,
                   const RunFiles& files, Tally* tally, RecordPosition* at);

// Takes up what the earlier runs left for `input` as its row's action
// says: kStartOver (nothing: from the beginning), kSend (the rest, the
// booking in flight looked up first), kLookUpFirst (the table looked up
// first, bookings found there passed over), or kProveFromStart (the same
// from the first booking); the checkpoint continued `position`'s record for
// kSend and kLookUpFirst. Sets *start to where the record loop begins, and
// *proof to what it still proves before its first send. False when nothing may
// be sent (tally->cut_off is set); the recorded position stays as it is for the
// next run.
bool TakeUp(std::string_view input, StateAction action,
            const RunPosition& position, const RunFiles& files, Tally* tally,
            RecordPosition* start, Proof* proof);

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
