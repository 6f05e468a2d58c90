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
    std::filesystem::remove(temp_.File("in.txt.pos"));  // sent again
    EXPECT_EQ(0, RunTool());
    ASSERT_EQ(1u, database_.Opens().size());
    EXPECT_EQ(c.timeout, database_.Opens()[0].query_timeout_seconds);
  }
  EXPECT_NE(std::string::npos,
            console_.err.find("Warnung: Einstellung QUERY_TIMEOUT ist keine "
                              "Zahl: es gilt 30\n"));
}

TEST_F(BoundedWaitsTest, OpensThatKeepFailingLeaveTheRestForTheNextRun) {
  WriteFile(10);
  database_.RefuseOpens(100);
  EXPECT_EQ(4, RunTool());
  // The bookings tried are reported and kept; the rest wait in the file.
  EXPECT_EQ(3u, Occurrences(console_.out, "Exception bei Datenbank Open\n"));
  EXPECT_TRUE(console_.out.ends_with(CountLine(0)));
  EXPECT_EQ(file_.substr(0, 3 * 29), Content("in.txt.bad"));
  EXPECT_EQ(
      "Warnung: Datenbank nach 3 Verbindungsversuchen nicht erreichbar: Lauf "
      "angehalten\n"
      "Warnung: 3 Buchungen nicht geschrieben, gesichert in '" +
          input_path() +
          ".bad'\n"
          "Warnung: Lauf nicht beendet: denselben Befehl noch einmal "
          "ausfuehren\n",
      console_.err);
  // The server is back. The file is done, and three of its bookings are in
  // the reject file.
  database_.RefuseOpens(0);
  console_.err.clear();
  EXPECT_EQ(2, RunTool());
  EXPECT_NE(std::string::npos,
            console_.err.find("Warnung: 3 Buchungen nicht geschrieben, "
                              "gesichert in '" +
                              input_path() + ".bad'\n"));
  const std::vector<Text> inserts = InsertsFor(file_, "ZutCtrl", "ORACLE");
  EXPECT_EQ(std::vector<Text>(inserts.begin() + 3, inserts.end()),
            database_.Table());
  EXPECT_EQ(file_.substr(0, 3 * 29), Content("in.txt.bad"));
}

