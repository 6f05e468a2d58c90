#include "run/resume.h"

#include <optional>
#include <string>

#include "bookings/record.h"
#include "bookings/statement_builder.h"
#include "console.h"
#include "db/data_module.h"
#include "db/db_errors.h"
#include "db/param_scanner.h"
#include "run_state.h"
#include "state/progress_file.h"
#include "stop_request.h"

namespace {

enum class InFlight {
  kToSend,     // not in the table: the record loop sends it
  kSettled,    // in the table, or kept in the doubt file
  kUnsettled,  // none of these: the run stops
};

// Keeps a booking that may be in the table in the doubt file.
InFlight KeepInDoubt(std::string_view record, std::string_view reason,
                     const RunFiles& files, Tally* tally) {
  const bool kept = files.doubts->Add(record, reason);
  tally->doubtful = files.doubts->count();
  return kept ? InFlight::kSettled : InFlight::kUnsettled;
}

InFlight SettleInFlight(std::string_view record, int sequence,
                        const RunFiles& files, Tally* tally) {
  Text statement;
  ComposeStatement(record, sequence, &statement);
  if (statement.empty()) {
    // Without a dialect it can be neither looked up nor sent; in the reject
    // file, sent again, it could be written twice.
    if (HasBookingCode(record)) {
      return KeepInDoubt(record, "DB_SYSTEM '" + DbSystem + "' unbekannt",
                         files, tally);
    }
    return InFlight::kToSend;
  }
  // A statement refused before it reaches the database never left the
  // process.
  if (RefusalReason(record) != nullptr || HasParameter(statement))
    return InFlight::kToSend;
  Text lookup;
  BuildLookup(record, sequence, &lookup);
  try {
    ArmedWatchdog armed(files.watchdog);
    if (dm1->KARVELION.QueryCount(lookup) > 0)
      return InFlight::kSettled;
  } catch (const EDatabaseError& error) {
    return KeepInDoubt(record, error.what(), files, tally);
  }
  // Not in the table, and a stop asked for: nothing further is sent; the
  // position still names it for the next run.
  if (StopRequested())
    return InFlight::kUnsettled;
  return InFlight::kToSend;
}

}  // namespace

bool Resume(std::string_view input, const RunFiles& files, Tally* tally,
            RecordPosition* start) {
  *start = RecordPosition();
  const std::optional<RunPosition> position = files.checkpoint->Resume();
  if (!position)
    return true;
  files.rejects->Continue(position->rejected_bytes);
  files.doubts->Continue(position->doubtful);
  tally->doubtful = position->doubtful;
  // The bookings that run did not write are this file's too: the run that
  // finishes it says so, and ends with 2.
  tally->not_written += files.rejects->stored_records();
  Warn({"Warnung: Fortsetzung eines abgebrochenen Laufs ab Satz ",
        std::to_string(position->done / kRecordLength + 1)});
  start->offset = position->done;
  start->sequence = position->sequence;
  if (!position->in_flight)
    return true;

  const std::string_view record = input.substr(start->offset, kRecordLength);
  const InFlight settled =
      SettleInFlight(record, start->sequence, files, tally);
  if (settled == InFlight::kToSend)
    return true;
  // The trace shows the record as the record loop would have.
  EchoRecord(record);
  if (settled == InFlight::kUnsettled) {
    tally->cut_off = true;
    return false;
  }
  start->offset += kRecordLength;
  start->sequence = NextSequenceNumber(start->sequence);
  if (DebugMode) {
    Print({"  Restlaenge = '", std::to_string(input.size() - start->offset),
           "'\n"});
  }
  return true;
}
