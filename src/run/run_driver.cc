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
#include "run/observation.h"
#include "run/progress_line.h"
#include "run/record_loop.h"
#include "run/resume.h"
#include "run/run_files.h"
#include "run/run_log.h"
#include "run/status.h"
#include "run/tally.h"
#include "run/target.h"
#include "run/transfer.h"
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

// Ends a run that hangs in a database call: the watchdog's reaction.
std::function<void()> OnHang(const RunHooks& hooks, std::string warning,
                             RunLog* log, Tally* tally) {
  return [&hooks, warning = std::move(warning), log, tally] {
    if (hooks.on_hang) {
      hooks.on_hang(warning);
      return;
    }
    // Held until the process ends: should the run's call come back now, its
    // thread prints nothing more, on the console or in the log.
    const auto console = HoldConsole();
    EndHungRun(warning, *tally);
    log->Finish(ClosingLine(*tally, kExitNotFinished));
    if (hooks.end_process)
      hooks.end_process(kExitNotFinished);
    else
      std::_Exit(kExitNotFinished);
  };
}

std::string HangWarning(std::chrono::milliseconds hang_limit) {
  const std::string warning =
      "Warnung: keine Antwort der Datenbank seit " +
      std::to_string(
          std::chrono::duration_cast<std::chrono::seconds>(hang_limit)
              .count()) +
      " s: Lauf abgebrochen";
  return warning;
}

// The run after the arguments are stored: settings, the look at the file,
// the state it is in, and what the state table says to do there.
int RunWithArguments(int argc, const RunHooks& hooks, RunLog* log,
                     Tally* tally) {
  // The settings' error comes before the arguments', as it always did.
  const bool settings_ready = LoadDbInfo() == 0;
  if (settings_ready && CheckParameters(argc) != 0)
    return kExitWrongArguments;
  FileSystem* files = hooks.files ? hooks.files : DefaultFileSystem();
  Observation seen = Observe(files, InputFilePath, InputFileName,
                             LockMode::kTake, settings_ready);
  if (seen.file_lock_failed) {
    Warn({"Warnung: Eingabedatei '", InputFileName,
          "' kann nicht gesperrt werden: ein zweiter Lauf auf dieselbe "
          "Datei wird nicht verhindert"});
  }
  const FileState state = Decide(seen.found);
  if (const std::optional<int> code = EndBeforeSideFiles(state, &seen, files))
    return *code;
  const std::chrono::milliseconds hang_limit = HangLimit(hooks);
  Watchdog watchdog(hang_limit,
                    OnHang(hooks, HangWarning(hang_limit), log, tally));
  Transfer transfer(&seen, files, &watchdog, tally);
  transfer.Act(state);
  return transfer.Close();
}

}  // namespace

int Run(int argc, char** argv, std::unique_ptr<Connection> connection,
        const RunHooks& hooks) {
  // Lives until the process ends, or until the next run in this process
  // replaces it; the connection is never closed by hand. Nothing destroys
  // it at exit, when a driver's libraries may already be unloaded.
  delete dm1;
  dm1 = new Tdm1(std::move(connection));
  // "--status FILE..." asks what the next run on each FILE will find; it
  // is never a transfer, whatever follows it.
  bool json = false;
  bool refused = false;
  std::vector<int> file_arguments;
  if (AsksForStatus(argc, argv, &json, &file_arguments, &refused)) {
    if (refused) {
      PrintBanner();
      Print({"Falsche Parameter\n"});
      Print({"\n"});
      PrintUsage();
      return kExitWrongArguments;
    }
    std::vector<std::string> paths;
    std::vector<Text> names;
    for (const int i : file_arguments) {
      paths.push_back(ArgumentPath(argc, argv, i));
      names.push_back(ArgumentText(argc, argv, i));
    }
    return ShowStatus(hooks.files ? hooks.files : DefaultFileSystem(), paths,
                      names, json);
  }
  StoreArguments(argc, argv);
  RunLog log(hooks.files ? hooks.files : DefaultFileSystem());
  StartLog(argc, argv, &log);
  Tally tally;
  const int exit_code = RunWithArguments(argc, hooks, &log, &tally);
  log.Finish(ClosingLine(tally, exit_code));
  return exit_code;
}
