#include "run/record_loop.h"

#include <optional>
#include <string>

#include "bookings/record.h"
#include "bookings/statement_builder.h"
#include "config/connection_setup.h"
#include "console.h"
#include "db/answers.h"
#include "db/data_module.h"
#include "db/db_errors.h"
#include "db/param_scanner.h"
#include "db/statement_timeout.h"
#include "run/progress_line.h"
#include "run/resume.h"
#include "run/state_warnings.h"
#include "run/target.h"
#include "run/twins.h"
#include "run_state.h"
#include "state/file_state.h"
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

// The first line of a driver's diagnostics, for a warning of one line.
std::string_view FirstLine(std::string_view text) {
  return text.substr(0, text.find('\n'));
}

void PrintFailure(std::string_view statement_text, std::string_view message) {
  Print({"Exception bei Datenbank Open\n", statement_text, message, "\n\n"});
  // A run ended by force must not take reported failures with it.
  FlushStandardOutput();
}

// Why the last connection did not open.
struct OpenFailure {
  Text why;
  // None will open for these settings.
  bool refused_for_good = false;

  void Set(const EDatabaseError& error) {
    why = error.what();
    refused_for_good = error.failure() == CallFailure::kLoginRefused;
  }
};

// What became of one booking handed to the database.
enum class Sent {
  kSettled,     // in the table, or in the reject file
  kStop,        // its position could not be recorded, or its reject not
                // stored: the run stops before it
  kNotOpened,   // no connection: it never left the process
  kUnanswered,  // its statement went out and no answer came (a timeout, a
                // lost connection): it may be in the table
  kNotNow,      // the database could not take it just now, also when tried
                // again: not stored, left for the next run
  kPassedOver   // not sent: the record was behind the table, which holds
                // it; the loop goes on past what it holds
};

// The first booking of a content to go out is proved against the table
// first: the record beside the file may be behind it.
struct FirstSend {
  std::string_view input;
  Proof proof;
  RecordPosition passed_to;  // where the loop goes on after kPassedOver
};

// After a statement the database took: one row stored is a booking
// written. None (a trigger turned it away) is a booking not written, kept
// in the reject file; more than one may be a booking written twice, kept
// in the doubt file for a look. A driver that cannot tell counts as one.
// False where the reject or doubt file could not take it.
bool Stored(std::string_view record, RecordPosition at, const RunFiles& files,
            Tally* tally) {
  const std::int64_t rows = dm1->KARVELION.rows_affected();
  if (rows < 0 || rows == 1) {
    ++tally->written;
    return true;
  }
  const std::string number = std::to_string(at.offset / kRecordLength + 1);
  if (rows == 0) {
    PrintFailure(dm1->Qry1.SQL.GetText(),
                 "Die Datenbank hat keine Zeile gespeichert");
    Warn({"Warnung: Buchung in Satz ", number,
          " von der Datenbank angenommen, aber keine Zeile gespeichert: "
          "nicht geschrieben"});
    return Reject(record, at, /*in_flight=*/true, files, tally);
  }
  Warn({"Warnung: Buchung in Satz ", number, " hat ", std::to_string(rows),
        " Zeilen gespeichert: in der Zweifelsdatei"});
  const bool kept =
      files.doubts->Add(record, std::to_string(rows) + " Zeilen gespeichert");
  tally->doubtful = files.doubts->count();
  return kept;
}

