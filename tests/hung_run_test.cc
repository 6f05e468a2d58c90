// The built tool against a real server that freezes after the run has
// rejected bookings, with a run log: the watchdog's thread ends the run while
// the run's own thread has printed, counted and logged before. Built with
// ThreadSanitizer (KFX_TSAN) this is the run that shows whether the two
// threads race; a race ends the tool (halt_on_error) with another exit code.

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "e2e_support.h"
#include "fault_support.h"

namespace {

TEST(HungRunTest, WatchdogEndsTheRunAfterRejectedBookingsAndClosesTheLog) {
  ScopedTempDir dir;
  // The tool logs in as vrkpw, so its server process can be told apart.
  dir.Write("DHWEB05S.TXT",
            SettingsWithLogin("vrkpw", "vrkpw-secret", "KFX_PG", "ORACLE") +
                ";S;\n5;QUERY_TIMEOUT;1\n;S;\n6;LOG_FILE;run.log\n");
  // 150 bookings, then ones the server refuses (no 32nd of the 13th month),
  // among which it freezes: the run's thread has counted and printed since
  // its last booking written when the watchdog's thread ends the run.
  std::string input = NumberedBookings(150);
  for (int i = 1; i <= 3000; ++i)
    input += Booking("X" + std::to_string(i), "321399", "073015", "03", '1');
  dir.Write("in.txt", input);
  Sql("delete from vorkalin.vrk402zpk where zpktrm = 'Hung'");

  ToolProcess tool(dir.path(), {"S", "Hung", "in.txt"});
  ASSERT_TRUE(WaitForRows("Hung", 150, 60));
  const std::string pid_text =
      Sql("select pid from pg_stat_activity where usename = 'vrkpw'");
  ASSERT_FALSE(pid_text.empty());
  const pid_t backend = std::stoi(pid_text);
  ASSERT_EQ(0, ::kill(backend, SIGSTOP));
  const ToolRun run = tool.Wait();
  ::kill(backend, SIGCONT);
  // The statement it was frozen in is not taken back; the next run looks it
  // up. Its server process is not left behind for the next test.
  Sql("select pg_terminate_backend(" + pid_text + ")");

  EXPECT_EQ(std::string::npos, run.err.find("ThreadSanitizer")) << run.err;
  EXPECT_EQ(4, run.exit_code) << run.err;
  const std::string rejects = FileContent(dir.path() / "in.txt.bad");
  const size_t refused = rejects.size() / 29;
  EXPECT_GT(refused, 0u);
  EXPECT_LT(refused, 3000u) << "the run ended before the server froze";
  EXPECT_EQ(refused, Occurrences(run.out, "Exception bei Datenbank Open\n"));
  const std::string hang_end =
      "Warnung: keine Antwort der Datenbank seit 46 s: Lauf abgebrochen\n";
  EXPECT_NE(std::string::npos, run.err.find(hang_end)) << run.err;
  EXPECT_TRUE(run.err.ends_with(
      "Warnung: Lauf nicht beendet: denselben Befehl noch einmal "
      "ausfuehren\n"))
      << run.err;
  EXPECT_TRUE(run.out.ends_with(" Saetze kopiert aus Datei in.txt \n"));

  // The log took everything the console got, and then its closing line.
  const std::string log = FileContent(dir.path() / "run.log");
  const std::string count_line =
      run.out.substr(run.out.rfind('\n', run.out.size() - 2) + 1);
  EXPECT_NE(std::string::npos, log.find(hang_end + count_line)) << log;
  const std::string written = count_line.substr(0, count_line.find(' '));
  EXPECT_TRUE(
      log.ends_with("Warnung: Lauf nicht beendet: denselben Befehl noch einmal "
                    "ausfuehren\n==== Ende: " +
                    written + " geschrieben, " + std::to_string(refused) +
                    " nicht geschrieben, 0 zweifelhaft, 0 fuer den "
                    "naechsten Lauf, Fehlerdatei 'in.txt.bad', Exitcode 4\n"))
      << log;
}

}  // namespace