TEST_F(BoundedWaitsTest, ConnectAttemptsZeroTriesEveryBooking) {
  WriteFile(10, ";S;\n5;CONNECT_ATTEMPTS;0\n");
  database_.RefuseOpens(100);
  EXPECT_EQ(2, RunTool());
  EXPECT_EQ(10u, Occurrences(console_.out, "Exception bei Datenbank Open\n"));
  EXPECT_EQ(file_, Content("in.txt.bad"));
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

TEST_F(BoundedWaitsTest, TimeoutsInARowLeaveTheRestForTheNextRun) {
  // A table locked by another session: the 2nd, 3rd and 4th bookings each
  // wait out their timeout.
  WriteFile(10);
  for (int n = 2; n <= 4; ++n)
    database_.FailStatement(At::Insert(n), kPgTimeout);
  EXPECT_EQ(4, RunTool());
  // The bookings tried are reported and kept, like any failed statement;
  // the rest wait in the file.
  EXPECT_EQ(3u, Occurrences(console_.out,
                            "Exception bei Datenbank Open\n"
                            "INSERT"));
  EXPECT_EQ(3u, Occurrences(console_.out, "SQLSTATE 57014: "));
  EXPECT_TRUE(console_.out.ends_with(CountLine(1))) << console_.out;
  EXPECT_EQ(file_.substr(29, 3 * 29), Content("in.txt.bad"));
  EXPECT_EQ(
      "Warnung: 3 Anweisungen in Folge mit Zeitueberschreitung: Lauf "
      "angehalten\n"
      "Warnung: 3 Buchungen nicht geschrieben, gesichert in '" +
          input_path() +
          ".bad'\n"
          "Warnung: Lauf nicht beendet: denselben Befehl noch einmal "
          "ausfuehren\n",
      console_.err);
  // The lock is gone: the same command sends the other six, once each, and
  // counts the three of the first run.
  console_.out.clear();
  console_.err.clear();
  EXPECT_EQ(2, RunTool());
  EXPECT_TRUE(console_.out.ends_with(CountLine(6))) << console_.out;
  EXPECT_NE(std::string::npos,
            console_.err.find("Warnung: 3 Buchungen nicht geschrieben, "
                              "gesichert in '" +
                              input_path() + ".bad'\n"))
      << console_.err;
  std::vector<Text> expected = InsertsFor(file_, "ZutCtrl", "ORACLE");
  expected.erase(expected.begin() + 1, expected.begin() + 4);
  EXPECT_EQ(expected, database_.Table());
  EXPECT_EQ(file_.substr(29, 3 * 29), Content("in.txt.bad"));
  // And a third run has nothing left to send.
  EXPECT_EQ(2, RunTool());
  EXPECT_EQ(expected, database_.Table());
}

TEST_F(BoundedWaitsTest, OnlyTimeoutsInARowStopTheRun) {
  const char kDuplicate[] = "SQLSTATE 23505: duplicate key";
  const struct {
    const char* name;
    const char* settings;
    std::vector<std::pair<int, const char*>> failures;  // INSERT, diagnostic
    int exit_code;
    int tried;  // INSERTs the run sent
  } kCases[] = {
      {"two in a row, twice",
       "",
       {{1, kPgTimeout},
        {2, kPgTimeout},
        {4, kPgTimeout},
        {5, kPgTimeout},
        {9, kPgTimeout},
        {10, kPgTimeout}},
       2,
       10},
      {"another failure resets the count",
       "",
       {{1, kPgTimeout},
        {2, kPgTimeout},
        {3, kDuplicate},
        {4, kPgTimeout},
        {5, kPgTimeout}},
       2,
       10},
      {"three by other drivers' states",
       "",
       {{5, "SQLSTATE HYT00: Query timeout expired"},
        {6, "SQLSTATE HYT01: Connection timeout expired"},
        {7, "SQLSTATE HY008: Operation canceled"}},
       4,
       7},
      {"a count of its own",
       ";S;\n5;TIMEOUTS_IN_A_ROW;1\n",
       {{5, kPgTimeout}},
       4,
       5},
      {"0: no limit",
       ";S;\n5;TIMEOUTS_IN_A_ROW;0\n",
       {{1, kPgTimeout},
        {2, kPgTimeout},
        {3, kPgTimeout},
        {4, kPgTimeout},
        {5, kPgTimeout},
        {6, kPgTimeout},
        {7, kPgTimeout},
        {8, kPgTimeout},
        {9, kPgTimeout},
        {10, kPgTimeout}},
       2,
       10},
      // Not a number: the default, with a warning (checked after the last).
      {"no number",
       ";S;\n5;TIMEOUTS_IN_A_ROW;drei\n",
       {{1, kPgTimeout}, {2, kPgTimeout}, {3, kPgTimeout}},
       4,
       3},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : std::filesystem::directory_iterator(temp_.path()))
      std::filesystem::remove(entry.path());
    database_ = FakeDatabase();
    console_.out.clear();
    console_.err.clear();
    WriteFile(10, c.settings);
    for (const auto& [n, diagnostic] : c.failures)
      database_.FailStatement(At::Insert(n), diagnostic);
    EXPECT_EQ(c.exit_code, RunTool());
    EXPECT_EQ(c.tried, database_.statements());
    EXPECT_EQ(c.tried - static_cast<int>(c.failures.size()),
              static_cast<int>(database_.Table().size()));
    EXPECT_EQ(c.exit_code == 4,
              console_.err.find(" Anweisungen in Folge mit "
                                "Zeitueberschreitung: Lauf angehalten\n") !=
                  std::string::npos)
        << console_.err;
  }
  EXPECT_NE(std::string::npos,
            console_.err.find("Warnung: Einstellung TIMEOUTS_IN_A_ROW ist "
                              "keine Zahl: es gilt 3\n"));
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
    EXPECT_NE(std::string::npos, Content("in.txt.pos").find(" flight=1 "));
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