// Hands one statement to the query and runs it. A failure the database
// answered is reported and the booking rejected; one it never answered
// about is reported and leaves the booking for the next run.
Sent SendBooking(std::string_view record, const Text& statement,
                 RecordPosition at, const RunFiles& files, Tally* tally,
                 FirstSend* first, OpenFailure* open_error, Text* not_now,
                 Text* refusal) {
  TQuery& query = dm1->Qry1;
  query.SQL.Clear();
  query.SQL.Add(statement);
  if (const char* reason = RefusalReason(record)) {
    PrintFailure(query.SQL.GetText(), reason);
    return Reject(record, at, /*in_flight=*/false, files, tally)
               ? Sent::kSettled
               : Sent::kStop;
  }
  // The rejects before it are written before its position is recorded.
  if (!files.rejects->Flush())
    return Sent::kStop;
  // Open before the position names it as on its way: nothing goes out
  // before the run knows the connection reached the file's target. A
  // statement the query refuses before it opens anything (a parameter
  // marker with no value) needs no connection.
  if (!HasParameter(statement)) {
    try {
      if (!OpenAtTarget(files, tally))
        return Sent::kStop;
    } catch (const EDatabaseError& error) {
      PrintFailure(query.SQL.GetText(), error.what());
      open_error->Set(error);
      return Sent::kNotOpened;
    }
    if (!first->proof.done) {
      RecordPosition from = at;
      const Proved proved =
          ProveRecord(first->input, first->proof, files, tally, &from);
      if (proved == Proved::kStop)
        return Sent::kStop;
      first->proof.done = true;
      if (proved == Proved::kPassedOver) {
        first->passed_to = from;
        return Sent::kPassedOver;
      }
    }
  }
  if (!files.checkpoint->BeforeSending(at.offset, at.sequence))
    return Sent::kStop;
  // A booking the database cannot take just now is tried again after a
  // wait, its position still naming it as in flight; nothing was stored.
  int wait = RetryWaitMilliseconds;
  for (int attempt = 0;; ++attempt) {
    try {
      ArmedWatchdog armed(files.watchdog);
      query.ExecSQL();
      break;
    } catch (const EDatabaseError& error) {
      if (error.failure() == CallFailure::kOfTheMoment &&
          attempt < RetryAttempts && WaitUnlessStopped(wait)) {
        wait *= 2;
        continue;
      }
      PrintFailure(query.SQL.GetText(), error.what());
      switch (error.failure()) {
        case CallFailure::kAnswered:
          break;
        case CallFailure::kNotOpened:
        case CallFailure::kLoginRefused:
          open_error->Set(error);
          return Sent::kNotOpened;
        case CallFailure::kTimedOut:
        case CallFailure::kConnectionLost:
        case CallFailure::kOutcomeUnknown:
          return Sent::kUnanswered;
        case CallFailure::kOfTheMoment:
          *not_now = error.what();
          return Sent::kNotNow;
      }
      *refusal = error.what();
      return Reject(record, at, /*in_flight=*/true, files, tally)
                 ? Sent::kSettled
                 : Sent::kStop;
    }
  }
  return Stored(record, at, files, tally) ? Sent::kSettled : Sent::kStop;
}

// After a booking found no connection: each booking after it tries one
// more, as the statement would, and reports it when it fails; none is sent,
// so that the bookings stay in their order. False once a connection opens:
// the run stops, and the next one sends from the first booking left.
// A record the tool refuses itself, after a booking found no connection:
// reported with its own refusal, as the run that reaches it in order keeps
// it as a reject; no connection is tried for it. False for any other.
bool RefusedByTheTool(std::string_view record, const Text& statement) {
  TQuery& query = dm1->Qry1;
  query.SQL.Clear();
  query.SQL.Add(statement);
  if (const char* reason = RefusalReason(record)) {
    PrintFailure(query.SQL.GetText(), reason);
    return true;
  }
  if (!HasParameter(statement))
    return false;
  // The query refuses it before it opens anything.
  try {
    query.ExecSQL();
  } catch (const EDatabaseError& error) {
    PrintFailure(query.SQL.GetText(), error.what());
  }
  return true;
}

bool StillOutOfReach(const Text& statement, const RunFiles& files,
                     OpenFailure* why) {
  try {
    ArmedWatchdog armed(files.watchdog);
    dm1->KARVELION.Open();
  } catch (const EDatabaseError& error) {
    // Reported as the statement's own failure would be.
    TQuery& query = dm1->Qry1;
    query.SQL.Clear();
    query.SQL.Add(statement);
    PrintFailure(query.SQL.GetText(), error.what());
    why->Set(error);
    return true;
  }
  return false;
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

// Bookings in a row that the database refused with the same answer of the
// set-up's kind (MayBeAboutTheSetUp).
struct RefusalStreak {
  std::string state;  // their SQLSTATE
  int count = 0;
  RecordPosition start;  // the first of them
  // The reject file and the count of bookings not written before it.
  std::uint64_t rejected_bytes = 0;
  int not_written = 0;
};

// The same refusal for RefusalsInARow bookings in a row: an answer about
// the set-up, which every booking would get. The run goes back to the first
// of them, keeps none as a reject and waits for the operator. False where
// it cannot go back: they stay rejects, and the run stops after them.
bool RefusedEverything(const RefusalStreak& streak, const Text& refusal,
                       const RunFiles& files, Tally* tally) {
  // On the disk first, then the reject file cut: a crash between leaves a
  // record that the next run cuts the file back to.
  if (!files.rejects->Flush() ||
      !files.checkpoint->GoBackTo(streak.start.offset, streak.start.sequence,
                                  streak.rejected_bytes) ||
      !files.rejects->CutBack(streak.rejected_bytes)) {
    tally->cut_off = true;
    return false;
  }
  tally->not_written = streak.not_written;
  ConnectionFindings connection;
  connection.refused_everything = true;
  WarningContext context = ContextOf(*files.checkpoint);
  context.error = refusal;
  StopIn(*DecideOnConnection(connection), context, tally);
  return true;
}

// A connection lost under a statement is opened anew and the booking looked
// up, as often as this in one run; past that the run stops at it.
constexpr int kReopensPerRun = 3;

bool ConnectionWasLost() {
  const std::optional<TDatabase::Failure>& failure =
      dm1->KARVELION.last_failure();
  return failure && failure->failure == CallFailure::kConnectionLost;
}

}  // namespace

