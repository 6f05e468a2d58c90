#include "run/resume.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bookings/record.h"
#include "bookings/statement_builder.h"
#include "console.h"
#include "db/answers.h"
#include "db/data_module.h"
#include "db/db_errors.h"
#include "db/param_scanner.h"
#include "db/statement_timeout.h"
#include "run/record_loop.h"
#include "run/state_warnings.h"
#include "run/target.h"
#include "run/twins.h"
#include "run_state.h"
#include "state/checkpoint.h"
#include "state/whole_file.h"
#include "stop_request.h"

namespace {

enum class Found {
  kNotSent,        // not in the table
  kRefused,        // never leaves the process: the record loop rejects it
  kInTable,        // in the table
  kUnknown,        // the look-up could not be made (no database, no answer):
                   // `*error` says why
  kRefusedLookUp,  // the database refused the look-up (a user that may
                   // only insert): `*error` says why
  kUnsure,         // it tells nothing sure (a twin earlier in the file):
                   // `*error` says why
  kNoDialect,      // no statement to look for: DB_SYSTEM names no dialect
  kOtherTarget,    // the connection reached another target than the file
                   // was begun for: warned, the run waits for the operator
  kLoginRefused,   // no connection opens for these settings: warned, the
                   // run waits for the operator
};

// Whether a refused look-up says the user may not read the table: a
// privilege missing (PostgreSQL's 42501), or the class's general answer,
// which the Oracle and SQL Server drivers give for it, as for a syntax error.
bool MayNotReadTheTable(std::string_view error) {
  const std::string_view state = FirstStateOf(error);
  return state == "42501" || state == "42000";
}

// What the rows equal to a booking's own say of it, given the bookings of
// the file before it that write the same row: those that reached the table
// account for as many rows.
Found JudgeCount(std::int64_t rows, EarlierTwins::Count twins,
                 std::string* error) {
  if (rows > twins.twins)
    return Found::kInTable;
  if (rows <= twins.twins - twins.may_have_failed)
    return Found::kNotSent;
  // A row more than the twins that surely reached the table, and no more
  // than all of them: it is this booking's, or a twin's that is in the
  // reject or doubt file all the same.
  *error =
      "die gleiche Buchung steht weiter vorn in der Datei und wurde "
      "vielleicht nicht geschrieben";
  return Found::kUnsure;
}

// Whether the booking of `record` at `at` is in the table.
Found LookUp(std::string_view record, RecordPosition at, const RunFiles& files,
             EarlierTwins* twins, Tally* tally, std::string* error) {
  const int sequence = at.sequence;
  Text statement;
  ComposeStatement(record, sequence, &statement);
  if (statement.empty())
    return HasBookingCode(record) ? Found::kNoDialect : Found::kNotSent;
  // A statement refused before it reaches the database never left the
  // process.
  if (RefusalReason(record) != nullptr || HasParameter(statement))
    return Found::kRefused;
  Text lookup;
  BuildLookup(record, sequence, &lookup);
  std::int64_t rows = 0;
  try {
    if (!OpenAtTarget(files, tally))
      return Found::kOtherTarget;
    ArmedWatchdog armed(files.watchdog);
    rows = dm1->KARVELION.QueryCount(lookup);
  } catch (const EDatabaseError& failure) {
    if (failure.failure() == CallFailure::kLoginRefused) {
      LoginRefused(failure.what(), files, tally);
      return Found::kLoginRefused;
    }
    // A data exception (SQLSTATE class 22, a date with no such month, say):
    // the database refuses the booking's own values, in its INSERT as in
    // the look-up, so the booking cannot be in the table.
    if (std::string_view(failure.what()).starts_with("SQLSTATE 22"))
      return Found::kNotSent;
    *error = failure.what();
    // Only a refusal for good waits for the operator; anything else may
    // pass by the next run.
    return failure.failure() == CallFailure::kAnswered &&
                   MeansRefusedForGood(failure.what())
               ? Found::kRefusedLookUp
               : Found::kUnknown;
  }
  return JudgeCount(rows, twins->Before(record, at), error);
}

// The trace of a record the run settles without sending it, as the record
// loop would have shown it.
void TraceSettled(std::string_view input, std::string_view record,
                  std::uint64_t offset_after) {
  EchoRecord(record);
  if (DebugMode) {
    Print({"  Restlaenge = '", std::to_string(input.size() - offset_after),
           "'\n"});
  }
}

void Skip(std::string_view record, RecordPosition* at) {
  at->offset += kRecordLength;
  if (HasBookingCode(record))
    at->sequence = NextSequenceNumber(at->sequence);
}

// False when the doubt file cannot take the booking: the run stops before
// its position moves past it.
bool KeepInDoubt(std::string_view record, std::string_view reason,
                 const RunFiles& files, EarlierTwins* twins, Tally* tally) {
  const bool kept = files.doubts->Add(record, reason);
  if (kept)
    twins->KeptInDoubt(record);
  tally->doubtful = files.doubts->count();
  if (!kept)
    EchoRecord(record);
  return kept;
}

bool CannotLookUp(Found found) {
  return found == Found::kUnknown || found == Found::kRefusedLookUp;
}

// The record may be behind what the runs sent, and the table cannot tell
// how far: nothing is sent. A database that refuses the look-up waits for
// the operator; one out of reach for the next run.
void CannotCatchUp(const RunFiles& files, Found found, std::string_view error,
                   Tally* tally) {
  ConnectionFindings connection;
  connection.look_up = found == Found::kRefusedLookUp
                           ? ConnectionFindings::LookUp::kRefused
                           : ConnectionFindings::LookUp::kNoDatabase;
  WarningContext context = ContextOf(*files.checkpoint);
  context.error = std::string(error);
  StopIn(*DecideOnConnection(connection), context, tally);
}

// The booking a run that was cut off had on its way to the database. False
// when it can be neither found, nor kept in the doubt file, nor sent.
bool SettleInFlight(std::string_view input, const RunFiles& files,
                    bool may_be_behind, EarlierTwins* twins, Tally* tally,
                    RecordPosition* at) {
  const std::string_view record = input.substr(at->offset, kRecordLength);
  std::string error;
  const Found found = LookUp(record, *at, files, twins, tally, &error);
  if (found == Found::kOtherTarget || found == Found::kLoginRefused)
    return false;
  // Kept in doubt, it might stand for a booking the runs settled long ago.
  if (CannotLookUp(found) && may_be_behind) {
    CannotCatchUp(files, found, error, tally);
    return false;
  }
  // No database to ask: the next run asks again. The doubt file is for
  // what no run can tell.
  if (found == Found::kUnknown) {
    Warn({"Warnung: Buchung in Satz ",
          std::to_string(at->offset / kRecordLength + 1),
          " kann nicht nachgesehen werden (", error, "): Lauf angehalten"});
    tally->cut_off = true;
    return false;
  }
  if (found == Found::kNotSent || found == Found::kRefused) {
    // Not in the table, and a stop asked for: nothing further is sent; the
    // position still names it for the next run.
    if (!StopRequested())
      return true;
    EchoRecord(record);
    return false;
  }
  if (found != Found::kInTable) {
    // Sent blind it could be written twice, dropped it could be lost.
    const std::string reason = found == Found::kNoDialect
                                   ? "DB_SYSTEM '" + DbSystem + "' unbekannt"
                                   : error;
    if (!KeepInDoubt(record, reason, files, twins, tally))
      return false;
  }
  Skip(record, at);
  TraceSettled(input, record, at->offset);
  return true;
}

// The recorded position may be behind what the runs did (the slot after it
// was damaged, as by a crash of the machine): the bookings from *at on are
// looked up in order while they are in the table. False when that cannot be
// told.
// Bookings looked at past the last one found in the table before the
// catch-up ends: the record reaches the disk every few seconds, and what a
// run sent since may hold failed bookings among those it wrote.
constexpr int kLookAhead = 16;

// The records of the reject and doubt files at their names, whole, whoever
// the record says made them: a run the record lost may have put a booking
// there (a backup put back, the record removed).
std::string FailedRecords(const RunFiles& files) {
  std::string records;
  FileSystem* file_system = files.rejects->file_system();
  for (const std::string& path :
       {files.rejects->path(), files.doubts->path()}) {
    std::string content;
    if (ReadWholeFile(file_system, path, &content))
      records +=
          content.substr(0, content.size() - content.size() % kRecordLength);
  }
  return records;
}

std::size_t CountOf(std::string_view records, std::string_view record,
                    std::uint64_t up_to) {
  std::size_t count = 0;
  for (std::uint64_t at = 0;
       up_to - at >= kRecordLength && records.size() - at >= kRecordLength;
       at += kRecordLength) {
    count += records.substr(at, kRecordLength) == record;
  }
  return count;
}

// Whether the reject or doubt file at its name (`kept`) keeps the booking
// of `input` at `at`: more of its records are kept there than the file
// holds before it (a twin earlier in the file accounts for one each).
bool KeptAlready(std::string_view kept, std::string_view input,
                 std::uint64_t at) {
  const std::string_view record = input.substr(at, kRecordLength);
  const std::size_t in_kept = CountOf(kept, record, kept.size());
  return in_kept > 0 && in_kept > CountOf(input, record, at);
}

// The bookings from *at up to `until` that the table does not hold and the
// reject or doubt file at its name keeps already (a run the record lost
// sent them and failed): passed over, not sent again, for the reject file
// would send them a second time; still not written. The right record has
// none there.
Proved PassKeptAlready(std::string_view input, std::string_view kept,
                       RecordPosition until, Tally* tally, RecordPosition* at) {
  const RecordPosition from = *at;
  while (at->offset < until.offset) {
    const std::string_view record = input.substr(at->offset, kRecordLength);
    if (HasBookingCode(record)) {
      if (!KeptAlready(kept, input, at->offset))
        break;
      ++tally->not_written;
    }
    Skip(record, at);
    TraceSettled(input, record, at->offset);
  }
  return at->offset == from.offset ? Proved::kRight : Proved::kPassedOver;
}

bool CatchUp(std::string_view input, const RunFiles& files, EarlierTwins* twins,
             bool known_behind, Tally* tally, RecordPosition* at) {
  RecordPosition probe = *at;
  // Bookings since the last one found that are not in the table.
  std::vector<RecordPosition> missing;
  std::optional<std::string> kept_before;
  // Of those, the ones that were sendable: a run passes refused records
  // without a statement, so however many there are in a row, they do not
  // tell that it stopped before them.
  int sendable_missing = 0;
  while (input.size() - probe.offset >= kRecordLength &&
         sendable_missing < kLookAhead) {
    const std::string_view record = input.substr(probe.offset, kRecordLength);
    if (!HasBookingCode(record)) {
      Skip(record, &probe);
      continue;
    }
    std::string error;
    const Found found = LookUp(record, probe, files, twins, tally, &error);
    if (found == Found::kOtherTarget || found == Found::kLoginRefused)
      return false;
    // Where nothing says the record is behind, a look-up that cannot be made
    // leaves it as it is (a role that may only insert).
    if (CannotLookUp(found) && !known_behind)
      break;
    if (CannotLookUp(found)) {
      CannotCatchUp(files, found, error, tally);
      return false;
    }
    if (found != Found::kInTable && found != Found::kUnsure) {
      if (found != Found::kRefused)
        ++sendable_missing;
      missing.push_back(probe);
      Skip(record, &probe);
      continue;
    }
    // A booking found: the record is behind, and a look-up that fails from
    // here on must stop the run.
    known_behind = true;
    if (found == Found::kInTable)
      ++tally->passed_over;
    for (const RecordPosition& gap : missing) {
      const std::string_view failed = input.substr(gap.offset, kRecordLength);
      // Kept already in the reject or doubt file at its name, by a run the
      // record lost: kept once, and still not written.
      if (!kept_before)
        kept_before = FailedRecords(files);
      if (KeptAlready(*kept_before, input, gap.offset)) {
        ++tally->not_written;
        continue;
      }
      // Sent by the run the record lost, and failed: its record goes to
      // the reject file, as that run's did.
      if (!Reject(failed, gap, /*in_flight=*/false, files, tally)) {
        // Those held for a block that could not be written are not kept.
        tally->not_written -= files.rejects->dropped_records();
        tally->cut_off = true;
        return false;
      }
    }
    missing.clear();
    sendable_missing = 0;
    if (found == Found::kUnsure &&
        !KeepInDoubt(record, error, files, twins, tally)) {
      tally->cut_off = true;
      return false;
    }
    Skip(record, &probe);
    // The trace shows every record up to here as the record loop would.
    while (at->offset < probe.offset) {
      const std::string_view passed = input.substr(at->offset, kRecordLength);
      Skip(passed, at);
      TraceSettled(input, passed, at->offset);
    }
  }
  // Past the last booking found, those the reject or doubt file keeps
  // already were the lost run's failures too.
  if (known_behind) {
    if (!kept_before)
      kept_before = FailedRecords(files);
    PassKeptAlready(
        input, *kept_before,
        RecordPosition{input.size() - input.size() % kRecordLength, 0}, tally,
        at);
  }
  // The gaps' rejects are written before the loop goes on from past them.
  if (!files.rejects->Flush()) {
    tally->not_written -= files.rejects->dropped_records();
    tally->cut_off = true;
    return false;
  }
  return true;
}

// Takes up the reject and doubt files of the earlier runs. False when they
// cannot be cut back to the position: nothing may be sent then.
bool ContinueSideFiles(const RunPosition& position, const RunFiles& files,
                       Tally* tally) {
  if (!files.rejects->Continue(
          position.rejected_bytes,
          position.rejects_owned || position.rejected_bytes > 0) ||
      !files.doubts->Continue(position.doubtful, position.doubt_bytes)) {
    tally->cut_off = true;
    return false;
  }
  tally->doubtful = position.doubtful;
  // The bookings those runs did not write are this file's too: the run that
  // finishes it says so, and ends with 2. The record counts them, whatever
  // became of the reject file since.
  tally->not_written +=
      static_cast<int>(position.rejected_bytes / kRecordLength);
  return true;
}

}  // namespace

