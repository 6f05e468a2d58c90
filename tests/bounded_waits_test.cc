// A database that stops answering or keeps refusing: every wait of the run
// ends, and what was not done is left for the next run.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "db/statement_timeout.h"
#include "lookup_answers.h"
#include "occurrences.h"
#include "run_fixture.h"
#include "watchdog.h"

namespace {

using namespace std::chrono_literals;

std::vector<std::string> Bookings(int count) {
  std::vector<std::string> records;
  for (int i = 1; i <= count; ++i)
    records.push_back(
        Booking(std::to_string(4700 + i), "150306", "073015", "01", '1'));
  return records;
}

class BoundedWaitsTest : public RunFixture {
 protected:
  void WriteFile(int count, const std::string& extra_settings = "") {
    temp_.Write("DHWEB05S.TXT",
                SettingsFile("ZUTDB", "ORACLE") + extra_settings);
    file_.clear();
    for (const std::string& record : Bookings(count))
      file_ += record;
    temp_.Write("in.txt", file_);
    database_.AnswerQueries(LookupAnswers(file_, "ZutCtrl", "ORACLE"));
  }

  std::string file_;
};

TEST_F(BoundedWaitsTest, QueryTimeoutReachesTheConnection) {
  const struct {
    const char* settings;
    int timeout;
  } kCases[] = {
      {"", 30},
      {";S;\n5;QUERY_TIMEOUT;5\n", 5},
      {";S;\n5;QUERY_TIMEOUT;0\n", 0},
      // Not a number: the default, with a warning.
      {";S;\n5;QUERY_TIMEOUT;5s\n", 30},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.settings);
    database_ = FakeDatabase();
    WriteFile(1, c.settings);
    std::filesystem::remove(temp_.File("in.txt.kfx/pos"));  // sent again
    EXPECT_EQ(0, RunTool());
    ASSERT_EQ(1u, database_.Opens().size());
    EXPECT_EQ(c.timeout, database_.Opens()[0].query_timeout_seconds);
  }
  EXPECT_NE(std::string::npos,
            console_.err.find("Warnung: Einstellung QUERY_TIMEOUT ist keine "
                              "Zahl: es gilt 30\n"));
}

TEST_F(BoundedWaitsTest, OpensThatKeepFailingLeaveTheRestForTheNextRun) {
  // A booking the database never saw is no reject: the tries are reported
  // as the original reports them, and every booking waits for the next run.
  const struct {
    const char* name;
    const char* settings;
    size_t blocks;  // error blocks printed
  } kCases[] = {
      {"the default: three tries", "", 3},
      {"CONNECT_ATTEMPTS 0: one try per booking", ";S;\n5;CONNECT_ATTEMPTS;0\n",
       10},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    database_ = FakeDatabase();
    std::filesystem::remove(temp_.File("in.txt.kfx/pos"));
    WriteFile(10, c.settings);
    database_.RefuseOpens(100);
    console_.out.clear();
    console_.err.clear();
    EXPECT_EQ(4, RunTool());
    EXPECT_EQ(c.blocks,
              Occurrences(console_.out, "Exception bei Datenbank Open\n"));
    EXPECT_TRUE(console_.out.ends_with(CountLine(0)));
    EXPECT_FALSE(Exists("in.txt.bad"));
    EXPECT_FALSE(Exists("in.txt.doubt"));
    EXPECT_TRUE(console_.err.ends_with(
        "Warnung: Lauf nicht beendet: denselben Befehl noch einmal "
        "ausfuehren\n"))
        << console_.err;
    // The server is back: every booking once, nothing for the operator.
    database_.RefuseOpens(0);
    EXPECT_EQ(0, RunTool()) << console_.err;
    EXPECT_EQ(InsertsFor(file_, "ZutCtrl", "ORACLE"), database_.Table());
  }
}

const char kPgTimeout[] =
    "SQLSTATE 57014: ERROR: canceling statement due to statement timeout;\n"
    "Error while executing the query";

TEST(StatementTimeoutTest, IsToldBySqlstateOfAnyRecord) {
  const struct {
    const char* diagnostics;
    bool timeout;
  } kCases[] = {
      {kPgTimeout, true},
      {"SQLSTATE HYT00: [FreeTDS][SQL Server]Query timeout expired", true},
      {"SQLSTATE HYT01: Connection timeout expired", true},
      {"SQLSTATE HY008: Operation canceled", true},
      {"SQLSTATE 01000: note\nSQLSTATE HYT00: Timeout expired", true},
      {"SQLSTATE 23505: duplicate key", false},
      {"SQLSTATE 57P01: terminating connection", false},
      {"SQLSTATE 08S01: connection lost", false},
      // Only a record's own state counts, not a state its text mentions.
      {"SQLSTATE 42000: syntax error near 'SQLSTATE HYT00'", false},
      {"SQLSTATE 5701", false},
      {"", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.diagnostics);
    EXPECT_EQ(c.timeout, MeansStatementTimeout(c.diagnostics));
  }
}

TEST(StatementTimeoutTest, RefusalForGoodIsClass42Only) {
  const struct {
    const char* diagnostics;
    bool for_good;
  } kCases[] = {
      {"SQLSTATE 42501: permission denied for table vrk402zpk", true},
      {"SQLSTATE 42000: [SQL Server]The SELECT permission was denied", true},
      {"SQLSTATE 01000: note\nSQLSTATE 42S02: ORA-00942", true},
      {"SQLSTATE 40001: serialization failure", false},
      {"SQLSTATE 57P01: terminating connection", false},
      {"SQLSTATE 08S01: connection lost", false},
      {kPgTimeout, false},
      {"", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.diagnostics);
    EXPECT_EQ(c.for_good, MeansRefusedForGood(c.diagnostics));
  }
}

