// Runs that stop at the same booking for the same cause, run after run:
// the STOPS_IN_A_ROW-th waits for the operator and names the cause, a run
// that gets past ends the count, and the count is only ever a count.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "lookup_answers.h"
#include "occurrences.h"
#include "run_fixture.h"
#include "state/stop_streak.h"

namespace {

constexpr char kTimeout[] =
    "SQLSTATE 57014: ERROR: canceling statement due to statement timeout";

class RepeatedStopsTest : public FaultRunFixture {
 protected:
  void WriteFile(const std::string& extra_settings = "") {
    temp_.Write("DHWEB05S.TXT", SettingsFile("ZUTDB", "ORACLE") +
                                    ";S;\n5;RETRY_WAIT_MS;0\n" +
                                    extra_settings);
    file_.clear();
    for (int i = 1; i <= 5; ++i)
      file_ += Booking(std::to_string(4700 + i), "150306", "073015", "01", '1');
    temp_.Write("in.txt", file_);
    database_.AnswerQueries(LookupAnswers(file_, "ZutCtrl", "ORACLE"));
  }
  int Run() {
    console_.out.clear();
    console_.err.clear();
    return RunOrDie();
  }
  std::string file_;
};

TEST_F(RepeatedStopsTest, SameStopAtTheSameBookingRunAfterRunWaitsForTheStep) {
  const struct {
    const char* name;
    std::function<void(FakeDatabase&)> stop;  // planned before each run
    const char* cause;                        // as the warning names it
    int booking;
  } kCases[] = {
      {"no connection (a wrong password, as psqlODBC reports it)",
       [](FakeDatabase& db) {
         db.RefuseOpens(100,
                        "SQLSTATE 08001: FATAL:  password authentication "
                        "failed for user \"vrkpw\"");
       },
       "keine Verbindung: SQLSTATE 08001: FATAL:  password authentication "
       "failed for user \"vrkpw\"",
       1},
      {"not stored within QUERY_TIMEOUT",
       [](FakeDatabase& db) { db.FailStatement(At::Badge("4703"), kTimeout); },
       "nicht innerhalb QUERY_TIMEOUT beantwortet: SQLSTATE 57014", 3},
      {"not taken, each time",
       [](FakeDatabase& db) {
         db.FailStatement(At::Badge("4702"),
                          "SQLSTATE 40P01: ERROR: deadlock detected");
       },
       "gerade nicht angenommen: SQLSTATE 40P01", 2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    database_ = FakeDatabase();
    std::filesystem::remove_all(temp_.File("in.txt.kfx"));
    // One try per run: the tries within a run are not under test here.
    WriteFile(";S;\n6;RETRY_ATTEMPTS;0\n");
    for (int run = 1; run <= 2; ++run) {
      c.stop(database_);
      EXPECT_EQ(4, Run()) << console_.err;
      database_.ClearFaults();
    }
    std::string status;
    EXPECT_EQ(4, Status(&status));
    EXPECT_NE(std::string::npos,
              status.find("stops in a row: 2 at booking " +
                          std::to_string(c.booking) + " (" + c.cause))
        << status;
    EXPECT_NE(std::string::npos, status.find("stops-in-a-row, 6")) << status;

    c.stop(database_);
    EXPECT_EQ(6, Run());
    EXPECT_NE(std::string::npos,
              console_.err.find("Warnung: Satz " + std::to_string(c.booking) +
                                " in 3 Laeufen nacheinander nicht "
                                "gespeichert (" +
                                c.cause))
        << console_.err;
    EXPECT_EQ(0u, Occurrences(console_.err, "Lauf nicht beendet"))
        << console_.err;
    EXPECT_FALSE(Exists("in.txt.bad"));
    // Again before the step: it tries once more and waits again.
    c.stop(database_);
    EXPECT_EQ(6, Run());
    database_.ClearFaults();

    // The step: the cause mended, the same command.
    EXPECT_EQ(0, Run()) << console_.err;
    EXPECT_EQ(InsertsFor(file_, "ZutCtrl", "ORACLE"), database_.Table());
    EXPECT_FALSE(Exists("in.txt.kfx/stops"));
    EXPECT_FALSE(Exists("in.txt.bad"));
  }
}

TEST_F(RepeatedStopsTest, StopsThatDifferOrMoveOnStartTheCountAnew) {
  WriteFile(";S;\n6;RETRY_ATTEMPTS;0\n");
  const auto timeout_at = [this](const char* badge) {
    database_.ClearFaults();
    database_.FailStatement(At::Badge(badge), kTimeout);
  };
  // At booking 3, then past it at 5: the second stop is a first one.
  timeout_at("4703");
  EXPECT_EQ(4, Run());
  timeout_at("4703");
  EXPECT_EQ(4, Run());
  timeout_at("4705");
  EXPECT_EQ(4, Run());
  timeout_at("4705");
  EXPECT_EQ(4, Run());
  // Another cause at the same booking.
  database_.ClearFaults();
  database_.RefuseOpens(100);
  EXPECT_EQ(4, Run());
  timeout_at("4705");
  EXPECT_EQ(4, Run());
  // A count that is damaged is no count.
  const std::string stops = Content("in.txt.kfx/stops");
  std::string damaged = stops;
  damaged[damaged.find("runs=") + 5] = '7';
  temp_.Write("in.txt.kfx/stops", damaged);
  EXPECT_EQ(0, ReadStopStreak(&files_, temp_.File("in.txt")).runs);
  timeout_at("4705");
  EXPECT_EQ(4, Run());
  timeout_at("4705");
  EXPECT_EQ(4, Run());
  timeout_at("4705");
  EXPECT_EQ(6, Run()) << console_.err;
}

TEST_F(RepeatedStopsTest, NoneWhereTheSettingIsZero) {
  WriteFile(";S;\n6;STOPS_IN_A_ROW;0\n");
  for (int run = 1; run <= 4; ++run) {
    database_.RefuseOpens(100);
    EXPECT_EQ(4, Run());
  }
  database_.ClearFaults();
  EXPECT_EQ(0, Run());
}

}  // namespace