void AlreadySent(FileState state, const RunPosition& position,
                 const Text& record_name, Tally* tally) {
  // Nothing is written: the counts are the finishing run's, whatever
  // became of its reject and doubt files since.
  tally->not_written =
      static_cast<int>(position.rejected_bytes / kRecordLength);
  tally->doubtful = position.doubtful;
  tally->already_sent = true;
  WarningContext context;
  context.record_name = record_name;
  const Text warning = WarningFor(state, context);
  Warn({"Warnung: ", warning});
}

bool TakeUp(std::string_view input, StateAction action,
            const RunPosition& position, const RunFiles& files, Tally* tally,
            RecordPosition* start, Proof* proof) {
  *start = RecordPosition();
  *proof = Proof();
  EarlierTwins twins(input, files);
  bool look_up_first = false;
  switch (action) {
    case StateAction::kStartOver:
      return true;
    case StateAction::kProveFromStart:
      // A record that tells nothing: the file from its first booking, each
      // looked up while the table has them.
      if (!CatchUp(input, files, &twins, /*known_behind=*/true, tally, start))
        return false;
      files.checkpoint->CaughtUp();
      proof->done = true;
      return true;
    case StateAction::kLookUpFirst:
      look_up_first = true;
      break;
    default:
      break;
  }
  if (!ContinueSideFiles(position, files, tally))
    return false;
  if (position.finished) {
    Warn({"Warnung: Eingabedatei '", InputFileName,
          "' ist seit dem letzten Lauf gewachsen: Fortsetzung ab Satz ",
          std::to_string(position.done / kRecordLength + 1)});
  } else {
    Warn({"Warnung: Fortsetzung eines abgebrochenen Laufs ab Satz ",
          std::to_string(position.done / kRecordLength + 1)});
  }
  start->offset = position.done;
  start->sequence = position.sequence;
  if (position.in_flight &&
      !SettleInFlight(input, files, look_up_first, &twins, tally, start)) {
    tally->cut_off = true;
    return false;
  }
  // After a crash of the machine the record may be behind what the runs
  // sent (it reaches the disk every few seconds): the bookings from the
  // start on are looked up while they are in the table; usually the first
  // is not.
  if (look_up_first) {
    if (!CatchUp(input, files, &twins, /*known_behind=*/true, tally, start))
      return false;
    proof->done = true;
  } else {
    proof->after_in_flight =
        position.in_flight && start->offset == position.done;
  }
  files.checkpoint->CaughtUp();
  return true;
}

