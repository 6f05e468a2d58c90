// The built tool at the edges of a run, against the real server: a second
// run racing the end of the first, the same command on a finished file and
// on one that grew, two names of one file at once, a rename after a kill, a
// progress record cut short, and a resume for another target. After each,
// every booking of the file is in the table once or in the reject or doubt
// file, never in two places and never lost.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "fault_support.h"

namespace {

namespace fs = std::filesystem;

// A run turned away: it says so, and keeps what stands at the name for
// the next run (unless a waiting export already holds it).
bool Busy(const std::string& name, const std::string& err) {
  const std::string busy =
      "Warnung: Eingabedatei '" + name +
      "' wird schon von einem anderen Lauf uebertragen: nichts gesendet\n";
  const std::string kept = "Warnung: Eingabedatei '" + name + "' wartet als '";
  const std::string rest = err.substr(std::min(busy.size(), err.size()));
  return err.starts_with(busy) &&
         (rest.empty() ||
          (rest.starts_with(kept) &&
           rest.ends_with(".kfx/next.1' auf den naechsten Lauf\n") &&
           rest.find('\n') == rest.size() - 1));
}

std::string Finished(const std::string& name, const std::string& record) {
  return "Warnung: Eingabedatei '" + name +
         "' wurde schon uebertragen: nichts gesendet (erneut senden: '" +
         record + "' entfernen)\n";
}

// A run that lost the race: it sent nothing, and either found the file
// busy (4) or finished (0).
void ExpectSentNothing(const ToolRun& run, const std::string& name,
                       const std::string& record) {
  if (run.exit_code == 4) {
    EXPECT_EQ("", run.out);
    EXPECT_TRUE(Busy(name, run.err)) << run.err;
  } else {
    EXPECT_EQ(0, run.exit_code) << run.err;
    EXPECT_EQ("0 Saetze kopiert aus Datei " + name + " \n", run.out);
    EXPECT_NE(std::string::npos, run.err.find(Finished(name, record)))
        << run.err;
  }
}

class EdgesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Sql("delete from vorkalin.vrk402zpk");
    dir_.Write("DHWEB05S.TXT", SettingsFile("KFX_PG", "ORACLE"));
  }

  // Runs the tool to its end, with the data sources of `odbc_ini` when not
  // empty.
  ToolRun Run(const std::vector<std::string>& args,
              const std::string& odbc_ini = "") {
    ToolProcess tool(dir_.path(), args, "run", odbc_ini);
    return tool.Wait();
  }

  // Starts a run on `file` and kills it once `rows` of its bookings are in
  // the table.
  void KillAfter(const std::string& terminal, const std::string& file,
                 int rows) {
    ToolProcess tool(dir_.path(), {"S", terminal, file}, "killed");
    ASSERT_TRUE(WaitForRows(terminal, rows, 30)) << "the run did not start";
    tool.Signal(SIGKILL);
    tool.Wait();
  }

  // Runs the same command until it is not cut off; the bookings the runs
  // wrote, or -1 when five runs did not finish.
  int RunUntilDone(const std::vector<std::string>& args, ToolRun* last,
                   const std::string& odbc_ini = "") {
    int written = 0;
    for (int runs = 1; runs <= 5; ++runs) {
      *last = Run(args, odbc_ini);
      written += std::max(0, Written(*last));
      if (last->exit_code != 4)
        return written;
    }
    return -1;
  }

  fs::path In(const std::string& name) const { return dir_.path() / name; }

  ScopedTempDir dir_;
};

// Waits until the record says what `reached` looks for, or 30 s passed.
bool WaitForRecorded(const fs::path& record,
                     const std::function<bool(const Recorded&)>& reached) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!reached(ReadRecorded(record))) {
    if (std::chrono::steady_clock::now() > end)
      return false;
    ::usleep(200);
  }
  return true;
}

