// Seeded random schedules of deaths, lost connections, failed statements,
// refused opens and stop requests over a booking file, each run again until
// the file is done: every booking must end up exactly once in the table with
// its running number, or in the reject file, or (when it could not be looked
// up) in the doubt file, never twice anywhere; an older reject file found at
// the start survives, and a file whose bookings reached the reject file ends
// with 2.
//
// KFX_SIMULATION_SCHEDULES sets how many schedules run (default 2000);
// KFX_SIMULATION_SEED replays one schedule.

#include <gtest/gtest.h>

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
Schedule MakeFile(std::mt19937* random) {
  Schedule schedule;
  const int count = std::uniform_int_distribution<int>(1, 300)(*random);
  for (int i = 0; i < count; ++i) {
    const int kind = std::uniform_int_distribution<int>(0, 19)(*random);
    const std::string reader = kind == 0 ? "'1" : "01";
    const char code = kind == 1 ? ' ' : "1GA27"[i % 5];
    schedule.records.push_back(Booking("B" + std::to_string(10000 + i),
                                       "150306", "073015", reader, code));
    schedule.file += schedule.records.back();
  }
  return schedule;
}

// Plans faults on the statements from `first` on, fewer the later the run,
// so that every schedule ends.
void PlanFaults(FakeDatabase* database, int first, int run, int bookings,
                std::mt19937* random) {
  if (run > 6)
    return;
  std::uniform_int_distribution<int> at(first, first + bookings);
  const int faults = std::uniform_int_distribution<int>(0, 4)(*random);
  for (int i = 0; i < faults; ++i) {
    const int k = at(*random);
    switch (std::uniform_int_distribution<int>(0, 5)(*random)) {
      case 0:
        database->DieAt(k, /*committed=*/false);
        break;
      case 1:
        database->DieAt(k, /*committed=*/true);
        break;
      case 2:
        database->LoseConnectionAt(k, /*committed=*/false);
        break;
      case 3:
        database->FailStatement(k, "SQLSTATE 40001: serialization failure");
        break;
      case 4:
        database->ActAt(k, [] { RequestStop(); });
        break;
      case 5:
        database->RefuseOpens(
            std::uniform_int_distribution<int>(1, 3)(*random));
        break;
    }
  }
}

int RunOnce(const ScopedTempDir& dir, FakeDatabase* database) {
  std::vector<std::string> args = {"Kfx28M4RBV", "DHWEB71S", "ZutCtrl",
                                   dir.File("in.txt")};
  std::vector<char*> argv;
  for (std::string& arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  ClearStopRequest();
  try {
    return Run(4, argv.data(), database->NewConnection());
  } catch (const SimulatedDeath&) {
    return -1;
  }
}

// How often each record occurs in the files of `dir` whose names start
// with `prefix`.
std::map<std::string, int> RecordsIn(const ScopedTempDir& dir,
                                     const std::string& prefix) {
  std::map<std::string, int> records;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    if (!entry.path().filename().string().starts_with(prefix))
      continue;
    const std::string content = FileContent(entry.path());
    EXPECT_EQ(0u, content.size() % kRecord) << entry.path();
    for (size_t at = 0; at + kRecord <= content.size(); at += kRecord)
      ++records[content.substr(at, kRecord)];
  }
  return records;
}

// Runs one schedule; returns false and says why when a booking is lost or
// twice.
struct Totals {
  int runs = 0;
  int deaths = 0;
  int cut_off = 0;  // runs that ended with 4
  size_t bookings = 0;
};