RecordPosition TransferBookings(std::string_view input, RecordPosition start,
                                const Proof& proof, const RunFiles& files,
                                Tally* tally) {
  RecordPosition at = start;
  FirstSend first{input, proof, {}};
  // The first booking that found no connection: the run goes no further
  // than it.
  std::optional<RecordPosition> first_not_sent;
  OpenFailure open_error;  // why the last connection did not open
  RefusalStreak streak;
  EarlierTwins twins(input, files);  // read only once a booking is looked up
  int reopens = 0;
  Text statement;
  while (input.size() - at.offset >= kRecordLength) {
    if (StopRequested() || DatabaseOutOfReach()) {
      tally->cut_off = true;
      break;
    }
    const std::string_view record = input.substr(at.offset, kRecordLength);
    const int next = BuildStatement(record, at.sequence, &statement);
    if (first_not_sent) {
      if (!statement.empty() && !RefusedByTheTool(record, statement) &&
          !StillOutOfReach(statement, files, &open_error)) {
        tally->cut_off = true;
        break;
      }
    } else if (!statement.empty()) {
      Text not_now;
      Text refusal;
      const std::uint64_t rejected_bytes =
          files.rejects->stored_bytes() +
          static_cast<std::uint64_t>(files.rejects->pending_records()) *
              kRecordLength;
      const int not_written = tally->not_written;
      const Sent sent = SendBooking(record, statement, at, files, tally, &first,
                                    &open_error, &not_now, &refusal);
      if (sent == Sent::kPassedOver) {
        at = first.passed_to;
        continue;
      }
      if (sent == Sent::kSettled && RefusalsInARow > 0 &&
          MayBeAboutTheSetUp(refusal)) {
        const std::string_view state = FirstStateOf(refusal);
        if (streak.count == 0 || streak.state != state)
          streak = {std::string(state), 0, at, rejected_bytes, not_written};
        if (++streak.count >= RefusalsInARow) {
          if (RefusedEverything(streak, refusal, files, tally))
            at = streak.start;
          else
            at = {at.offset + kRecordLength, next};
          break;
        }
      } else if (sent == Sent::kSettled) {
        streak.count = 0;
      }
      if (sent == Sent::kNotOpened) {
        first_not_sent = at;
      } else if (sent != Sent::kSettled) {
        if (sent == Sent::kUnanswered && reopens < kReopensPerRun &&
            ConnectionWasLost()) {
          ++reopens;
          Warn({"Warnung: Verbindung bei Satz ",
                std::to_string(at.offset / kRecordLength + 1),
                " verloren: neue Verbindung, die Buchung wird nachgesehen"});
          const RecordPosition lost = at;
          const int doubtful = tally->doubtful;
          if (SettleLostBooking(input, files, &twins, tally, &at)) {
            // Found in the table: this run wrote it.
            if (at.offset != lost.offset && tally->doubtful == doubtful)
              ++tally->written;
            continue;
          }
        }
        if (sent == Sent::kNotNow) {
          Warn({"Warnung: Datenbank nimmt Satz ",
                std::to_string(at.offset / kRecordLength + 1),
                " gerade nicht an (", FirstLine(not_now), ", ",
                std::to_string(RetryAttempts + 1),
                " Versuche): Lauf angehalten, der naechste Lauf sendet ihn"});
          tally->stopped_in_flight = true;
        }
        if (sent == Sent::kUnanswered) {
          if (!tally->cut_off) {
            Warn({"Warnung: keine Antwort der Datenbank auf Satz ",
                  std::to_string(at.offset / kRecordLength + 1),
                  ": Lauf angehalten, der naechste Lauf sieht nach, ob die "
                  "Buchung in der Tabelle steht"});
          }
          tally->stopped_in_flight = true;
        }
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
  if (first_not_sent) {
    at = *first_not_sent;
    tally->cut_off = true;
    if (open_error.refused_for_good)
      LoginRefused(open_error.why, files, tally);
  }
  if (!files.rejects->Flush())
    tally->cut_off = true;
  if (files.rejects->dropped_records() > 0) {
    // The next run settles them again.
    at = tally->first_held_reject;
    tally->stopped_in_flight = false;
    tally->not_written -= files.rejects->dropped_records();
  }
  return at;
}
