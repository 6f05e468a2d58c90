// The database's answers to the tool's INSERTs, given for real: a trigger on
// the booking table answers a chosen SQLSTATE for a chosen booking the
// first few times, as a deadlock, a lock, a full disk or a standby would;
// rights and the table are taken away under a running run. Every booking
// ends in the table once or in the reject file, and an answer that is not
// about the booking makes no reject.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fault_support.h"

namespace {

namespace fs = std::filesystem;

constexpr int kBookings = 5;

// Answers `state` (an SQLSTATE, or "null": the row is silently dropped) for
// the bookings of the badges listed in its second argument, as long as the
// sequence counts no more than its third. The sequence moves outside the
// transaction the answer rolls back, so the count goes on across tries and
// runs.
const char kAnswerFunction[] = R"(
create or replace function vorkalin.kfx_answer() returns trigger
language plpgsql as $$
begin
  if trim(new.zpkasw) = any(string_to_array(tg_argv[1], ',')) then
    if nextval('vorkalin.kfx_answers') <= tg_argv[2]::bigint then
      if tg_argv[0] = 'null' then
        return null;
      end if;
      raise exception 'answer % for %', tg_argv[0], new.zpkasw
        using errcode = tg_argv[0];
    end if;
  end if;
  return new;
end $$)";

class DatabaseAnswersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Sql("delete from vorkalin.vrk402zpk");
    Sql(kAnswerFunction);
    // Short waits between the tries of a run: the waits are not under test.
    dir_.Write("DHWEB05S.TXT",
               SettingsFile("KFX_PG", "ORACLE") + ";S;\n5;RETRY_WAIT_MS;10\n");
  }
  void TearDown() override {
    Sql("drop trigger if exists kfx_answer on vorkalin.vrk402zpk");
  }

  // The trigger answers `state` to the bookings of `badges` (B00002,...)
  // the first `times` times they come.
  static void Answer(const std::string& state, const std::string& badges,
                     int times) {
    Sql("drop trigger if exists kfx_answer on vorkalin.vrk402zpk; "
        "drop sequence if exists vorkalin.kfx_answers; "
        "create sequence vorkalin.kfx_answers; "
        "create trigger kfx_answer before insert on vorkalin.vrk402zpk "
        "for each row execute function vorkalin.kfx_answer('" +
        state + "', '" + badges + "', '" + std::to_string(times) + "')");
  }

  ToolRun Run(const std::string& terminal) const {
    return RunTool(dir_.path(), {"S", terminal, "in.txt"});
  }
  fs::path Input() const { return dir_.path() / "in.txt"; }
  std::string Rejects() const {
    return FileContent(dir_.path() / "in.txt.bad");
  }

  ScopedTempDir dir_;
};

// Answers of the moment: tried again within the run, or the run stops with
// 4 and leaves the booking to the next one; never a reject.
TEST_F(DatabaseAnswersTest,
       AnswersOfTheMomentEndWithEveryBookingOnceAndNoReject) {
  const struct {
    const char* state;
    int times;
    // The exit codes of the runs until the file is done. Four tries in a
    // run (RETRY_ATTEMPTS 3): four answers stop it, fewer do not.
    std::vector<int> exits;
  } kCases[] = {
      {"40P01", 5, {4, 0}},  // deadlock detected
      {"40001", 3, {0}},     // serialization failure
      {"55P03", 5, {4, 0}},  // lock not available
      {"53100", 5, {4, 0}},  // disk full
      {"53200", 3, {0}},     // out of memory
      {"53300", 5, {4, 0}},  // too many connections
      {"25006", 5, {4, 0}},  // read-only transaction
      {"57P02", 5, {4, 0}},  // crash shutdown
      {"57P03", 3, {0}},     // cannot connect now
      {"58030", 5, {4, 0}},  // I/O error
      {"XX000", 5, {4, 0}},  // internal error
      // Nobody knows whether it was committed: never tried again blind,
      // the next run looks it up first.
      {"40003", 2, {4, 4, 0}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.state);
    const std::string terminal = std::string("A") + c.state;
    const std::string input = NumberedBookings(kBookings);
    fs::remove_all(dir_.path() / "in.txt.kfx");
    dir_.Write("in.txt", input);
    Answer(c.state, "B00002", c.times);
    std::vector<int> exits;
    ToolRun run;
    do {
      run = Run(terminal);
      exits.push_back(run.exit_code);
      if (run.exit_code == 4) {
        EXPECT_NE(std::string::npos,
                  run.out.find("SQLSTATE " + std::string(c.state)))
            << run.out;
      }
    } while (run.exit_code == 4 && exits.size() < 6);
    EXPECT_EQ(c.exits, exits) << run.out << run.err;
    EXPECT_FALSE(fs::exists(dir_.path() / "in.txt.bad")) << Rejects();
    EXPECT_EQ(
        std::to_string(kBookings) + "|" + std::to_string(kBookings) + "\n",
        Sql("select count(*), count(distinct zpkasw) from "
            "vorkalin.vrk402zpk where zpktrm = '" +
            terminal + "'"));
    const ToolRun again = Run(terminal);
    EXPECT_EQ(0, again.exit_code) << again.err;
    EXPECT_EQ(kBookings, CountOf(terminal));
  }
}

