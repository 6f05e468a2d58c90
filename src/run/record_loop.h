#ifndef KFX_RUN_RECORD_LOOP_H_
#define KFX_RUN_RECORD_LOOP_H_

// The record loop: record, statement, execution, tally, from a start the
// resume step gives until the end of the booking file or a reason to stop.

#include <string_view>

#include "run/run_files.h"
#include "run/tally.h"

// Hands the record of a booking that did not reach the table to the reject
// file, and counts it: the booking is settled once the record is written
// (RejectFile::Flush, before the next position is recorded). `in_flight`:
// its statement went out (the progress record says so). False when it
// cannot be stored: the run stops before it, or before the first booking
// whose record was dropped, and the next run tries them again.
bool Reject(std::string_view record, RecordPosition at, bool in_flight,
            const RunFiles& files, Tally* tally);

struct Proof;

// Sends the bookings of `input` from `start` on, the first to go out proved
// against the table as `proof` says (ProveRecord). Returns where it stopped:
// at the end of the whole records, or (tally->cut_off set) before the first
// booking it did not settle.
RecordPosition TransferBookings(std::string_view input, RecordPosition start,
                                const Proof& proof, const RunFiles& files,
                                Tally* tally);

#endif  // KFX_RUN_RECORD_LOOP_H_
