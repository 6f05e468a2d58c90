#include "run/run_driver.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "banner.h"
#include "bookings/input_loader.h"
#include "bookings/statement_builder.h"
#include "config/connection_setup.h"
#include "config/optional_setting.h"
#include "console.h"
#include "db/data_module.h"
#include "db/db_errors.h"
#include "db/param_scanner.h"
#include "exit_codes.h"
#include "kfx_version.h"
#include "platform.h"
#include "run/progress_line.h"
#include "run/run_log.h"
#include "run_state.h"
#include "state/checkpoint.h"
#include "state/doubt_file.h"
#include "state/progress_file.h"
#include "state/reject_file.h"
#include "state/side_files.h"
#include "stop_request.h"
#include "watchdog.h"

namespace {

struct Tally {
  // Statements the database took; read by the watchdog's thread too.
  std::atomic<int> written{0};
  int not_written = 0;  // bookings that did not reach the table
  int doubtful = 0;     // bookings kept in the doubt file, not sent again
  bool warned_no_dialect = false;
  bool cut_off = false;  // ended before the end of the file
  int left = 0;          // bookings left for the next run
  // The booking in doubt could be neither looked up nor kept: the position
  // on disk, which names it, must stay as it is.
  bool doubt_unsettled = false;
};

// What the record loop works with besides the tally.
struct Files {
  RejectFile* rejects;
  DoubtFile* doubts;
  Checkpoint* checkpoint;
  Watchdog* watchdog;
};

void StoreArguments(int argc, char** argv) {
  SectionName = ArgumentText(argc, argv, 1);
  TerminalName = ArgumentText(argc, argv, 2);
  InputFileName = ArgumentText(argc, argv, 3);
  InputFilePath = ArgumentPath(argc, argv, 3);
  Text debug_switch = ArgumentText(argc, argv, 4);
  for (char& c : debug_switch) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  DebugMode = debug_switch == "/D";
}

void PrintFailure(std::string_view statement_text, std::string_view message) {
  Print({"Exception bei Datenbank Open\n", statement_text, message, "\n\n"});
  // A run ended by force must not take reported failures with it.
  FlushStandardOutput();
}

// Keeps the booking in flight that cannot be looked up in the doubt file.
// Sets tally->cut_off when it cannot be kept there either.
void KeepInDoubt(std::string_view record, std::string_view reason,
                 const Files& files, Tally* tally) {
  if (!files.doubts->Add(record, reason)) {
    tally->cut_off = true;
    tally->doubt_unsettled = true;
  }
  tally->doubtful = files.doubts->count();
}

// The booking a run that was cut off had on its way to the database: it may
// have been committed. True when it is settled without sending it again:
// found in the table, or kept in the doubt file because nobody can tell.
// False when it is to be sent. Sets tally->cut_off when neither can be done.
bool SettledBeforeResending(std::string_view record, const Text& statement,
                            const Files& files, Tally* tally) {
  // A statement the query refuses never left the process.
  if (HasParameter(statement))
    return false;
  Text lookup;
  BuildLookup(record, SequenceNumber, &lookup);
  try {
    ArmedWatchdog armed(files.watchdog);
    if (dm1->KARVELION.QueryCount(lookup) > 0)
      return true;
  } catch (const EDatabaseError& error) {
    KeepInDoubt(record, error.what(), files, tally);
    return true;
  }
  // Not in the table, and a stop asked for while it was looked up: nothing
  // further is sent; the position still names it for the next run.
  if (StopRequested()) {
    tally->cut_off = true;
    tally->doubt_unsettled = true;
    return true;
  }
  return false;
}

// Hands one statement to the query and runs it; a failure is reported and
// the run goes on. False when the run must stop before sending it.
bool ExecuteBooking(std::string_view record, const Text& statement,
                    std::uint64_t offset, int sequence, bool in_doubt,
                    const Files& files, Tally* tally) {
  TQuery& query = dm1->Qry1;
  query.SQL.Clear();
  query.SQL.Add(statement);
  if (const char* reason = RefusalReason(record)) {
    PrintFailure(query.SQL.GetText(), reason);
    ++tally->not_written;
    files.rejects->Add(record);
    return true;
  }
  if (in_doubt && SettledBeforeResending(record, statement, files, tally))
    return !tally->cut_off;
  files.rejects->Flush();
  if (!files.checkpoint->BeforeSending(offset, sequence)) {
    tally->cut_off = true;
    return false;
  }
  try {
    ArmedWatchdog armed(files.watchdog);
    query.ExecSQL();
    ++tally->written;
  } catch (const EDatabaseError& error) {
    PrintFailure(query.SQL.GetText(), error.what());
    ++tally->not_written;
    files.rejects->Add(record);
  }
  return true;
}

void RejectWithoutDialect(std::string_view record, const Files& files,
                          Tally* tally) {
  ++tally->not_written;
  files.rejects->Add(record);
  if (!tally->warned_no_dialect) {
    Warn({"Warnung: DB_SYSTEM '", DbSystem,
          "' unbekannt (erwartet ORACLE oder MSSQL): keine Buchung "
          "uebertragen"});
    tally->warned_no_dialect = true;
  }
}

// Where the run begins: after what an earlier run on this file settled.
// Returns the offset, and sets *in_doubt when the booking there was on its
// way to the database when that run ended.
std::uint64_t ResumePoint(const Files& files, bool* in_doubt, Tally* tally) {
  const std::optional<RunPosition> position = files.checkpoint->Resume();
  if (!position)
    return 0;
  files.rejects->Continue(position->rejected_bytes);
  files.doubts->Continue(position->doubtful);
  tally->doubtful = position->doubtful;
  // The bookings that run did not write are this file's too: the run that
  // finishes it says so, and ends with 2.
  tally->not_written += files.rejects->stored_records();
  SequenceNumber = position->sequence;
  *in_doubt = position->in_flight;
  Warn({"Warnung: Fortsetzung eines abgebrochenen Laufs ab Satz ",
        std::to_string(position->done / kRecordLength + 1)});
  return position->done;
}

void TransferBookings(std::string_view input, const Files& files,
                      Tally* tally) {
  bool in_doubt = false;
  std::uint64_t offset = ResumePoint(files, &in_doubt, tally);
  Text current_statement;
  StartProgress(input);
  while (input.size() - offset >= kRecordLength) {
    if (StopRequested()) {
      tally->cut_off = true;
      break;
    }
    // A server that keeps refusing, or never answers a login, would cost
    // every booking of the file the same failure: the rest is left for the
    // next run instead.
    if (ConnectAttempts > 0 &&
        dm1->KARVELION.failed_opens() >= ConnectAttempts) {
      Warn({"Warnung: Datenbank nach ", std::to_string(ConnectAttempts),
            " Verbindungsversuchen nicht erreichbar: Lauf angehalten"});
      tally->cut_off = true;
      break;
    }
    const std::string_view record = input.substr(offset, kRecordLength);
    const int sequence = SequenceNumber;
    BuildStatement(record, &current_statement);
    if (!current_statement.empty()) {
      if (!ExecuteBooking(record, current_statement, offset, sequence, in_doubt,
                          files, tally)) {
        SequenceNumber = sequence;
        break;
      }
    } else if (HasBookingCode(record) && in_doubt) {
      // Without a dialect it can be neither looked up nor sent; in the
      // reject file, sent again, it could be written twice.
      KeepInDoubt(record, "DB_SYSTEM '" + DbSystem + "' unbekannt", files,
                  tally);
      if (tally->cut_off)
        break;
    } else if (HasBookingCode(record)) {
      RejectWithoutDialect(record, files, tally);
    }
    in_doubt = false;
    offset += kRecordLength;
    if (DebugMode) {
      Print({"  Restlaenge = '", std::to_string(input.size() - offset), "'\n"});
    }
    ShowProgress(tally->written + tally->not_written);
  }
  const std::int64_t size_now = FileSizeAt(InputFilePath);
  if (!tally->cut_off && size_now != static_cast<std::int64_t>(input.size())) {
    Warn({"Warnung: Eingabedatei '", InputFileName,
          "' hat sich waehrend des Laufs geaendert: der Rest folgt mit dem "
          "naechsten Lauf"});
    tally->cut_off = true;
  }
  files.rejects->Flush();
  if (tally->cut_off) {
    if (!tally->doubt_unsettled)
      files.checkpoint->Keep(offset, SequenceNumber);
    tally->left += CountBookings(input.substr(offset));
    return;
  }
  files.checkpoint->Finish();
  if (input.size() > offset) {
    Warn({"Warnung: ", std::to_string(input.size() - offset),
          " Zeichen am Dateiende sind kein vollstaendiger Satz und wurden "
          "nicht uebertragen"});
  }
}

void PrintCountLine(int written) {
  Print({std::to_string(written), " Saetze kopiert aus Datei ", InputFileName,
         " \n"});
}

// The watchdog's limit: the database's own timeouts, and half a minute more.
std::chrono::milliseconds HangLimit(const RunHooks& hooks) {
  if (hooks.hang_limit.count() > 0)
    return hooks.hang_limit;
  const int timeout = dm1->KARVELION.QueryTimeoutSeconds;
  if (timeout == 0)
    return std::chrono::milliseconds(0);
  return std::chrono::seconds(timeout + kLoginTimeoutSeconds + 30);
}

// Says what a stopped run says, from the watchdog's thread while the run's
// own thread waits in the driver, before the process ends: the progress
// file names the booking in flight, the reject file is on disk up to it.
void EndHungRun(std::string_view warning, const Tally& tally) {
  Warn({warning});
  PrintCountLine(tally.written);
  Warn(
      {"Warnung: Lauf nicht beendet: denselben Befehl noch einmal "
       "ausfuehren"});
  FlushStandardOutput();
}

int ExitCodeOf(const Tally& tally) {
  if (tally.cut_off)
    return kExitNotFinished;
  return tally.not_written > 0 || tally.doubtful > 0 ? kExitNotAllWritten
                                                     : kExitDone;
}

}  // namespace