// Answers about the booking: it is a reject, the run goes on with the next
// and ends with 2.
TEST_F(DatabaseAnswersTest, AnswersAboutTheBookingAreRejectsAndTheFileGoesOn) {
  for (const char* state : {"23514", "22001", "23505", "P0001"}) {
    SCOPED_TRACE(state);
    const std::string terminal = std::string("R") + state;
    const std::string input = NumberedBookings(kBookings);
    fs::remove_all(dir_.path() / "in.txt.kfx");
    fs::remove(dir_.path() / "in.txt.bad");
    dir_.Write("in.txt", input);
    Answer(state, "B00002,B00004", 2);
    const ToolRun run = Run(terminal);
    EXPECT_EQ(2, run.exit_code) << run.err;
    EXPECT_EQ(2u, Occurrences(run.out, "SQLSTATE " + std::string(state)))
        << run.out;
    EXPECT_EQ(
        input.substr(kRecord, kRecord) + input.substr(3 * kRecord, kRecord),
        Rejects());
    EXPECT_EQ(2u,
              ExpectEveryBookingAccountedFor(input, Input(), terminal, run));
  }
}

// A trigger that drops the row: the database took the statement and stored
// nothing. Not copied, kept as a reject, and said so.
TEST_F(DatabaseAnswersTest, RowDroppedByATriggerIsARejectNotACopy) {
  const std::string input = NumberedBookings(kBookings);
  dir_.Write("in.txt", input);
  Answer("null", "B00003", 1);
  const ToolRun run = Run("Dropped");
  EXPECT_EQ(2, run.exit_code) << run.err;
  EXPECT_EQ(4, Written(run)) << run.out;
  EXPECT_NE(std::string::npos,
            run.err.find("Warnung: Buchung in Satz 3 von der Datenbank "
                         "angenommen, aber keine Zeile gespeichert: nicht "
                         "geschrieben\n"))
      << run.err;
  EXPECT_EQ(input.substr(2 * kRecord, kRecord), Rejects());
  EXPECT_EQ(4, CountOf("Dropped"));
}

// Runs `bookings` bookings; once `rows` are in the table, the run is held
// while `change` acts on the server, then goes on.
ToolRun RunWithChange(const ScopedTempDir& dir, const std::string& terminal,
                      int rows, const std::function<void()>& change) {
  ToolProcess tool(dir.path(), {"S", terminal, "in.txt"});
  EXPECT_TRUE(WaitForRows(terminal, rows, 60)) << "the run did not start";
  tool.Pause();
  change();
  tool.Resume();
  return tool.Wait();
}