bool RunSchedule(unsigned seed, Totals* totals) {
  std::mt19937 random(seed);
  const Schedule schedule = MakeFile(&random);
  ScopedTempDir dir;
  dir.Write("DHWEB05S.TXT", SettingsFile("ZUTDB", "ORACLE"));
  dir.Write("in.txt", schedule.file);
  // Half the schedules find an older reject file, which must survive.
  std::vector<std::string> older;
  if (random() % 2 == 0) {
    std::string content;
    for (int i = 0; i < 3; ++i) {
      older.push_back(
          Booking("OLD" + std::to_string(i), "150306", "073015", "01", '1'));
      content += older.back();
    }
    dir.Write("in.txt.bad", content);
  }
  FakeDatabase database;
  database.AnswerQueries(LookupAnswers(schedule.file, "ZutCtrl", "ORACLE"));
  CapturedConsole console;
  int exit_code = -1;
  int run = 0;
  for (; run < 30; ++run) {
    PlanFaults(&database, database.statements() + 1, run,
               static_cast<int>(schedule.records.size()), &random);
    exit_code = RunOnce(dir, &database);
    totals->deaths += exit_code == -1;
    totals->cut_off += exit_code == 4;
    if (exit_code == 0 || exit_code == 2)
      break;
    if (exit_code != -1 && exit_code != 4) {
      ADD_FAILURE() << "exit code " << exit_code;
      return false;
    }
  }
  totals->runs += run + 1;
  totals->bookings += schedule.records.size();
  if (exit_code != 0 && exit_code != 2) {
    ADD_FAILURE() << "not done after " << run << " runs";
    return false;
  }
  const StoredProgress record =
      ProgressFile(dir.File("in.txt.pos"), "in.txt.pos").Read();
  if (record.kind != StoredProgress::Kind::kFound ||
      !record.position.finished) {
    ADD_FAILURE() << "the progress file does not say the file is done";
    return false;
  }

  std::map<Text, int> in_table;
  for (const Text& row : database.Table())
    ++in_table[row];
  const std::map<std::string, int> rejected = RecordsIn(dir, "in.txt.bad");
  const std::map<std::string, int> doubtful = RecordsIn(dir, "in.txt.doubt");
  const std::vector<Text> inserts =
      InsertsFor(schedule.file, "ZutCtrl", "ORACLE");
  size_t next_insert = 0;
  size_t rows_expected = 0;
  bool ok = true;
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
      ADD_FAILURE() << "booking " << record.substr(0, 6) << ": table " << table
                    << ", reject file " << bad << ", doubt file " << doubt;
      ok = false;
    }
  }
  for (const std::string& record : older) {
    if (rejected.count(record) == 0 || rejected.at(record) != 1) {
      ADD_FAILURE() << "older reject " << record.substr(0, 4) << " lost";
      ok = false;
    }
  }
  // Bookings of this file in the reject file: the last run says so.
  if (exit_code != 2 && RecordsIn(dir, "in.txt.bad").size() > older.size()) {
    ADD_FAILURE() << "exit code " << exit_code << " with rejects";
    ok = false;
  }
  // Rows that are no booking's INSERT: a wrong running number, say.
  if (rows_expected != database.Table().size()) {
    ADD_FAILURE() << database.Table().size() - rows_expected
                  << " rows that are no booking's";
    ok = false;
  }
  return ok;
}

TEST(SimulationTest, EveryBookingOnceWhateverTheScheduleOfFaults) {
  const char* replay = std::getenv("KFX_SIMULATION_SEED");
  const char* count_text = std::getenv("KFX_SIMULATION_SCHEDULES");
  const int schedules =
      replay ? 1 : (count_text ? std::atoi(count_text) : 2000);
  unsigned seed = replay
                      ? static_cast<unsigned>(std::strtoul(replay, nullptr, 10))
                      : std::random_device()();
  Totals totals;
  for (int i = 0; i < schedules; ++i, ++seed) {
    if (!RunSchedule(seed, &totals)) {
      ADD_FAILURE() << "replay with KFX_SIMULATION_SEED=" << seed;
      return;
    }
  }
  std::printf("%d schedules, %zu bookings, %d runs: %d died, %d cut off\n",
              schedules, totals.bookings, totals.runs, totals.deaths,
              totals.cut_off);
}

}  // namespace