TEST_F(EdgesTest, SecondRunRacingTheEndOfTheFirstSendsNothing) {
  constexpr int kBookings = 150;
  constexpr std::uint64_t kLast = (kBookings - 1) * kRecord;
  const struct {
    const char* name;
    int rounds;
    // When the second starts, by the first's progress record.
    std::function<bool(const Recorded&)> moment;
    bool hold_first;  // the first is stopped while the second runs
  } kCases[] = {
      {"Together", 1, [](const Recorded&) { return true; }, false},
      // The last booking in flight; a record read a moment too late already
      // says finished, which starts the second as the next case does.
      {"LastInFlight", 2,
       [](const Recorded& r) {
         return (r.done == kLast && r.in_flight) || r.finished;
       },
       false},
      // The record says finished; the first run has yet to end.
      {"Finished", 3, [](const Recorded& r) { return r.finished; }, false},
      {"Held", 1,
       [](const Recorded& r) { return r.done >= kLast - 10 * kRecord; }, true},
  };
  for (const auto& c : kCases) {
    for (int round = 1; round <= c.rounds; ++round) {
      const std::string terminal = c.name + std::to_string(round);
      SCOPED_TRACE(terminal);
      const std::string file = terminal + ".txt";
      const std::string input = NumberedBookings(kBookings);
      dir_.Write(file, input);
      ToolProcess first(dir_.path(), {"S", terminal, file}, "first");
      ASSERT_TRUE(WaitForRecorded(In(file + ".kfx/pos"), c.moment));
      // A run held before it recorded the file finished still holds it.
      bool first_holds = false;
      if (c.hold_first) {
        first.Pause();
        first_holds = !ReadRecorded(In(file + ".kfx/pos")).finished;
      }
      ToolProcess second_process(dir_.path(), {"S", terminal, file}, "second");
      const ToolRun second = second_process.Wait();
      if (c.hold_first)
        first.Resume();
      const ToolRun run = first.Wait();
      // Either may have taken the file: the one that did sent all of it and
      // ends 0, the other sent nothing.
      const bool first_sent = Written(run) > 0;
      const ToolRun& sender = first_sent ? run : second;
      const ToolRun& other = first_sent ? second : run;
      EXPECT_EQ(0, sender.exit_code) << sender.err;
      EXPECT_EQ(kBookings, Written(sender)) << sender.out;
      ExpectSentNothing(other, file, file + ".kfx/pos");
      if (first_holds) {
        EXPECT_EQ(4, second.exit_code) << "the held run let go of the file";
      }
      // The file ends finished: the same command once more sends nothing.
      const ToolRun again = Run({"S", terminal, file});
      EXPECT_EQ(0, again.exit_code) << again.err;
      EXPECT_EQ(0, Written(again));
      ExpectEachOnce(KeptOf(input, terminal, {In(file)}), kBookings);
    }
  }
}

