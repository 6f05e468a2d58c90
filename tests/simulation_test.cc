// Seeded random schedules of deaths, lost connections, failed statements,
// refused opens and stop requests over a booking file, each run again until
// the file is done: every booking must end up exactly once in the table with
// its running number, or in the reject file, or (when it could not be looked
// up) in the doubt file, never twice anywhere; an older reject file found at
// the start survives, and a file whose bookings reached the reject file ends
// with 2.
//
// Two more kinds of schedule run the files a run keeps through the fault
// file system: one draws file faults (opens and writes refused, a disk that
// fills up, writes torn by a death, a folder turned read-only) besides the
// database's faults; the other draws them too, and makes half the deaths
// machine crashes, which lose what was written since the last sync and
// start the machine again. Between runs the system writes back what it was
// given.
//
// KFX_SIMULATION_SCHEDULES sets how many schedules run (default 2000);
// KFX_SIMULATION_FILE_SCHEDULES those of each file kind (default 500);
// KFX_SIMULATION_FILE_FAULTS limits the file faults drawn to those it names
// (open, write, full, tear, readonly; default all);
// KFX_SIMULATION_SEED replays one schedule; KFX_SIMULATION_TRACE adds what
// each run said on standard error to the history of a schedule that went
// wrong.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "booking_files.h"
#include "captured_console.h"
#include "fake_database.h"
#include "fault_file_system.h"
#include "lookup_answers.h"
#include "run/run_driver.h"
#include "scoped_temp_dir.h"
#include "state/progress_file.h"
#include "stop_request.h"

