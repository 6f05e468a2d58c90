// The built tool cut off by force against the real server, and the same
// command run again until it ends: every booking in the table once, with
// the running number an uninterrupted run gives it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>

#include "e2e_support.h"
#include "fault_support.h"

namespace {

namespace fs = std::filesystem;

class RerunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Sql("delete from vorkalin.vrk402zpk");
    dir_.Write("DHWEB05S.TXT", SettingsFile("KFX_PG", "ORACLE"));
  }

  // Rows of `terminal` whose running number is not the one the booking's
  // place in the file gives it (badge B00001 is the first, ...).
  int MisnumberedRows(const std::string& terminal) {
    return std::stoi(Sql(
        "select count(*) from vorkalin.vrk402zpk where zpktrm = '" + terminal +
        "' and zpklfd <> lpad(((substr(zpkasw, 2)::int - 1) % 999 + 1)"
        "::text, 3, '0')"));
  }

  // Runs the same command until it says the file is done; the runs it took.
  int RunUntilDone(const std::string& terminal, ToolRun* last) {
    for (int runs = 1; runs <= 5; ++runs) {
      *last = RunTool(dir_.path(), {"S", terminal, "in.txt"});
      if (last->exit_code != 4)
        return runs;
    }
    return 0;
  }

  ScopedTempDir dir_;
};

TEST_F(RerunTest, KilledAtRandomPointsAndRunAgainWritesEveryBookingOnce) {
  constexpr int kBookings = 20000;
  constexpr int kKills = 8;
  const unsigned seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  dir_.Write("in.txt", NumberedBookings(kBookings));
  int resumed = 0;
  for (int kill = 0; kill < kKills; ++kill) {
    ToolProcess tool(dir_.path(), {"S", "Killed", "in.txt"});
    ::usleep(std::uniform_int_distribution<int>(50, 700)(random) * 1000);
    tool.Signal(SIGKILL);
    const ToolRun run = tool.Wait();
    resumed += run.err.find("Fortsetzung") != std::string::npos;
  }
  ToolRun last;
  EXPECT_NE(0, RunUntilDone("Killed", &last));
  EXPECT_EQ(0, last.exit_code) << last.err;
  EXPECT_GT(resumed, 0);
  EXPECT_EQ(std::to_string(kBookings) + "|" + std::to_string(kBookings) + "\n",
            Sql("select count(*), count(distinct zpkasw) from "
                "vorkalin.vrk402zpk where zpktrm = 'Killed'"));
  EXPECT_EQ(0, MisnumberedRows("Killed"));
  EXPECT_FALSE(fs::exists(dir_.path() / "in.txt.bad"));
  EXPECT_FALSE(fs::exists(dir_.path() / "in.txt.doubt"));
  // The finished file is remembered: the same command once more sends
  // nothing and ends as the finishing run did.
  const ToolRun again = RunTool(dir_.path(), {"S", "Killed", "in.txt"});
  EXPECT_EQ(0, again.exit_code) << again.err;
  EXPECT_EQ("0 Saetze kopiert aus Datei in.txt \n", again.out);
  EXPECT_EQ(
      "Warnung: Eingabedatei 'in.txt' wurde schon uebertragen: nichts "
      "gesendet (erneut senden: 'in.txt.kfx/pos' entfernen)\n",
      again.err);
  EXPECT_EQ(kBookings, CountOf("Killed"));
}