// Taken away under a running run, the right to insert or the table itself
// costs every booking the same answer: the run waits for the operator and
// keeps none as a reject; put back, the same command finishes the file.
TEST_F(DatabaseAnswersTest,
       InsertRevokedOrTableRenamedMidFileWaitsForTheOperator) {
  const struct {
    const char* terminal;
    const char* take;
    const char* put_back;
  } kCases[] = {
      {"Revoked", "revoke insert on vorkalin.vrk402zpk from vrkpw",
       "grant insert on vorkalin.vrk402zpk to vrkpw"},
      {"Renamed", "alter table vorkalin.vrk402zpk rename to vrk402zpk_away",
       "alter table vorkalin.vrk402zpk_away rename to vrk402zpk"},
  };
  dir_.Write("DHWEB05S.TXT",
             SettingsWithLogin("vrkpw", "vrkpw-secret", "KFX_PG", "ORACLE"));
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.terminal);
    constexpr int kMany = 20000;
    const std::string input = NumberedBookings(kMany);
    fs::remove_all(dir_.path() / "in.txt.kfx");
    dir_.Write("in.txt", input);
    const ToolRun run =
        RunWithChange(dir_, c.terminal, 200, [&] { Sql(c.take); });
    EXPECT_EQ(6, run.exit_code) << run.err;
    EXPECT_NE(std::string::npos,
              run.err.find("Warnung: Datenbank weist jede Buchung gleich ab "))
        << run.err;
    // The file the refused bookings went to while they looked like
    // rejects is cut back to what it held before them: nothing.
    EXPECT_EQ("", Rejects());
    Sql(c.put_back);
    const ToolRun again = Run(c.terminal);
    EXPECT_EQ(0, again.exit_code) << again.err;
    EXPECT_EQ(std::to_string(kMany) + "|" + std::to_string(kMany) + "\n",
              Sql("select count(*), count(distinct zpkasw) from "
                  "vorkalin.vrk402zpk where zpktrm = '" +
                  std::string(c.terminal) + "'"));
  }
}

// The sessions ended by the administrator under a running run: the run
// opens a new connection, looks the booking up that was out, and goes on.
TEST_F(DatabaseAnswersTest, SessionEndedMidFileIsReopenedAndTheRunGoesOn) {
  constexpr int kMany = 20000;
  const std::string input = NumberedBookings(kMany);
  dir_.Write("in.txt", input);
  const ToolRun run = RunWithChange(dir_, "Reopened", 200, [] {
    Sql("select pg_terminate_backend(pid) from pg_stat_activity where "
        "usename = 'vrk' and pid <> pg_backend_pid()");
  });
  EXPECT_EQ(0, run.exit_code) << run.err;
  EXPECT_EQ(1u, Occurrences(run.err,
                            " verloren: neue Verbindung, die "
                            "Buchung wird nachgesehen\n"))
      << run.err;
  EXPECT_EQ(kMany, Written(run));
  EXPECT_FALSE(fs::exists(dir_.path() / "in.txt.bad"));
  EXPECT_FALSE(fs::exists(dir_.path() / "in.txt.doubt"));
  EXPECT_EQ(std::to_string(kMany) + "|" + std::to_string(kMany) + "\n",
            Sql("select count(*), count(distinct zpkasw) from "
                "vorkalin.vrk402zpk where zpktrm = 'Reopened'"));
}

// The database switched to read-only under a running run (its sessions
// ended, new ones read-only, as a fail-over to a standby leaves them): the
// run stops without a reject, and the runs after it too while it lasts;
// writable again, the same command finishes the file.
TEST_F(DatabaseAnswersTest, DatabaseReadOnlyMidFileMakesNoReject) {
  constexpr int kMany = 20000;
  const std::string input = NumberedBookings(kMany);
  dir_.Write("in.txt", input);
  const auto writable = [] {
    Sql("begin read write; alter database vrkdb reset "
        "default_transaction_read_only; commit");
  };
  const ToolRun run = RunWithChange(dir_, "ReadOnly", 200, [] {
    Sql("alter database vrkdb set default_transaction_read_only = on; "
        "select pg_terminate_backend(pid) from pg_stat_activity where "
        "usename = 'vrk' and pid <> pg_backend_pid()");
  });
  const ToolRun later = Run("ReadOnly");
  writable();
  EXPECT_TRUE(run.exit_code == 4 || run.exit_code == 6) << run.err;
  EXPECT_TRUE(later.exit_code == 4 || later.exit_code == 6) << later.err;
  EXPECT_NE(std::string::npos, later.out.find("SQLSTATE 25006")) << later.out;
  EXPECT_FALSE(fs::exists(dir_.path() / "in.txt.bad")) << Rejects();
  ToolRun again = Run("ReadOnly");
  for (int runs = 0; runs < 3 && again.exit_code == 4; ++runs)
    again = Run("ReadOnly");
  EXPECT_EQ(0, again.exit_code) << again.err;
  EXPECT_EQ(std::to_string(kMany) + "|" + std::to_string(kMany) + "\n",
            Sql("select count(*), count(distinct zpkasw) from "
                "vorkalin.vrk402zpk where zpktrm = 'ReadOnly'"));
}

}  // namespace