int CheckParameters(int argument_count) {
  if (argument_count > 3)
    return 0;
  PrintBanner();
  Print({"Falsche Anzahl Parameter\n"});
  Print({"\n"});
  PrintUsage();
  return kExitWrongArguments;
}

namespace {

// Starts the run log when the settings ask for one (LOG_FILE).
void StartLog(int argc, char** argv, RunLog* log) {
  Text value;
  if (!ReadOptionalSetting("LOG_FILE", SettingsPathFor(InputFilePath),
                           &value) ||
      value.empty()) {
    return;
  }
  Text header = "==== " + LocalTime("%Y-%m-%d %H:%M:%S") + " Kfx28M4RBV " +
                kToolVersion + ", Rechner " + HostName() + ", Prozess " +
                std::to_string(ProcessId()) + ", Aufruf:";
  for (int i = 1; i < argc; ++i)
    header += " " + ArgumentText(argc, argv, i);
  const std::int64_t size = FileSizeAt(InputFilePath);
  header += size < 0 ? ", Eingabedatei fehlt"
                     : ", Eingabedatei " + std::to_string(size) + " Bytes";
  log->Start(LogPathFor(value, InputFilePath), value, header);
}

Text ClosingLine(const Tally& tally, int exit_code) {
  return "==== Ende: " + std::to_string(tally.written) + " geschrieben, " +
         std::to_string(tally.not_written) + " nicht geschrieben, " +
         std::to_string(tally.doubtful) + " zweifelhaft, " +
         std::to_string(tally.left) + " fuer den naechsten Lauf, " +
         (tally.not_written > 0
              ? "Fehlerdatei '" +
                    SideFileName(InputFileName, SideFile::kRejects) + "'"
              : Text("keine Fehlerdatei")) +
         ", Exitcode " + std::to_string(exit_code);
}

// The run after the arguments are stored.
int RunWithArguments(int argc, const RunHooks& hooks, RunLog* log,
                     Tally* tally) {
  int exit_code = LoadDbInfo();
  if (exit_code != 0)
    return exit_code;
  exit_code = CheckParameters(argc);
  if (exit_code != 0)
    return exit_code;

  SequenceNumber = 0;
  Text input;
  if (LoadInputFile(&input) == -1) {
    Warn({"Warnung: Eingabedatei '", InputFileName,
          "' kann nicht gelesen werden"});
    PrintCountLine(0);
    return kExitDone;
  }

  // One run per booking file: a second one would send the same bookings.
  // Something other than a file at the lock's name (put there by mistake or
  // on purpose) would let two runs in at once: nothing is sent then.
  const std::string lock_path = SideFileName(InputFilePath, SideFile::kLock);
  if (KindOfPath(lock_path) == PathKind::kOther) {
    Warn({"Warnung: Sperrdatei '", SideFileName(InputFileName, SideFile::kLock),
          "' ist keine gewoehnliche Datei: nichts gesendet"});
    return kExitNotFinished;
  }
  FilePtr lock;
  switch (TryLock(lock_path, &lock)) {
    case LockResult::kLocked:
      break;
    case LockResult::kBusy:
      Warn({"Warnung: Eingabedatei '", InputFileName,
            "' wird schon von einem anderen Lauf uebertragen: nichts "
            "gesendet"});
      return kExitNotFinished;
    case LockResult::kFailed:
      Warn({"Warnung: Sperrdatei '",
            SideFileName(InputFileName, SideFile::kLock),
            "' kann nicht angelegt werden: ein zweiter Lauf auf dieselbe "
            "Datei wird nicht verhindert"});
      break;
  }

  FileSystem* files = hooks.files ? hooks.files : DefaultFileSystem();
  RejectFile rejects(files, SideFileName(InputFilePath, SideFile::kRejects),
                     SideFileName(InputFileName, SideFile::kRejects));
  DoubtFile doubts(files, SideFileName(InputFilePath, SideFile::kDoubts),
                   SideFileName(InputFileName, SideFile::kDoubts));
  ProgressFile progress(files, SideFileName(InputFilePath, SideFile::kProgress),
                        SideFileName(InputFileName, SideFile::kProgress));
  Checkpoint checkpoint(&progress, &rejects, &doubts, input);
  const std::chrono::milliseconds hang_limit = HangLimit(hooks);
  const std::string hang_warning =
      "Warnung: keine Antwort der Datenbank seit " +
      std::to_string(
          std::chrono::duration_cast<std::chrono::seconds>(hang_limit)
              .count()) +
      " s: Lauf abgebrochen";
  Watchdog watchdog(hang_limit, [&] {
    if (hooks.on_hang) {
      hooks.on_hang(hang_warning);
    } else {
      EndHungRun(hang_warning, *tally);
      log->Finish(ClosingLine(*tally, kExitNotFinished));
      std::_Exit(kExitNotFinished);
    }
  });
  TransferBookings(input, {&rejects, &doubts, &checkpoint, &watchdog}, tally);
  PrintCountLine(tally->written);
  rejects.Finish(tally->not_written);
  if (tally->cut_off) {
    Warn(
        {"Warnung: Lauf nicht beendet: denselben Befehl noch einmal "
         "ausfuehren"});
  }
  return ExitCodeOf(*tally);
}

}  // namespace

int Run(int argc, char** argv, std::unique_ptr<Connection> connection,
        const RunHooks& hooks) {
  // Lives until the process ends, or until the next run in this process
  // replaces it; the connection is never closed by hand. Nothing destroys
  // it at exit, when a driver's libraries may already be unloaded.
  delete dm1;
  dm1 = new Tdm1(std::move(connection));
  StoreArguments(argc, argv);
  RunLog log(hooks.files ? hooks.files : DefaultFileSystem());
  StartLog(argc, argv, &log);
  Tally tally;
  const int exit_code = RunWithArguments(argc, hooks, &log, &tally);
  log.Finish(ClosingLine(tally, exit_code));
  return exit_code;
}