// An unfinished file as an earlier version left it: its record, copy and
// lock beside it, an export that waited after it, and the terminal's next
// export at the name. The next run takes them over into the folder and
// sends the rest of the first, the waiting one, then the one at the name:
// every booking once.
TEST_F(RerunTest, UnfinishedFileOfTheEarlierLayoutIsFinishedOnce) {
  constexpr int kBookings = 3000;
  dir_.Write("in.txt", NumberedBookings(kBookings));
  {
    ToolProcess tool(dir_.path(), {"S", "OldLayout", "in.txt"});
    ASSERT_TRUE(WaitForRows("OldLayout", 100, 30));
    tool.Signal(SIGKILL);
    tool.Wait();
  }
  ASSERT_TRUE(fs::exists(dir_.path() / "in.txt.kfx/pos"));
  ASSERT_TRUE(fs::exists(dir_.path() / "in.txt.kfx/rest"));
  for (const auto& entry : fs::directory_iterator(dir_.path() / "in.txt.kfx")) {
    const std::string name = entry.path().filename().string();
    fs::rename(
        entry.path(),
        dir_.path() / ("in.txt." + (name == "lock" ? "pos.lock" : name)));
  }
  fs::remove(dir_.path() / "in.txt.kfx");
  std::string waiting;
  for (int i = 1; i <= 5; ++i)
    waiting += Booking("W" + std::to_string(i), "150306", "073015", "03", '1');
  dir_.Write("in.txt.next.1", waiting);
  fs::remove(dir_.path() / "in.txt");
  dir_.Write("in.txt", Booking("N1", "150306", "073015", "03", '1'));
  ASSERT_NE(std::to_string(kBookings) + "\n",
            Sql("select count(*) from vorkalin.vrk402zpk where zpktrm = "
                "'OldLayout'"));

  ToolRun last;
  EXPECT_NE(0, RunUntilDone("OldLayout", &last));
  EXPECT_EQ(0, last.exit_code) << last.err;
  EXPECT_EQ(std::to_string(kBookings) + "|" + std::to_string(kBookings) + "\n",
            Sql("select count(*), count(distinct zpkasw) from "
                "vorkalin.vrk402zpk where zpktrm = 'OldLayout' and zpkasw "
                "like 'B%'"));
  EXPECT_EQ("6|6\n",
            Sql("select count(*), count(distinct zpkasw) from "
                "vorkalin.vrk402zpk where zpktrm = 'OldLayout' and zpkasw "
                "not like 'B%'"));
  EXPECT_EQ(0, MisnumberedRows("OldLayout"));
  for (const char* old :
       {"in.txt.pos", "in.txt.rest", "in.txt.pos.lock", "in.txt.next.1",
        "in.txt.bad", "in.txt.doubt", "in.txt.kfx/next.1"}) {
    EXPECT_FALSE(fs::exists(dir_.path() / old)) << old;
  }
  // Done: the same command again sends nothing.
  last = RunTool(dir_.path(), {"S", "OldLayout", "in.txt"});
  EXPECT_EQ(0, last.exit_code) << last.err;
  EXPECT_EQ(std::to_string(kBookings + 6) + "\n",
            Sql("select count(*) from vorkalin.vrk402zpk where zpktrm = "
                "'OldLayout'"));
}

TEST_F(RerunTest, TerminatedRunEndsAfterTheStatementInFlight) {
  constexpr int kBookings = 5000;
  dir_.Write("in.txt", NumberedBookings(kBookings));
  ToolProcess tool(dir_.path(), {"S", "Stopped", "in.txt"});
  ASSERT_TRUE(WaitForRows("Stopped", 200, 30));
  tool.Signal(SIGTERM);
  const ToolRun stopped = tool.Wait();
  EXPECT_EQ(4, stopped.exit_code);
  const int rows = CountOf("Stopped");
  EXPECT_LT(rows, kBookings);
  EXPECT_EQ(std::to_string(rows) + " Saetze kopiert aus Datei in.txt \n",
            stopped.out);
  EXPECT_EQ(
      "Warnung: Lauf nicht beendet: denselben Befehl noch einmal "
      "ausfuehren\n",
      stopped.err);
  ToolRun last;
  EXPECT_EQ(1, RunUntilDone("Stopped", &last));
  EXPECT_EQ(0, last.exit_code) << last.err;
  EXPECT_EQ(
      std::to_string(kBookings - rows) + " Saetze kopiert aus Datei in.txt \n",
      last.out);
  EXPECT_EQ(kBookings, CountOf("Stopped"));
  EXPECT_EQ(0, MisnumberedRows("Stopped"));
}

TEST_F(RerunTest, LookUpThatIsRefusedKeepsTheBookingInDoubt) {
  // vrkins may insert and not read: the booking in flight cannot be looked
  // up, so it is neither sent again nor dropped.
  dir_.Write("DHWEB05S.TXT",
             SettingsWithLogin("vrkins", "any", "KFX_PG", "ORACLE"));
  dir_.Write("in.txt", NumberedBookings(3000));
  ToolProcess tool(dir_.path(), {"S", "Doubt", "in.txt"});
  ASSERT_TRUE(WaitForRows("Doubt", 100, 30));
  tool.Signal(SIGKILL);
  tool.Wait();
  ToolRun last;
  EXPECT_EQ(1, RunUntilDone("Doubt", &last));
  EXPECT_EQ(2, last.exit_code) << last.err;
  const std::string doubt = FileContent(dir_.path() / "in.txt.doubt");
  ASSERT_EQ(29u, doubt.size());
  EXPECT_NE(std::string::npos,
            last.err.find("Warnung: Buchung nicht pruefbar (SQLSTATE 42501: "))
      << last.err;
  // Every other booking once; the one in doubt once or not at all.
  const int rows = CountOf("Doubt");
  EXPECT_TRUE(rows == 2999 || rows == 3000) << rows;
  EXPECT_EQ(std::to_string(rows) + "\n",
            Sql("select count(distinct zpkasw) from vorkalin.vrk402zpk "
                "where zpktrm = 'Doubt'"));
}