TEST_F(BoundedWaitsTest, StatementWithoutAnswerStopsTheRunAtIt) {
  // A timeout (any driver's state): the statement may have been committed
  // after all. The run stops at it, puts it in no reject file, and the next
  // run looks it up before it sends it. (A lost connection is opened anew
  // within the run: RunDriverTest.)
  const struct {
    const char* name;
    const char* diagnostic;
  } kCases[] = {
      {"PostgreSQL's statement timeout", kPgTimeout},
      {"HYT00", "SQLSTATE HYT00: Query timeout expired"},
      {"HYT01", "SQLSTATE HYT01: Connection timeout expired"},
      {"HY008", "SQLSTATE HY008: Operation canceled"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    database_ = FakeDatabase();
    std::filesystem::remove(temp_.File("in.txt.kfx/pos"));
    WriteFile(10);
    database_.FailStatement(At::Insert(3), c.diagnostic);
    console_.out.clear();
    console_.err.clear();
    EXPECT_EQ(4, RunTool());
    EXPECT_EQ(1u, Occurrences(console_.out, "Exception bei Datenbank Open\n"));
    EXPECT_TRUE(console_.out.ends_with(CountLine(2))) << console_.out;
    EXPECT_FALSE(Exists("in.txt.bad"));
    EXPECT_EQ(
        "Warnung: keine Antwort der Datenbank auf Satz 3: Lauf angehalten, "
        "der naechste Lauf sieht nach, ob die Buchung in der Tabelle steht\n"
        "Warnung: Lauf nicht beendet: denselben Befehl noch einmal "
        "ausfuehren\n",
        console_.err);
    EXPECT_EQ(0, RunTool()) << console_.err;
    EXPECT_EQ(InsertsFor(file_, "ZutCtrl", "ORACLE"), database_.Table());
    EXPECT_FALSE(Exists("in.txt.bad"));
    EXPECT_FALSE(Exists("in.txt.doubt"));
  }
}

TEST_F(BoundedWaitsTest, StatementThatNeverReturnsEndsTheRunForTheNextOne) {
  WriteFile(4);
  // The server freezes in the middle of the second statement; the process
  // ends there, as the watchdog's action ends it.
  database_.BlockAt(At::Insert(2));
  database_.DieAt(At::Insert(2), /*committed=*/false);
  std::string warning;
  RunHooks hooks;
  hooks.hang_limit = 1s;
  hooks.on_hang = [&](std::string_view text) {
    warning = text;
    // What the next run will find: the booking in flight named on disk.
    EXPECT_NE(std::string::npos, Content("in.txt.kfx/pos").find(" flight=1 "));
    database_.Release();
  };
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(RunTool({}, hooks), SimulatedDeath);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ("Warnung: keine Antwort der Datenbank seit 1 s: Lauf abgebrochen",
            warning);
  EXPECT_EQ(0, RunTool());
  EXPECT_EQ(InsertsFor(file_, "ZutCtrl", "ORACLE"), database_.Table());
}

TEST_F(BoundedWaitsTest, HungRunEndsWithItsClosingLineAndNothingAfter) {
  // Booking 1 is written, 2 and 3 are refused, the server freezes in the
  // middle of 4. The watchdog's thread ends the run while the run's thread
  // has printed and counted, and would print again at once: the call comes
  // back, refused, just as the process ends.
  WriteFile(6, ";S;\n5;LOG_FILE;run.log\n");
  database_.FailStatement(At::Insert(2), "SQLSTATE 23505: duplicate key");
  database_.FailStatement(At::Insert(3), "SQLSTATE 23505: duplicate key");
  database_.BlockAt(At::Insert(4));
  database_.FailStatement(At::Insert(4), "SQLSTATE 57014: canceled");
  RunHooks hooks;
  hooks.hang_limit = 300ms;
  int ended_with = -1;
  std::string out_at_end;
  std::string err_at_end;
  std::string log_at_end;
  hooks.end_process = [&](int exit_code) {
    ended_with = exit_code;
    database_.Release();
    // Time for the run's thread to print, were it not held.
    std::this_thread::sleep_for(200ms);
    out_at_end = console_.out;
    err_at_end = console_.err;
    log_at_end = Content("run.log");
  };
  RunTool({}, hooks);

  EXPECT_EQ(4, ended_with);
  EXPECT_EQ(2u, Occurrences(out_at_end, "Exception bei Datenbank Open\n"))
      << out_at_end;
  EXPECT_TRUE(out_at_end.ends_with(CountLine(1))) << out_at_end;
  const std::string ending =
      "Warnung: Lauf nicht beendet: denselben Befehl noch einmal "
      "ausfuehren\n";
  EXPECT_TRUE(err_at_end.ends_with(" s: Lauf abgebrochen\n" + ending))
      << err_at_end;
  EXPECT_TRUE(log_at_end.ends_with(
      " s: Lauf abgebrochen\n" + CountLine(1) + ending +
      "==== Ende: 1 geschrieben, 2 nicht geschrieben, 0 zweifelhaft, 0 fuer "
      "den naechsten Lauf, Fehlerdatei '" +
      input_path() + ".bad', Exitcode 4\n"))
      << log_at_end;
}

TEST(WatchdogTest, FiresOnlyForACallThatOutlastsTheLimit) {
  std::atomic<int> fired{0};
  Watchdog watchdog(50ms, [&] { ++fired; });
  {
    ArmedWatchdog armed(&watchdog);
    std::this_thread::sleep_for(10ms);
  }
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(0, fired);
  {
    ArmedWatchdog armed(&watchdog);
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_EQ(1, fired);
  Watchdog never(0ms, [&] { ++fired; });
  never.Arm();
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(1, fired);
}

}  // namespace
