#include "run/run_driver.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "banner.h"
#include "bookings/input_loader.h"
#include "bookings/record.h"
#include "config/connection_setup.h"
#include "config/optional_setting.h"
#include "console.h"
#include "db/data_module.h"
#include "exit_codes.h"
#include "kfx_version.h"
#include "platform.h"
#include "run/progress_line.h"
#include "run/record_loop.h"
#include "run/resume.h"
#include "run/run_files.h"
#include "run/run_log.h"
#include "run/status.h"
#include "run/tally.h"
#include "run/target.h"
#include "run_state.h"
#include "state/checkpoint.h"
#include "state/doubt_file.h"
#include "state/file_state.h"
#include "state/old_layout.h"
#include "state/progress_file.h"
#include "state/reject_file.h"
#include "state/side_files.h"
#include "state/side_lock.h"
#include "state/waiting_exports.h"
#include "watchdog.h"

namespace {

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

// Sends what is left of `input` as the resume step finds it, and records
// the end: for a file given the run, or the earlier one it must finish
// first.
void FinishFile(std::string_view input, std::FILE* booking_file,
                const RunFiles& files, Tally* tally);

// After the record loop, or a resume step that stopped the run (`settled`
// false: the recorded position stays as it is): records where the next run
// goes on, or that the file is done up to `end`.
void CloseTransfer(std::string_view input, std::FILE* booking_file,
                   RecordPosition end, bool settled, const RunFiles& files,
                   Tally* tally) {
  if (!tally->cut_off && booking_file != nullptr &&
      RegularFileSize(booking_file) != input.size()) {
    Warn({"Warnung: Eingabedatei '", InputFileName,
          "' hat sich waehrend des Laufs geaendert: der Rest folgt mit dem "
          "naechsten Lauf"});
    tally->cut_off = true;
  }
  files.rejects->Flush();
  if (tally->cut_off) {
    if (settled) {
      files.checkpoint->Keep(end.offset, end.sequence,
                             tally->stopped_in_flight);
    }
    tally->left += CountBookings(input.substr(end.offset));
    return;
  }
  if (!files.checkpoint->Finish(end.offset, end.sequence)) {
    // Not recorded as done, the file is not done: the next run goes on
    // from the last position recorded.
    tally->cut_off = true;
    return;
  }
  if (input.size() > end.offset) {
    Warn({"Warnung: ", std::to_string(input.size() - end.offset),
          " Zeichen am Dateiende sind kein vollstaendiger Satz und wurden "
          "nicht uebertragen"});
  }
}

void FinishFile(std::string_view input, std::FILE* booking_file,
                const RunFiles& files, Tally* tally) {
  RecordPosition position;
  const ResumeOutcome resumed = Resume(input, files, tally, &position);
  if (resumed == ResumeOutcome::kSend)
    position = TransferBookings(input, position, files, tally);
  if (resumed != ResumeOutcome::kAlreadyFinished) {
    CloseTransfer(input, booking_file, position,
                  resumed == ResumeOutcome::kSend, files, tally);
  }
}

// Sends a file the run has only as content (an earlier file's copy, a
// waiting export) to its end, with the run's reject and doubt files.
void FinishEarlierFile(std::string_view content, ProgressFile* progress,
                       const RunFiles& files, Tally* tally) {
  // A record made for it names no file: the file at the name is another.
  const std::optional<FileIdentity> identity = progress->identity();
  progress->SetIdentity(std::nullopt);
  Checkpoint checkpoint(progress, files.rejects, files.doubts, content,
                        ConfiguredTarget());
  const RunFiles content_files{files.rejects, files.doubts, &checkpoint,
                               files.watchdog};
  FinishFile(content, nullptr, content_files, tally);
  progress->SetIdentity(identity);
}

// Whether the progress record says `content` is done to its end.
bool RecordSaysDone(ProgressFile* progress, std::string_view content) {
  const StoredProgress stored = progress->Read();
  return stored.kind == StoredProgress::Kind::kFound &&
         stored.position.finished && BelongsTo(stored.position, content) &&
         content.size() - stored.position.done < kRecordLength;
}

// After the earlier file: the exports that came while it waited, oldest
// first, up to the one at the name (`input`). `paths`: the list as it stood
// when the run began; what came since is newer than the file at the name.
void SendWaitingExports(std::string_view earlier, std::string_view input,
                        const std::vector<std::string>& paths,
                        WaitingExports* waiting, ProgressFile* progress,
                        const RunFiles& files, Tally* tally) {
  for (const std::string& path : paths) {
    if (tally->cut_off)
      return;
    std::string content;
    if (!waiting->Read(path, &content)) {
      Warn({"Warnung: wartende Datei '", waiting->Shown(path),
            "' kann nicht gelesen werden: Lauf angehalten"});
      tally->cut_off = true;
      return;
    }
    // The earlier file itself, sent from here by a run that was cut off,
    // or a beginning of it (the terminal appended to it while it waited).
    if (earlier.starts_with(content)) {
      waiting->Remove(path);
      continue;
    }
    // The file at the name, or a beginning of it: it stays on the list
    // until the file is finished, as the file's own copy is made only with
    // its first position. What comes after it is newer than the file.
    if (input.starts_with(content))
      return;
    // Finished by a run that ended before it could take it off the list.
    if (RecordSaysDone(progress, content)) {
      waiting->Remove(path);
      continue;
    }
    Warn({"Warnung: zuerst folgt die wartende Datei '", waiting->Shown(path),
          "'"});
    FinishEarlierFile(content, progress, files, tally);
    if (!tally->cut_off)
      waiting->Remove(path);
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
  // A log in the booking file would be sent as bookings by the next run.
  const std::string path = LogPathFor(value, InputFilePath);
  if (const auto kept = RunFileAt(path, InputFilePath)) {
    Warn({"Warnung: Protokolldatei '", value, "' ist dieselbe Datei wie '",
          InputFileName, *kept, "': kein Protokoll"});
    return;
  }
  // Nor in the settings file, which every run reads.
  if (PathsNameOneFile(path, SettingsPathFor(InputFilePath))) {
    Warn({"Warnung: Protokolldatei '", value, "' ist dieselbe Datei wie '",
          kSettingsFileName, "': kein Protokoll"});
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
  log->Start(path, value, header);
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

// The booking file cannot be opened or read. Nothing there is the original
// tool's quiet end; a file the run may not read waits for the operator, or
// a wrapper would put it away unsent.
int CannotRead() {
  Findings found;
  found.file_exists = FileSizeAt(InputFilePath) >= 0;
  found.file_readable = false;
  const FileState state = Decide(found);
  if (state == FileState::kUnreadable) {
    Warn({"Warnung: Eingabedatei '", InputFileName,
          "' kann nicht gelesen werden: nichts gesendet. Dem Benutzer der "
          "Laeufe das Leserecht geben"});
  } else {
    Warn({"Warnung: Eingabedatei '", InputFileName,
          "' kann nicht gelesen werden"});
  }
  PrintCountLine(0);
  return RowOf(state).exit_code;
}

// Keeps what stands at the name as a waiting export (FILE.kfx/next.N) while
// another run works there, so that a terminal that replaces it before the
// next run loses nothing.
void KeepForNextRun(const RunHooks& hooks, std::string_view content) {
  if (content.size() < kRecordLength)
    return;
  FileSystem* file_system = hooks.files ? hooks.files : DefaultFileSystem();
  const std::string base_path = ThroughLink(InputFilePath);
  const Text base_name =
      base_path == InputFilePath ? InputFileName : Text(base_path);
  WaitingExports waiting(file_system, base_path, base_name);
  if (const auto kept = waiting.Keep(content)) {
    Warn({"Warnung: Eingabedatei '", InputFileName, "' wartet als '",
          waiting.Shown(*kept), "' auf den naechsten Lauf"});
  }
}

// Takes what an earlier version kept beside the file into its folder,
// before anything reads it there. The exit code where the run cannot go on.
std::optional<int> TakeOverOldFiles(const RunHooks& hooks,
                                    FileSystem* file_system,
                                    const std::string& base_path,
                                    const Text& base_name,
                                    std::string_view input) {
  const OldState old = FindOldState(file_system, base_path);
  const auto shown = [&](const std::string& path) {
    return base_name + Text(path.substr(base_path.size()));
  };
  Findings found;
  switch (TakeOverOldState(file_system, old)) {
    case TakeOver::kDone:
      return std::nullopt;
    case TakeOver::kBusy:
      Warn({"Warnung: Eingabedatei '", InputFileName,
            "' wird schon von einem Lauf einer frueheren Version "
            "uebertragen: nichts gesendet"});
      KeepForNextRun(hooks, input);
      found.names_busy = true;
      break;
    case TakeOver::kClash:
      Warn({"Warnung: '", shown(old.clash->from), "' und '",
            shown(old.clash->to),
            "' sind verschieden: nichts gesendet. Pruefen, welche Buchungen "
            "der Datei schon in der Tabelle stehen, die richtige unter dem "
            "Namen im Ordner behalten und die andere beiseite legen"});
      found.old_state_differs = true;
      break;
    case TakeOver::kFailed:
      Warn({"Warnung: Dateien einer frueheren Version neben '", InputFileName,
            "' koennen nicht in den Ordner '", StateFolderOf(base_name),
            "' uebernommen werden: nichts gesendet"});
      found.record = Findings::Record::kUnusable;
      found.record_not_opened = true;
      break;
  }
  return RowOf(Decide(found)).exit_code;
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

  // One run per booking file, and the lock comes before the file is read:
  // a run that read it while another worked on it would send what that one
  // sends. The lock is on the file itself, so it holds whatever path, link
  // or name leads to it.
  FilePtr booking_file = OpenForReading(InputFilePath);
  if (!booking_file)
    return CannotRead();
  switch (TryLockFile(booking_file.get())) {
    case LockResult::kLocked:
      break;
    case LockResult::kBusy: {
      Warn({"Warnung: Eingabedatei '", InputFileName,
            "' wird schon von einem anderen Lauf uebertragen: nichts "
            "gesendet"});
      // What stands there now may no longer be what that run read: the
      // terminal may have written its next export into the file while it
      // works, and replace it before the next run. It waits its turn; the
      // same file again is taken off the list once it is finished.
      Text now;
      if (ReadInputFile(booking_file.get(), &now) != -1)
        KeepForNextRun(hooks, now);
      Findings found;
      found.file_busy = true;
      return RowOf(Decide(found)).exit_code;
    }
    case LockResult::kFailed:
      Warn({"Warnung: Eingabedatei '", InputFileName,
            "' kann nicht gesperrt werden: ein zweiter Lauf auf dieselbe "
            "Datei wird nicht verhindert"});
      break;
  }
  Text input;
  if (ReadInputFile(booking_file.get(), &input) == -1)
    return CannotRead();

  // The side files lie beside the file itself, not beside a link to it.
  FileSystem* file_system = hooks.files ? hooks.files : DefaultFileSystem();
  const std::string base_path = ThroughLink(InputFilePath);
  const Text base_name =
      base_path == InputFilePath ? InputFileName : Text(base_path);
  RejectFile rejects(file_system, SideFileName(base_path, SideFile::kRejects),
                     SideFileName(base_name, SideFile::kRejects));
  DoubtFile doubts(file_system, SideFileName(base_path, SideFile::kDoubts),
                   SideFileName(base_name, SideFile::kDoubts));
  ProgressFile progress(file_system,
                        SideFileName(base_path, SideFile::kProgress),
                        SideFileName(base_name, SideFile::kProgress));
  progress.SetIdentity(IdentityOf(booking_file.get()));
  // The files at this name may be another file's: the one the terminal
  // replaced by this one while a run still sends it. One run at a time
  // works on them.
  const SideLock side_lock = LockSideFiles(file_system, base_path);
  if (side_lock.busy) {
    Warn({"Warnung: Eingabedatei '", InputFileName,
          "' wird schon von einem anderen Lauf uebertragen: nichts "
          "gesendet"});
    // Another file than the one that run sends (that one's own lock would
    // have said so first): the terminal's next export, put at the name
    // while it works. It waits its turn, as the terminal may replace it
    // before the next run.
    KeepForNextRun(hooks, input);
    Findings found;
    found.names_busy = true;
    return RowOf(Decide(found)).exit_code;
  }
  if (side_lock.denied) {
    Warn({"Warnung: Sperrdatei '", SideFileName(base_name, SideFile::kLock),
          "' kann von diesem Benutzer nicht geoeffnet werden: nichts "
          "gesendet. Die Dateien der Eingabedatei ",
          std::string(kSideFilesShown), " dem Benutzer der Laeufe geben"});
    Findings found;
    found.record = Findings::Record::kFound;
    found.record_writable = false;
    return RowOf(Decide(found)).exit_code;
  }
  if (const std::optional<int> refused =
          TakeOverOldFiles(hooks, file_system, base_path, base_name, input)) {
    return *refused;
  }
  Checkpoint checkpoint(&progress, &rejects, &doubts, input,
                        ConfiguredTarget());
  checkpoint.ConsiderWaitingExports();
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
      return;
    }
    // Held until the process ends: should the run's call come back now, its
    // thread prints nothing more, on the console or in the log.
    const auto console = HoldConsole();
    EndHungRun(hang_warning, *tally);
    log->Finish(ClosingLine(*tally, kExitNotFinished));
    if (hooks.end_process)
      hooks.end_process(kExitNotFinished);
    else
      std::_Exit(kExitNotFinished);
  });
  const RunFiles files{&rejects, &doubts, &checkpoint, &watchdog};
  RecordPosition position;
  ResumeOutcome resumed = Resume(input, files, tally, &position);
  WaitingExports waiting(file_system, base_path, base_name);
  if (resumed == ResumeOutcome::kEarlierFileFirst) {
    // The terminal replaced the file before a run that stopped early had
    // sent it all: the rest of the earlier file, as that run kept it, goes
    // first, then the exports that came while it waited.
    // Or only exports that wait: they stood at the name before this file.
    const std::string earlier = checkpoint.TakeEarlierFile();
    if (!earlier.empty()) {
      Warn({"Warnung: Eingabedatei '", InputFileName,
            "' wurde ersetzt, bevor sie fertig war: zuerst folgt der Rest "
            "der frueheren Datei"});
    }
    // The file at the name has its turn after them; should this run not
    // get there, however it ends, the terminal may replace it before the
    // next.
    const std::optional<std::string> kept = waiting.Keep(input);
    const std::vector<std::string> waited = waiting.Paths();
    if (!earlier.empty())
      FinishEarlierFile(earlier, &progress, files, tally);
    SendWaitingExports(earlier, input, waited, &waiting, &progress, files,
                       tally);
    if (tally->cut_off) {
      if (kept) {
        Warn({"Warnung: Eingabedatei '", InputFileName, "' wartet als '",
              waiting.Shown(*kept), "' auf den naechsten Lauf"});
      }
      resumed = ResumeOutcome::kStop;
    } else {
      resumed = Resume(input, files, tally, &position);
      // Something still waits before the file (a waiting export that could
      // not be taken off the list): nothing of the file is sent, and
      // nothing is recorded for it.
      if (resumed == ResumeOutcome::kEarlierFileFirst) {
        tally->cut_off = true;
        resumed = ResumeOutcome::kStop;
      }
    }
  }
  if (resumed == ResumeOutcome::kSend) {
    StartProgress(input);
    position = TransferBookings(input, position, files, tally);
  }
  if (resumed != ResumeOutcome::kAlreadyFinished) {
    CloseTransfer(input, booking_file.get(), position,
                  resumed == ResumeOutcome::kSend, files, tally);
  }
  if (!tally->cut_off)
    waiting.Forget(input);
  PrintCountLine(tally->written);
  if (tally->passed_over > 0) {
    Warn({"Warnung: ", std::to_string(tally->passed_over),
          " Buchungen standen schon in der Tabelle und wurden nicht erneut "
          "gesendet"});
  }
  if (!tally->already_sent)
    rejects.Finish(tally->not_written);
  if (tally->cut_off && !tally->waits_for_operator) {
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
  // Two arguments are too few for a run: "--status FILE" asks what the
  // next run on FILE will find.
  if (argc == 3 && std::string_view(argv[1]) == "--status") {
    return ShowStatus(hooks.files ? hooks.files : DefaultFileSystem(),
                      ArgumentPath(argc, argv, 2), ArgumentText(argc, argv, 2));
  }
  StoreArguments(argc, argv);
  RunLog log(hooks.files ? hooks.files : DefaultFileSystem());
  StartLog(argc, argv, &log);
  Tally tally;
  const int exit_code = RunWithArguments(argc, hooks, &log, &tally);
  log.Finish(ClosingLine(tally, exit_code));
  return exit_code;
}