TEST_F(RerunTest, LockHeldPastTheTimeoutStopsTheRunAndNothingCommitsLate) {
  dir_.Write("DHWEB05S.TXT",
             SettingsFile("KFX_PG", "ORACLE") + ";S;\n5;QUERY_TIMEOUT;2\n");
  const std::string input = NumberedBookings(3);
  dir_.Write("in.txt", input);
  // Another session holds the table until the run has given up.
  std::chrono::steady_clock::duration took;
  ToolRun run;
  {
    TableLock lock;
    const auto start = std::chrono::steady_clock::now();
    run = RunTool(dir_.path(), {"S", "Locked", "in.txt"});
    took = std::chrono::steady_clock::now() - start;
  }
  // The first statement runs out of time: the run stops at it, with no
  // reject, as the database never answered about it.
  EXPECT_EQ(4, run.exit_code) << run.err;
  EXPECT_LT(took, std::chrono::seconds(9));
  EXPECT_EQ(1u, Occurrences(run.out, "\r\nSQLSTATE 57014: ")) << run.out;
  EXPECT_FALSE(fs::exists(dir_.path() / "in.txt.bad"));
  // The lock is gone: nothing the run gave up on was committed after all,
  // and the same command sends the file once.
  EXPECT_EQ(0, CountOf("Locked"));
  const ToolRun again = RunTool(dir_.path(), {"S", "Locked", "in.txt"});
  EXPECT_EQ(0, again.exit_code) << again.err;
  EXPECT_EQ("3|3\n", Sql("select count(*), count(distinct zpkasw) from "
                         "vorkalin.vrk402zpk where zpktrm = 'Locked'"));
}

TEST_F(RerunTest, FrozenServerEndsTheRunByTheWatchdogAndTheNextRunFinishes) {
  // The tool logs in as vrkpw, so its server process can be told apart.
  dir_.Write("DHWEB05S.TXT",
             SettingsWithLogin("vrkpw", "vrkpw-secret", "KFX_PG", "ORACLE") +
                 ";S;\n5;QUERY_TIMEOUT;1\n");
  constexpr int kBookings = 2000;
  dir_.Write("in.txt", NumberedBookings(kBookings));
  ToolProcess tool(dir_.path(), {"S", "Frozen", "in.txt"});
  ASSERT_TRUE(WaitForRows("Frozen", 100, 30));
  const std::string pid_text =
      Sql("select pid from pg_stat_activity where usename = 'vrkpw'");
  ASSERT_FALSE(pid_text.empty());
  const pid_t backend = std::stoi(pid_text);
  ASSERT_EQ(0, ::kill(backend, SIGSTOP));
  const auto start = std::chrono::steady_clock::now();
  const ToolRun frozen = tool.Wait();
  const auto took = std::chrono::steady_clock::now() - start;
  ::kill(backend, SIGCONT);
  EXPECT_EQ(4, frozen.exit_code);
  EXPECT_LT(took, std::chrono::seconds(60));
  EXPECT_NE(std::string::npos,
            frozen.err.find("Warnung: keine Antwort der Datenbank seit 46 s: "
                            "Lauf abgebrochen\n"))
      << frozen.err;
  EXPECT_TRUE(frozen.out.ends_with(" Saetze kopiert aus Datei in.txt \n"));
  ToolRun last;
  EXPECT_NE(0, RunUntilDone("Frozen", &last));
  EXPECT_EQ(0, last.exit_code) << last.err;
  EXPECT_EQ(std::to_string(kBookings) + "|" + std::to_string(kBookings) + "\n",
            Sql("select count(*), count(distinct zpkasw) from "
                "vorkalin.vrk402zpk where zpktrm = 'Frozen'"));
  EXPECT_EQ(0, MisnumberedRows("Frozen"));
}

}  // namespace
