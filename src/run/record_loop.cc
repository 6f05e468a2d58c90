#include "run/record_loop.h"

#include <string>

#include "bookings/record.h"
#include "bookings/statement_builder.h"
#include "console.h"
#include "db/data_module.h"
#include "db/db_errors.h"
#include "run/progress_line.h"
#include "run_state.h"
#include "stop_request.h"

bool Reject(std::string_view record, RecordPosition at, bool in_flight,
            const RunFiles& files, Tally* tally) {
  // Open already, it holds the rejects of a file this run sent before
  // (an earlier file, a waiting export): this file's record claims it
  // before a reject of this file goes in, or a death before its first
  // record would leave one there that no record counts.
  if (files.rejects->is_open() && !files.checkpoint->claimed_rejects() &&
      !files.checkpoint->BeforeFirstReject(at.offset, at.sequence, in_flight)) {
    return false;
  }
  // The reject file becomes this booking file's only once an older one at
  // its name is kept aside: the progress record says so before it is made.
  if (!files.rejects->Add(record, [&] {
        return files.checkpoint->BeforeFirstReject(at.offset, at.sequence,
                                                   in_flight);
      })) {
    return false;
  }
  if (files.rejects->pending_records() == 1)
    tally->first_held_reject = at;
  ++tally->not_written;
  return true;
}

namespace {

void PrintFailure(std::string_view statement_text, std::string_view message) {
  Print({"Exception bei Datenbank Open\n", statement_text, message, "\n\n"});
  // A run ended by force must not take reported failures with it.
  FlushStandardOutput();
}

// Hands one statement to the query and runs it; a failure is reported and
// the run goes on. False when the run must stop at this booking: its
// position could not be recorded, or its reject not stored.
bool SendBooking(std::string_view record, const Text& statement,
                 RecordPosition at, const RunFiles& files, Tally* tally) {
  TQuery& query = dm1->Qry1;
  query.SQL.Clear();
  query.SQL.Add(statement);
  if (const char* reason = RefusalReason(record)) {
    PrintFailure(query.SQL.GetText(), reason);
    return Reject(record, at, /*in_flight=*/false, files, tally);
  }
  // The rejects before it are written before its position is recorded.
  if (!files.rejects->Flush() ||
      !files.checkpoint->BeforeSending(at.offset, at.sequence)) {
    return false;
  }
  try {
    ArmedWatchdog armed(files.watchdog);
    query.ExecSQL();
    ++tally->written;
  } catch (const EDatabaseError& error) {
    PrintFailure(query.SQL.GetText(), error.what());
    return Reject(record, at, /*in_flight=*/true, files, tally);
  }
  return true;
}

bool RejectWithoutDialect(std::string_view record, RecordPosition at,
                          const RunFiles& files, Tally* tally) {
  if (!Reject(record, at, /*in_flight=*/false, files, tally))
    return false;
  if (!tally->warned_no_dialect) {
    Warn({"Warnung: DB_SYSTEM '", DbSystem,
          "' unbekannt (erwartet ORACLE oder MSSQL): keine Buchung "
          "uebertragen"});
    tally->warned_no_dialect = true;
  }
  return true;
}

// A server that keeps refusing, or never answers a login, would cost every
// booking of the file the same failure: the rest is left for the next run
// instead.
bool DatabaseOutOfReach() {
  if (ConnectAttempts <= 0 || dm1->KARVELION.failed_opens() < ConnectAttempts) {
    return false;
  }
  Warn({"Warnung: Datenbank nach ", std::to_string(ConnectAttempts),
        " Verbindungsversuchen nicht erreichbar: Lauf angehalten"});
  return true;
}

// A table locked by another session for hours would cost every booking its
// full QUERY_TIMEOUT and move it into the reject file: after a few
// timeouts in a row the rest is left for the next run instead, as for a
// server out of reach.
bool DatabaseKeepsTimingOut() {
  if (TimeoutsInARow <= 0 ||
      dm1->KARVELION.timeouts_in_a_row() < TimeoutsInARow) {
    return false;
  }
  Warn({"Warnung: ", std::to_string(TimeoutsInARow),
        " Anweisungen in Folge mit Zeitueberschreitung: Lauf angehalten"});
  return true;
}

}  // namespace

RecordPosition TransferBookings(std::string_view input, RecordPosition start,
                                const RunFiles& files, Tally* tally) {
  RecordPosition at = start;
  Text statement;
  while (input.size() - at.offset >= kRecordLength) {
    if (StopRequested() || DatabaseOutOfReach() || DatabaseKeepsTimingOut()) {
      tally->cut_off = true;
      break;
    }
    const std::string_view record = input.substr(at.offset, kRecordLength);
    const int next = BuildStatement(record, at.sequence, &statement);
    if (!statement.empty()) {
      if (!SendBooking(record, statement, at, files, tally)) {
        tally->cut_off = true;
        break;
      }
    } else if (HasBookingCode(record) &&
               !RejectWithoutDialect(record, at, files, tally)) {
      tally->cut_off = true;
      break;
    }
    at = {at.offset + kRecordLength, next};
    if (DebugMode) {
      Print({"  Restlaenge = '", std::to_string(input.size() - at.offset),
             "'\n"});
    }
    ShowProgress(tally->written + tally->not_written);
  }
  if (!files.rejects->Flush())
    tally->cut_off = true;
  if (files.rejects->dropped_records() > 0) {
    // The next run settles them again.
    at = tally->first_held_reject;
    tally->not_written -= files.rejects->dropped_records();
  }
  return at;
}