namespace {

constexpr size_t kRecord = 29;

struct Schedule {
  std::string file;
  std::vector<std::string> records;
};

// A booking file of a few hundred records: most are bookings, some have no
// code, some are refused for a quote in the reader number.
Schedule MakeFile(std::mt19937* random, char badge = 'B') {
  Schedule schedule;
  const int count = std::uniform_int_distribution<int>(1, 300)(*random);
  for (int i = 0; i < count; ++i) {
    const int kind = std::uniform_int_distribution<int>(0, 19)(*random);
    const std::string reader = kind == 0 ? "'1" : "01";
    const char code = kind == 1 ? ' ' : "1GA27"[i % 5];
    schedule.records.push_back(Booking(badge + std::to_string(10000 + i),
                                       "150306", "073015", reader, code));
    schedule.file += schedule.records.back();
  }
  return schedule;
}

// Plans faults on the statements from `first` on, fewer the later the run,
// so that every schedule ends.
void PlanFaults(FakeDatabase* database, int first, int run, int bookings,
                std::mt19937* random, std::string* plan) {
  if (run > 6)
    return;
  std::uniform_int_distribution<int> at(first, first + bookings);
  const int faults = std::uniform_int_distribution<int>(0, 4)(*random);
  for (int i = 0; i < faults; ++i) {
    const int k = at(*random);
    const std::string at_k = " at statement " + std::to_string(k) + "; ";
    switch (std::uniform_int_distribution<int>(0, 7)(*random)) {
      case 0:
        database->DieAt(k, /*committed=*/false);
        *plan += "death before commit" + at_k;
        break;
      case 1:
        database->DieAt(k, /*committed=*/true);
        *plan += "death after commit" + at_k;
        break;
      case 2:
        database->LoseConnectionAt(k, /*committed=*/false);
        *plan += "connection lost" + at_k;
        break;
      case 3:
        database->FailStatement(k, "SQLSTATE 23505: duplicate key");
        *plan += "statement refused" + at_k;
        break;
      case 6:
        // An answer of the moment: tried again at once (no wait is set),
        // and past the tries the run stops.
        database->FailStatement(k, "SQLSTATE 40P01: deadlock detected");
        *plan += "deadlock" + at_k;
        break;
      case 7:
        // An answer of the set-up for three statements in a row: the run
        // goes back to the first and waits for the operator, whose step
        // (the right granted back) is done once the answers are.
        for (int j = 0; j < 3; ++j) {
          database->FailStatement(
              k + j, "SQLSTATE 42501: permission denied for table vrk402zpk");
        }
        *plan += "set-up refusal" + at_k;
        break;
      case 4:
        database->ActAt(k, [] { RequestStop(); });
        *plan += "stop request" + at_k;
        break;
      case 5: {
        const int refused = std::uniform_int_distribution<int>(1, 3)(*random);
        database->RefuseOpens(refused);
        *plan += std::to_string(refused) + " opens refused; ";
        break;
      }
    }
  }
}

// Plans faults of the files the run keeps, counted from now, fewer the
// later the run, as PlanFaults does.
// `deaths_only`: the process dies at a write (of the record, or of a file
// made whole before it takes its name: a copy, a waiting export), nothing
// else fails.
void PlanFileFaults(FaultFileSystem* files, int run, int bookings,
                    bool deaths_only, std::mt19937* random, std::string* plan) {
  if (run > 6)
    return;
  const char* const kSuffixes[] = {"", ".kfx/pos", ".bad", ".doubt", ".new"};
  const int faults = std::uniform_int_distribution<int>(0, 2)(*random);
  for (int i = 0; i < faults; ++i) {
    const std::string suffix =
        kSuffixes[std::uniform_int_distribution<int>(0, 4)(*random)];
    const std::string on = suffix.empty() ? "" : " of " + suffix;
    const int write =
        std::uniform_int_distribution<int>(1, bookings + 5)(*random);
    const int kind =
        deaths_only ? 3 : std::uniform_int_distribution<int>(0, 4)(*random);
    const char* const kKinds[] = {"open", "write", "full", "tear", "readonly"};
    const char* only = std::getenv("KFX_SIMULATION_FILE_FAULTS");
    if (only && std::string(only).find(kKinds[kind]) == std::string::npos)
      continue;
    switch (kind) {
      case 0: {
        const int open = std::uniform_int_distribution<int>(1, 4)(*random);
        files->FailOpen(open, suffix);
        *plan += "open " + std::to_string(open) + on + " fails; ";
        break;
      }
      case 1:
        files->FailWrite(write, suffix);
        *plan += "write " + std::to_string(write) + on + " fails; ";
        break;
      case 2: {
        const int room = std::uniform_int_distribution<int>(
            0, bookings * static_cast<int>(kRecord) + 600)(*random);
        files->FillDiskAfter(room);
        *plan += "disk full after " + std::to_string(room) + " bytes; ";
        break;
      }
      case 3: {
        const int keep = std::uniform_int_distribution<int>(0, 255)(*random);
        files->TearWrite(write, keep, suffix);
        *plan += "write " + std::to_string(write) + on + " torn after " +
                 std::to_string(keep) + " bytes; ";
        break;
      }
      case 4:
        files->MakeFolderReadOnlyAtWrite(write);
        *plan += "folder read-only from write " + std::to_string(write) + "; ";
        break;
    }
  }
}

int RunOnce(const ScopedTempDir& dir, FakeDatabase* database,
            FileSystem* files) {
  std::vector<std::string> args = {"Kfx28M4RBV", "DHWEB71S", "ZutCtrl",
                                   dir.File("in.txt")};
  std::vector<char*> argv;
  for (std::string& arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  ClearStopRequest();
  RunHooks hooks;
  hooks.files = files;
  try {
    return Run(4, argv.data(), database->NewConnection(), hooks);
  } catch (const SimulatedDeath&) {
    return -1;
  }
}

// How often each record occurs in the files of `dir` whose names start
// with `prefix`; a file that holds a part of a record is named in
// `problems`.
std::map<std::string, int> RecordsIn(const ScopedTempDir& dir,
                                     const std::string& prefix,
                                     std::vector<std::string>* problems) {
  std::map<std::string, int> records;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    if (!entry.path().filename().string().starts_with(prefix))
      continue;
    const std::string content = FileContent(entry.path());
    if (content.size() % kRecord != 0) {
      problems->push_back(entry.path().filename().string() + " holds " +
                          std::to_string(content.size()) +
                          " bytes, no whole number of records");
    }
    for (size_t at = 0; at + kRecord <= content.size(); at += kRecord)
      ++records[content.substr(at, kRecord)];
  }
  return records;
}

// What a kind of schedule draws besides the database's faults.
enum class Draw {
  kDatabaseOnly,    // the files on the real file system
  kFileFaults,      // file faults through the fault file system
  kMachineCrashes,  // file faults, and half the deaths are machine crashes
  kExports,         // the terminal puts its next export at the name after
                    // a run, done or not; deaths at writes of the files a
                    // run keeps, no other file faults
};

struct Totals {
  int schedules = 0;
  int runs = 0;
  int deaths = 0;
  int cut_off = 0;  // runs that ended with 4
  int file_faults = 0;
  int crashes = 0;
  size_t bookings = 0;
  int lost = 0;     // bookings nowhere
  int doubled = 0;  // bookings twice in the table, or in the table and a file
  int failed = 0;   // schedules with anything wrong
};

// How one schedule went: what was wrong, and what happened run by run.
struct Outcome {
  std::vector<std::string> problems;
  int lost = 0;
  int doubled = 0;
  std::string history;
};

Outcome RunSchedule(unsigned seed, Draw draw, Totals* totals) {
  Outcome outcome;
  std::mt19937 random(seed);
  std::vector<Schedule> exports = {MakeFile(&random)};
  if (draw == Draw::kExports) {
    const int more = std::uniform_int_distribution<int>(1, 3)(random);
    for (int i = 0; i < more; ++i)
      exports.push_back(MakeFile(&random, static_cast<char>('C' + i)));
  }
  size_t current = 0;
  ScopedTempDir dir;
  dir.Write("DHWEB05S.TXT",
            SettingsFile("ZUTDB", "ORACLE") + ";S;\n5;RETRY_WAIT_MS;0\n");
  dir.Write("in.txt", exports[0].file);
  // Half the schedules find an older reject file, which must survive.
  std::vector<std::string> older;
  if (draw != Draw::kExports && random() % 2 == 0) {
    std::string content;
    for (int i = 0; i < 3; ++i) {
      older.push_back(
          Booking("OLD" + std::to_string(i), "150306", "073015", "01", '1'));
      content += older.back();
    }
    dir.Write("in.txt.bad", content);
  }
  FakeDatabase database;
  std::vector<FakeDatabase::Answer> answers;
  for (const Schedule& sent : exports)
    answers.push_back(LookupAnswers(sent.file, "ZutCtrl", "ORACLE"));
  database.AnswerQueries(
      [answers](std::string_view query,
                const std::vector<Text>& table) -> std::optional<std::int64_t> {
        std::int64_t rows = 0;
        for (const FakeDatabase::Answer& answer : answers)
          rows += answer(query, table).value_or(0);
        return rows;
      });
  FaultFileSystem fault_files;
  FileSystem* files = draw == Draw::kDatabaseOnly ? nullptr : &fault_files;
  CapturedConsole console;
  int exit_code = -1;
  int run = 0;
  // Planned answers of the set-up and machine crashes (whose look-ups meet
  // planned faults too) may each cost a run that gets nowhere.
  const int max_runs = 40 * static_cast<int>(exports.size());
  for (; run < max_runs; ++run) {
    const int bookings = static_cast<int>(exports[current].records.size());
    std::string plan;
    PlanFaults(&database, database.statements() + 1, run, bookings, &random,
               &plan);
    if (files != nullptr) {
      PlanFileFaults(&fault_files, run, bookings, draw == Draw::kExports,
                     &random, &plan);
    }
    const size_t struck = fault_files.faults().size();
    console.err.clear();
    // INSERTs only: a run that looked its first booking up and stopped
    // there has not taken the file up.
    const auto inserts = [&database] {
      return database.statements() -
             static_cast<int>(database.Queries().size());
    };
    const int inserts_before = inserts();
    exit_code = RunOnce(dir, &database, files);
    const bool sent_some = inserts() > inserts_before;
    totals->deaths += exit_code == -1;
    totals->cut_off += exit_code == 4;
    if (exit_code == -1 && draw == Draw::kMachineCrashes && random() % 2 == 0)
      fault_files.Crash();
    std::string happened;
    const std::vector<std::string> faults = fault_files.faults();
    for (size_t i = struck; i < faults.size(); ++i) {
      happened += faults[i] + "; ";
      ++(faults[i] == "machine crash" ? totals->crashes : totals->file_faults);
    }
    outcome.history += "  run " + std::to_string(run + 1) + ": planned " +
                       (plan.empty() ? "nothing; " : plan) + "struck " +
                       (happened.empty() ? "nothing; " : happened) + "exit " +
                       std::to_string(exit_code) + "\n";
    if (std::getenv("KFX_SIMULATION_TRACE"))
      outcome.history += console.err;
    // The next run comes later, on a disk put right.
    fault_files.ClearFaults();
    fault_files.Revive();
    fault_files.WriteBack();
    // The same stop at the same booking in STOPS_IN_A_ROW runs (faults the
    // schedule planned run after run), a refusal of every booking or of the
    // look-up (a set-up refusal planned): the run waits for the operator,
    // whose step is the same command once the cause is gone, as the planned
    // answers are after their run: for the runs here, a 4.
    const bool stops_in_a_row =
        exit_code == 6 &&
        (console.err.find(" Laeufen nacheinander nicht gespeichert (") !=
             std::string::npos ||
         console.err.find("Datenbank weist jede Buchung gleich ab") !=
             std::string::npos ||
         console.err.find("SELECT auf VORKALIN.Vrk402Zpk erlauben") !=
             std::string::npos);
    if (exit_code != -1 && exit_code != 0 && exit_code != 2 && exit_code != 4 &&
        !stops_in_a_row) {
      outcome.problems.push_back("exit code " + std::to_string(exit_code));
      return outcome;
    }
    // The terminal's next export takes the name (a new file): after a run
    // that finished, or, at random, after one that did not but got as far
    // as sending (a file replaced before any run took it up is not the
    // runs' to keep).
    const bool done = exit_code == 0 || exit_code == 2;
    if (current + 1 < exports.size() &&
        (done || (sent_some && random() % 2 == 0))) {
      ++current;
      std::filesystem::remove(dir.File("in.txt"));
      dir.Write("in.txt", exports[current].file);
      outcome.history += "  export " + std::to_string(current + 1) + "\n";
      continue;
    }
    if (done)
      break;
  }
  totals->runs += run + 1;
  for (const Schedule& sent : exports)
    totals->bookings += sent.records.size();
  if (exit_code != 0 && exit_code != 2) {
    outcome.problems.push_back("not done after " + std::to_string(run) +
                               " runs");
    return outcome;
  }
  // The record says the file is done, unless the last run said it could not
  // write it.
  const StoredProgress record =
      ProgressFile(DefaultFileSystem(), dir.File("in.txt.kfx/pos"),
                   "in.txt.kfx/pos")
          .Read();
  if ((record.kind != StoredProgress::Kind::kFound ||
       !record.position.finished) &&
      console.err.find("Fortschrittsdatei") == std::string::npos) {
    outcome.problems.push_back(
        "the progress file does not say the file is done");
    return outcome;
  }

  std::map<Text, int> in_table;
  for (const Text& row : database.Table())
    ++in_table[row];
  std::vector<std::string>* problems = &outcome.problems;
  const std::map<std::string, int> rejected =
      RecordsIn(dir, "in.txt.bad", problems);
  const std::map<std::string, int> doubtful =
      RecordsIn(dir, "in.txt.doubt", problems);
  size_t rows_expected = 0;
  for (const Schedule& schedule : exports) {
    const std::vector<Text> inserts =
        InsertsFor(schedule.file, "ZutCtrl", "ORACLE");
    size_t next_insert = 0;
    for (const std::string& record : schedule.records) {
      const bool booking = record[28] != ' ';
      const bool refused = record[26] == '\'';
      // A refused booking has its INSERT and running number too; it is never
      // sent.
      const int table = booking ? in_table[inserts[next_insert]] : 0;
      if (booking)
        ++next_insert;
      rows_expected += table;
      const int bad = rejected.count(record) ? rejected.at(record) : 0;
      const int doubt = doubtful.count(record) ? doubtful.at(record) : 0;
      const bool settled = !booking ? table + bad + doubt == 0
                           : refused
                               ? bad == 1 && table + doubt == 0
                               : (table == 1 && bad + doubt == 0) ||
                                     (table == 0 && bad == 1 && doubt == 0) ||
                                     (doubt == 1 && table <= 1 && bad == 0);
      if (!settled) {
        problems->push_back("booking " + record.substr(0, 6) + ": table " +
                            std::to_string(table) + ", reject file " +
                            std::to_string(bad) + ", doubt file " +
                            std::to_string(doubt));
        if (booking && table + bad + doubt == 0)
          ++outcome.lost;
        else
          ++outcome.doubled;
      }
    }
  }
  // Nothing waits any more (where no file fault kept one from being
  // removed). The copy of the file last sent stays, to compare the next
  // with.
  for (const char* side : {"in.txt.kfx/next.1"}) {
    if (draw == Draw::kExports && std::filesystem::exists(dir.File(side)))
      problems->push_back(std::string(side) + " left");
  }
  for (const std::string& record : older) {
    if (rejected.count(record) == 0 || rejected.at(record) != 1)
      problems->push_back("older reject " + record.substr(0, 4) + " lost");
  }
  // Bookings of this file in the reject file: the last run says so.
  if (draw != Draw::kExports && exit_code != 2 &&
      rejected.size() > older.size()) {
    problems->push_back("exit code " + std::to_string(exit_code) +
                        " with rejects");
  }
  // Rows that are no booking's INSERT: a wrong running number, say.
  if (rows_expected != database.Table().size()) {
    problems->push_back(
        std::to_string(database.Table().size() - rows_expected) +
        " rows that are no booking's");
  }
  return outcome;
}

// The first seed: the one to replay, or a fresh one.
unsigned FirstSeed(const char* replay) {
  return replay ? static_cast<unsigned>(std::strtoul(replay, nullptr, 10))
                : std::random_device()();
}

int ScheduleCount(const char* replay, const char* variable, int fallback) {
  if (replay)
    return 1;
  const char* count_text = std::getenv(variable);
  return count_text ? std::atoi(count_text) : fallback;
}

TEST(SimulationTest, EveryBookingOnceWhateverTheScheduleOfFaults) {
  const char* replay = std::getenv("KFX_SIMULATION_SEED");
  const int schedules = ScheduleCount(replay, "KFX_SIMULATION_SCHEDULES", 2000);
  unsigned seed = FirstSeed(replay);
  Totals totals;
  for (int i = 0; i < schedules; ++i, ++seed) {
    const Outcome outcome = RunSchedule(seed, Draw::kDatabaseOnly, &totals);
    if (!outcome.problems.empty()) {
      for (const std::string& problem : outcome.problems)
        ADD_FAILURE() << problem;
      ADD_FAILURE() << "replay with KFX_SIMULATION_SEED=" << seed;
      return;
    }
  }
  std::printf("%d schedules, %zu bookings, %d runs: %d died, %d cut off\n",
              schedules, totals.bookings, totals.runs, totals.deaths,
              totals.cut_off);
}

// Runs `draw`'s schedules to the end, whatever they find, and says what
// they found: the figures, and the first schedules that went wrong.
void RunAllSchedules(Draw draw) {
  const char* replay = std::getenv("KFX_SIMULATION_SEED");
  const int schedules =
      ScheduleCount(replay, "KFX_SIMULATION_FILE_SCHEDULES", 500);
  unsigned seed = FirstSeed(replay);
  Totals totals;
  std::string wrong;
  for (int i = 0; i < schedules; ++i, ++seed) {
    const Outcome outcome = RunSchedule(seed, draw, &totals);
    ++totals.schedules;
    totals.lost += outcome.lost;
    totals.doubled += outcome.doubled;
    if (outcome.problems.empty())
      continue;
    if (++totals.failed > 10)
      continue;
    wrong +=
        "KFX_SIMULATION_SEED=" + std::to_string(seed) + ": " +
        std::to_string(outcome.lost) + " lost, " +
        std::to_string(outcome.doubled) + " twice; " +
        outcome.problems.front() +
        (outcome.problems.size() > 1
             ? " (and " + std::to_string(outcome.problems.size() - 1) + " more)"
             : "") +
        "\n" + outcome.history;
  }
  std::printf(
      "%d schedules, %zu bookings, %d runs: %d died, %d cut off, %d file "
      "faults, %d machine crashes; %d twice, %d lost, %d schedules wrong\n",
      totals.schedules, totals.bookings, totals.runs, totals.deaths,
      totals.cut_off, totals.file_faults, totals.crashes, totals.doubled,
      totals.lost, totals.failed);
  EXPECT_EQ(0, totals.failed) << wrong;
}

// KFX_SIMULATION_FILE_SCHEDULES sets how many schedules each runs; every
// schedule that goes wrong is counted, and the first ten are shown.
TEST(SimulationTest, EveryBookingOnceWithFileFaults) {
  RunAllSchedules(Draw::kFileFaults);
}

// Two to four exports, each put at the name after a run of the one before,
// finished or not.
TEST(SimulationTest, EveryBookingOfEveryExportOnce) {
  RunAllSchedules(Draw::kExports);
}

TEST(SimulationTest, EveryBookingOnceWithMachineCrashes) {
  RunAllSchedules(Draw::kMachineCrashes);
}

}  // namespace