TEST_F(EdgesTest, FinishedFileSendsNothingAgainAndOnlyWhatItGrewBy) {
  constexpr int kBookings = 100;
  const struct {
    const char* name;
    bool one_rejected;  // the database refuses the second booking
    int exit_code;
  } kCases[] = {
      {"AllWritten", false, 0},
      {"OneRejected", true, 2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string file = std::string(c.name) + ".txt";
    std::string input = NumberedBookings(kBookings);
    if (c.one_rejected)
      input.replace(
          kRecord, kRecord,
          Booking("B00002", "311306", "073015", "03", '1'));  // month 13
    const std::string last = Booking("B99999", "150306", "073015", "03", '1');
    // The terminal is half way through writing the last record.
    dir_.Write(file, input + last.substr(0, 15));
    const ToolRun first = Run({"S", c.name, file});
    EXPECT_EQ(c.exit_code, first.exit_code) << first.err;
    EXPECT_EQ(kBookings - c.one_rejected, Written(first));
    EXPECT_NE(std::string::npos,
              first.err.find("Warnung: 15 Zeichen am Dateiende sind kein "
                             "vollstaendiger Satz und wurden nicht "
                             "uebertragen\n"))
        << first.err;

    // The same command again, as a scheduler that fires twice.
    const ToolRun again = Run({"S", c.name, file});
    EXPECT_EQ(c.exit_code, again.exit_code) << again.err;
    EXPECT_EQ("0 Saetze kopiert aus Datei " + file + " \n", again.out);
    EXPECT_EQ(Finished(file, file + ".kfx/pos"), again.err);

    // The terminal completes the record: only that booking is sent.
    {
      std::ofstream append(In(file), std::ios::binary | std::ios::app);
      append << last.substr(15);
    }
    const ToolRun grown = Run({"S", c.name, file});
    EXPECT_EQ(c.exit_code, grown.exit_code) << grown.err;
    EXPECT_EQ("1 Saetze kopiert aus Datei " + file + " \n", grown.out);
    EXPECT_NE(std::string::npos,
              grown.err.find("Warnung: Eingabedatei '" + file +
                             "' ist seit dem letzten Lauf gewachsen: "
                             "Fortsetzung ab Satz " +
                             std::to_string(kBookings + 1) + "\n"))
        << grown.err;
    const ToolRun after = Run({"S", c.name, file});
    EXPECT_EQ(c.exit_code, after.exit_code) << after.err;
    EXPECT_EQ(0, Written(after));

    const Kept kept = KeptOf(input + last, c.name, {In(file)});
    ExpectEachOnce(kept, kBookings + 1);
    EXPECT_EQ(c.one_rejected ? 1 : 0, kept.in_files);
  }
}

TEST_F(EdgesTest, HardLinkAndSymbolicLinkAtOnceWriteTheFileOnce) {
  constexpr int kBookings = 300;
  const std::string input = NumberedBookings(kBookings);
  dir_.Write("in.txt", input);
  fs::create_hard_link(In("in.txt"), In("hard.txt"));
  fs::create_symlink("in.txt", In("soft.txt"));
  ToolProcess hard(dir_.path(), {"S", "Links", "hard.txt"}, "hard");
  ToolProcess soft(dir_.path(), {"S", "Links", "soft.txt"}, "soft");
  const ToolRun hard_run = hard.Wait();
  const ToolRun soft_run = soft.Wait();
  const bool hard_sent = Written(hard_run) > 0;
  const ToolRun& sender = hard_sent ? hard_run : soft_run;
  EXPECT_EQ(0, sender.exit_code) << sender.err;
  EXPECT_EQ(kBookings, Written(sender)) << sender.out;
  // The side files of a symbolic link lie beside the file it leads to.
  if (hard_sent) {
    const std::string record =
        fs::canonical(In("in.txt")).string() + ".kfx/pos";
    ExpectSentNothing(soft_run, "soft.txt", record);
  } else {
    ExpectSentNothing(hard_run, "hard.txt", "hard.txt.kfx/pos");
  }
  // Each of the three names finds the file finished.
  for (const char* name : {"in.txt", "hard.txt", "soft.txt", "in.txt"}) {
    SCOPED_TRACE(name);
    const ToolRun again = Run({"S", "Links", name});
    EXPECT_EQ(0, again.exit_code) << again.err;
    EXPECT_EQ(0, Written(again)) << again.out;
  }
  ExpectEachOnce(KeptOf(input, "Links", {In("in.txt"), In("hard.txt")}),
                 kBookings);
}

TEST_F(EdgesTest, FileRenamedAfterAKillIsFinishedUnderItsNewName) {
  constexpr int kBookings = 600;
  const struct {
    const char* name;
    bool keep_old_name;  // a hard link, not a rename
  } kCases[] = {
      {"Renamed", false},
      {"Linked", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string input = NumberedBookings(kBookings);
    const std::string old_name = std::string(c.name) + ".txt";
    const std::string new_name = old_name + ".run";
    dir_.Write(old_name, input);
    KillAfter(c.name, old_name, 100);
    const int rows_before = CountOf(c.name);
    ASSERT_LT(rows_before, kBookings) << "the run was not cut off";
    if (c.keep_old_name)
      fs::create_hard_link(In(old_name), In(new_name));
    else
      fs::rename(In(old_name), In(new_name));

    const ToolRun run = Run({"S", c.name, new_name});
    EXPECT_EQ(0, run.exit_code) << run.err;
    EXPECT_EQ(kBookings - rows_before, Written(run)) << run.out;
    EXPECT_TRUE(run.err.starts_with(
        "Warnung: Eingabedatei war '" + old_name +
        "': Fortschritt, Fehler- und Zweifelsdatei uebernommen\n"
        "Warnung: Fortsetzung eines abgebrochenen Laufs ab Satz "))
        << run.err;
    if (c.keep_old_name) {
      // The old name is still the same file: finished too.
      const ToolRun old_again = Run({"S", c.name, old_name});
      EXPECT_EQ(0, old_again.exit_code) << old_again.err;
      EXPECT_EQ(0, Written(old_again)) << old_again.out;
    }
    const ToolRun again = Run({"S", c.name, new_name});
    EXPECT_EQ(0, again.exit_code) << again.err;
    EXPECT_EQ(0, Written(again)) << again.out;
    ExpectEachOnce(KeptOf(input, c.name, {In(old_name), In(new_name)}),
                   kBookings);
  }
}

// A record that tells nothing is kept aside, and the file is sent from its
// first booking with the table looked up: what the runs wrote is passed
// over, the rest sent, each booking once.
TEST_F(EdgesTest, ProgressRecordCutShortIsProvedAgainstTheTable) {
  constexpr int kBookings = 600;
  for (const int length : {0, 100}) {
    const std::string terminal = "Cut" + std::to_string(length);
    SCOPED_TRACE(terminal);
    const std::string file = terminal + ".txt";
    const std::string input = NumberedBookings(kBookings);
    dir_.Write(file, input);
    KillAfter(terminal, file, 100);
    const int rows_before = CountOf(terminal);
    ASSERT_LT(rows_before, kBookings) << "the run was not cut off";
    ASSERT_GT(fs::file_size(In(file + ".kfx/pos")), 100u);
    fs::resize_file(In(file + ".kfx/pos"), length);
    const ToolRun run = Run({"S", terminal, file});
    EXPECT_EQ(0, run.exit_code) << run.err;
    EXPECT_NE(std::string::npos,
              run.err.find("Warnung: Fortschrittsdatei '" + file +
                           ".kfx/pos' ist unlesbar: gesichert als '"))
        << run.err;
    EXPECT_NE(std::string::npos,
              run.err.find("Warnung: " + std::to_string(rows_before) +
                           " Buchungen standen schon in der Tabelle"))
        << run.err;
    EXPECT_EQ(kBookings - rows_before, Written(run)) << run.out;
    const ToolRun again = Run({"S", terminal, file});
    EXPECT_EQ(0, again.exit_code) << again.err;
    EXPECT_EQ(0, Written(again)) << again.out;
    ExpectEachOnce(KeptOf(input, terminal, {In(file)}), kBookings);
  }
}

TEST_F(EdgesTest, ResumeForAnotherTargetSendsNothingAndNamesBoth) {
  constexpr int kBookings = 600;
  // A second data source for the same database.
  const std::string cluster_sources =
      FileContent(fs::path(KFX_TESTDB_DIR) / "odbc" / "odbc.ini");
  const std::string odbc_ini = In("odbc.ini").string();
  dir_.Write("odbc.ini", cluster_sources +
                             "\n[KFX_PG2]\nDriver=PostgreSQL "
                             "Unicode\nServername=" +
                             std::string(KFX_TESTDB_DIR) +
                             "\nPort=54329\nDatabase=vrkdb\n");
  const std::string input = NumberedBookings(kBookings);
  dir_.Write("in.txt", input);
  KillAfter("Target", "in.txt", 100);
  const int rows_before = CountOf("Target");
  ASSERT_LT(rows_before, kBookings) << "the run was not cut off";

  // The target as the database reports it: the cluster's identifier, the
  // database, the user the login became.
  const std::string sent_to =
      ", Datenbank vrkdb, Benutzer vrk, DB_SYSTEM ORACLE, Terminal Target, "
      "jetzt Server ";
  const struct {
    const char* name;
    std::string settings;
    const char* terminal;
    std::string now;  // the target the refused run names
  } kCases[] = {
      {"login", SettingsWithLogin("vrkpw", "vrkpw-secret", "KFX_PG", "ORACLE"),
       "Target",
       ", Datenbank vrkdb, Benutzer vrkpw, DB_SYSTEM ORACLE, Terminal Target"},
      {"terminal", SettingsFile("KFX_PG", "ORACLE"), "Other",
       ", Datenbank vrkdb, Benutzer vrk, DB_SYSTEM ORACLE, Terminal Other"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    dir_.Write("DHWEB05S.TXT", c.settings);
    const ToolRun run = Run({"S", c.terminal, "in.txt"}, odbc_ini);
    EXPECT_EQ(6, run.exit_code) << run.err;
    EXPECT_EQ(0, Written(run)) << run.out;
    EXPECT_NE(std::string::npos,
              run.err.find("Warnung: Eingabedatei wurde an ein anderes Ziel "
                           "gesendet (Server "))
        << run.err;
    EXPECT_NE(std::string::npos, run.err.find(sent_to)) << run.err;
    EXPECT_NE(std::string::npos,
              run.err.find(
                  c.now + "): nichts gesendet. Mit dem alten Ziel fertig "
                          "senden, oder die Fortschrittsdatei 'in.txt.kfx/pos' "
                          "entfernen\n"))
        << run.err;
    EXPECT_EQ(rows_before, CountOf("Target"));
    EXPECT_EQ(0, CountOf("Other"));
  }

  // Another data source for the same database and user is the same
  // target: the file is finished there, once.
  dir_.Write("DHWEB05S.TXT", SettingsFile("KFX_PG2", "ORACLE"));
  ToolRun last;
  EXPECT_EQ(kBookings - rows_before,
            RunUntilDone({"S", "Target", "in.txt"}, &last, odbc_ini));
  EXPECT_EQ(0, last.exit_code) << last.err;
  ExpectEachOnce(KeptOf(input, "Target", {In("in.txt")}), kBookings);
  EXPECT_EQ(0, CountOf("Other"));
}

// The database answers who it is with an error of the moment (out of
// memory here, by a function of the user's that stands in for the one asked
// for): nothing is sent on the driver's answers in its place, which would
// stay the file's target and turn the next run, the query answered again,
// away from the same database and user.
TEST_F(EdgesTest, IdentityAskedInAVainMomentDoesNotBecomeTheTarget) {
  struct DropOnExit {
    ~DropOnExit() { Sql("drop function if exists public.pg_control_system()"); }
  } drop;
  Sql("create function public.pg_control_system() returns table "
      "(system_identifier bigint) language plpgsql as $$ begin raise "
      "exception 'out of memory' using errcode = '53200'; end $$");
  dir_.Write("in.txt", NumberedBookings(3));
  const ToolRun vain = Run({"S", "Vain", "in.txt"});
  EXPECT_EQ(4, vain.exit_code) << vain.err;
  EXPECT_EQ(0, CountOf("Vain"));
  EXPECT_NE(std::string::npos, (vain.out + vain.err).find("SQLSTATE 53200"))
      << vain.out << vain.err;

  Sql("drop function public.pg_control_system()");
  ToolRun last;
  EXPECT_EQ(3, RunUntilDone({"S", "Vain", "in.txt"}, &last));
  EXPECT_EQ(0, last.exit_code) << last.err;
  const std::string input = NumberedBookings(5);
  dir_.Write("in.txt", input);
  const ToolRun grown = Run({"S", "Vain", "in.txt"});
  EXPECT_EQ(0, grown.exit_code) << grown.err;
  ExpectEachOnce(KeptOf(input, "Vain", {In("in.txt")}), 5);
}

}  // namespace