Proved ProveRecord(std::string_view input, const Proof& proof,
                   const RunFiles& files, Tally* tally, RecordPosition* at) {
  EarlierTwins twins(input, files);
  std::optional<std::string> failed;
  RecordPosition probe = *at;
  if (proof.after_in_flight) {
    // Not in the table: it goes out again, unless the reject or doubt file
    // keeps it already (PassKeptAlready).
    failed = FailedRecords(files);
    Skip(input.substr(probe.offset, kRecordLength), &probe);
  }
  int looked = 0;
  while (input.size() - probe.offset >= kRecordLength && looked < kLookAhead) {
    const std::string_view record = input.substr(probe.offset, kRecordLength);
    std::string error;
    const Found found = LookUp(record, probe, files, &twins, tally, &error);
    switch (found) {
      case Found::kInTable:
        break;
      case Found::kOtherTarget:
      case Found::kLoginRefused:
        tally->cut_off = true;
        return Proved::kStop;
      case Found::kRefusedLookUp:
        // A refusal of this booking's look-up alone (its own values break
        // the statement, as they break its INSERT) tells nothing of the
        // table: the next booking does.
        if (!MayNotReadTheTable(error)) {
          ++looked;
          Skip(record, &probe);
          continue;
        }
        if (!tally->warned_cannot_prove) {
          Warn({"Warnung: Tabelle kann nicht gelesen werden (",
                std::string_view(error).substr(0, error.find('\n')),
                "): ob der Stand in '", files.checkpoint->shown_name(),
                "' aelter ist als die Tabelle, bleibt ungeprueft"});
          tally->warned_cannot_prove = true;
        }
        return Proved::kRight;
      case Found::kUnknown:
        Warn({"Warnung: Buchung in Satz ",
              std::to_string(probe.offset / kRecordLength + 1),
              " kann nicht nachgesehen werden (", error, "): Lauf angehalten"});
        tally->cut_off = true;
        return Proved::kStop;
      case Found::kNotSent:
      case Found::kUnsure:
        ++looked;
        // One that may have failed in a run the record lost (its record
        // stands in the reject or doubt file) tells nothing: the next one
        // does.
        if (!failed)
          failed = FailedRecords(files);
        if (!KeptAlready(*failed, input, probe.offset))
          return PassKeptAlready(input, *failed, probe, tally, at);
        Skip(record, &probe);
        continue;
      case Found::kRefused:
      case Found::kNoDialect:
        // Never goes out: tells nothing of the table.
        Skip(record, &probe);
        continue;
    }
    // Found: the record is behind the table, whatever made it so. Every
    // booking the table holds from the start on is passed over.
    tally->record_behind = true;
    if (!CatchUp(input, files, &twins, /*known_behind=*/true, tally, at)) {
      tally->cut_off = true;
      return Proved::kStop;
    }
    files.checkpoint->CaughtUp();
    return Proved::kPassedOver;
  }
  return failed ? PassKeptAlready(input, *failed, probe, tally, at)
                : Proved::kRight;
}

bool SettleLostBooking(std::string_view input, const RunFiles& files,
                       EarlierTwins* twins, Tally* tally, RecordPosition* at) {
  return SettleInFlight(input, files, /*may_be_behind=*/false, twins, tally,
                        at);
}
