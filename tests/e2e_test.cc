// The built tool, run as an operator runs it, against the throwaway
// PostgreSQL cluster (Oracle dialect through orafce) and a FreeTDS data
// source where no server listens.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "e2e_support.h"

namespace {

const std::string kBanner =
    "\n"
    "******************************************************\n"
    "** Firma       : Zutrittskontrolle per ODBC         **\n"
    "** Projekt     : KARVELION                          **\n"
    "** Tool        : Kfx28M4RBV                         **\n"
    "** Beschreibung:  \xDC"
    "bernahme der Zutrittsbuchungen   **\n"
    "**                aus der DHWEB71S in das Schema    **\n"
    "**                VORKALIN Tabelle Vrk402Zpk        **\n"
    "******************************************************\n"
    "\n";

const std::string kUsage =
    "Befehlsformat: \n"
    "Kfx28M4RBV.EXE Sektionname Terminalname Datei \n"
    "\n"
    "Sektionsname = Name der Sektion in der Ini-Datei     \n"
    "Terminalname = Parameter fuer das SQL-Statement      \n"
    "Datei        = Dateiname der Eingabedatei            \n"
    "\n"
    "Beispiel:\n"
    "Kfx28M4RBV.EXE DHWEB71S ZutCtrl AdminVR.ZutCtrl.dhweb71s.txt 1\n"
    "\n";

const std::string kCount = " Saetze kopiert aus Datei ";

class ToolTest : public ::testing::Test {
 protected:
  ScopedTempDir dir_;
};

TEST_F(ToolTest, TypicalRunLandsThreeNumberedRows) {
  dir_.Write("DHWEB05S.TXT", SettingsFile("KFX_PG", "ORACLE"));
  dir_.Write("bookings.txt", Booking("12345", "150306", "073015", "03", '1') +
                                 Booking("777", "311299", "235959", "12", 'G') +
                                 Booking("A-9", "010100", "000000", "01", 'A'));
  ToolRun run = RunTool(dir_.path(), {"DHWEB71S", "Typical", "bookings.txt"});
  EXPECT_EQ(0, run.exit_code) << run.out << run.err;
  EXPECT_EQ("3" + kCount + "bookings.txt \n", run.out);
  EXPECT_EQ("", run.err);
  EXPECT_EQ(
      "12345|2006-03-15 00:00:00|07:30:15|3|100|001\n"
      "777|2099-12-31 00:00:00|23:59:59|12|200|002\n"
      "A-9|2000-01-01 00:00:00|00:00:00|1|201|003\n",
      RowsOf("Typical"));
}

// The throwaway database answers the statements' to_date calls as Oracle
// does: the time column on the first day of the database's current month
// (orafce alone gives 1 January 1 BC), a two-digit year in the current
// century (311299 above is 2099-12-31 on Oracle).
TEST_F(ToolTest, TimeColumnLiesOnTheFirstDayOfTheCurrentMonth) {
  dir_.Write("DHWEB05S.TXT", SettingsFile("KFX_PG", "ORACLE"));
  dir_.Write("in.txt", Booking("1", "150306", "073015", "03", '1'));
  ToolRun run = RunTool(dir_.path(), {"S", "UhrDatum", "in.txt"});
  ASSERT_EQ(0, run.exit_code) << run.out << run.err;
  EXPECT_EQ(Sql("select to_char(date_trunc('month', localtimestamp), "
                "'YYYY-MM-DD \"07:30:15\"')"),
            Sql("select to_char(zpkuhr, 'YYYY-MM-DD HH24:MI:SS') from "
                "vorkalin.vrk402zpk where zpktrm = 'UhrDatum'"));
}

TEST_F(ToolTest, CharactersArriveAsTheyAreMeant) {
  dir_.Write("DHWEB05S.TXT", SettingsFile("KFX_PG", "ORACLE"));
  // The badge comes in Windows-1252 from the file, the terminal name in
  // UTF-8 from the command line; quotes stay data, and so does a backslash
  // in front of one (a database that took it for an escape would end the
  // literal at the second of the doubled quotes and read the rest as SQL).
  dir_.Write("in.txt",
             Booking("M\xFCller", "150306", "073015", "03", '1') +
                 Booking("O'Brien\x80", "150306", "073016", "03", '1') +
                 Booking("C:\\'x", "150306", "073017", "03", '1'));
  ToolRun run = RunTool(dir_.path(), {"S", "T\xC3\xBCr\\'", "in.txt"});
  EXPECT_EQ(0, run.exit_code) << run.out << run.err;
  EXPECT_EQ(
      "M\xC3\xBCller|2006-03-15 00:00:00|07:30:15|3|100|001\n"
      "O'Brien\xE2\x82\xAC|2006-03-15 00:00:00|07:30:16|3|100|002\n"
      "C:\\'x|2006-03-15 00:00:00|07:30:17|3|100|003\n",
      RowsOf("T\xC3\xBCr\\''"));
}

TEST_F(ToolTest, DebugModeTracesSettingsAndRecords) {
  dir_.Write("DHWEB05S.TXT", SettingsFile("KFX_PG", "ORACLE"));
  const std::string first = Booking("1", "150306", "073015", "03", ' ');
  const std::string second = Booking("2", "150306", "073015", "03", '1');
  dir_.Write("in.txt", first + second + "xy");
  ToolRun run = RunTool(dir_.path(), {"S", "Debug", "in.txt", "/d"});
  EXPECT_EQ(0, run.exit_code) << run.out << run.err;
  EXPECT_EQ(
      " DB-Informationen:\n  DbSys  = 'ORACLE'\n  DbName = 'KFX_PG'\n"
      "  DbUsr  = 'vrk'\n  DbPwd  = 'vrk'\n"
      "  Satz   = '" +
          first + "'\n  Restlaenge = '31'\n  Satz   = '" + second +
          "'\n  Restlaenge = '2'\n1" + kCount + "in.txt \n",
      run.out);
  EXPECT_NE(std::string::npos, run.err.find("2 Zeichen am Dateiende"));
  EXPECT_EQ("2|2006-03-15 00:00:00|07:30:15|3|100|001\n", RowsOf("Debug"));
}

TEST_F(ToolTest, FailedStatementsAreReportedAndTheRunGoesOn) {
  // SQL Server's CONVERT is a syntax error to this database.
  dir_.Write("DHWEB05S.TXT", SettingsFile("KFX_PG", "MSSQL"));
  dir_.Write("in.txt", Booking("1", "150306", "073015", "03", '1') +
                           Booking("2", "150306", "073015", "03", ' ') +
                           Booking("3", "150306", "073015", "03", 'A'));
  ToolRun run = RunTool(dir_.path(), {"S", "Mssql", "in.txt", "1"});
  EXPECT_EQ(2, run.exit_code) << run.out << run.err;
  EXPECT_EQ(2u, Occurrences(run.out, "Exception bei Datenbank Open\n"));
  EXPECT_EQ(0u, run.out.find("Exception bei Datenbank Open\nINSERT INTO "
                             "VORKALIN.VRK402ZPK(ZpkTrm, "));
  EXPECT_NE(std::string::npos, run.out.find("'001')\r\nSQLSTATE 42601: "));
  EXPECT_NE(std::string::npos, run.out.find("'002')\r\nSQLSTATE 42601: "));
  EXPECT_TRUE(run.out.ends_with("\n\n0" + kCount + "in.txt \n")) << run.out;
  EXPECT_EQ("", RowsOf("Mssql"));
}

TEST_F(ToolTest, UnreachableServerReportsEachBookingAndKeepsThemAll) {
  dir_.Write("DHWEB05S.TXT", SettingsFile("KFX_TDS", "MSSQL"));
  dir_.Write("in.txt", Booking("1", "150306", "073015", "03", '1') +
                           Booking("2", "150306", "073015", "03", '1'));
  ToolRun run = RunTool(dir_.path(), {"S", "Tds", "in.txt"});
  EXPECT_EQ(4, run.exit_code) << run.out << run.err;
  // Each booking tries to open the connection anew, and is reported; none
  // is a reject, as the database never saw it.
  EXPECT_EQ(2u, Occurrences(run.out, "\r\nSQLSTATE 08S01: ")) << run.out;
  EXPECT_TRUE(run.out.ends_with("0" + kCount + "in.txt \n"));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "in.txt.bad"));
}

TEST_F(ToolTest, UnknownDataSourceIsNamedInTheReport) {
  dir_.Write("DHWEB05S.TXT", SettingsFile("NO_SUCH_DSN", "ORACLE"));
  dir_.Write("in.txt", Booking("1", "150306", "073015", "03", '1'));
  ToolRun run = RunTool(dir_.path(), {"S", "Nodsn", "in.txt"});
  // A data source the driver manager does not know waits for the operator.
  EXPECT_EQ(6, run.exit_code) << run.err;
  EXPECT_NE(std::string::npos, run.out.find("\r\nSQLSTATE IM002: ")) << run.out;
  EXPECT_NE(std::string::npos, run.err.find("Anmeldung abgewiesen")) << run.err;
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "in.txt.bad"));
}

TEST_F(ToolTest, RefusedAndParameterisedRecordsAreReportedNotSent) {
  dir_.Write("DHWEB05S.TXT", SettingsFile("KFX_PG", "ORACLE"));
  dir_.Write("in.txt", Booking("quote", "150306", "073015", "0'", '1') +
                           Booking("colon", "150306", "073015", ":x", '1') +
                           Booking("ok", "150306", "073015", "03", '1'));
  ToolRun run = RunTool(dir_.path(), {"S", "Refused", "in.txt"});
  EXPECT_EQ(2, run.exit_code) << run.out << run.err;
  EXPECT_NE(std::string::npos,
            run.out.find("'001')\r\nSatz nicht gesendet: Sonderzeichen"));
  EXPECT_NE(std::string::npos, run.out.find("'002')\r\nParameter 'x' ohne"));
  EXPECT_TRUE(run.out.ends_with("1" + kCount + "in.txt \n"));
  EXPECT_EQ("ok|2006-03-15 00:00:00|07:30:15|3|100|003\n", RowsOf("Refused"));
}

TEST_F(ToolTest, ZeroByteDoesNotCutTheFile) {
  dir_.Write("DHWEB05S.TXT", SettingsFile("KFX_PG", "ORACLE"));
  std::string input = Booking("1", "150306", "073015", "03", '1');
  input[5] = '\0';  // in the badge's padding, which is trimmed off
  input += Booking("2", "150306", "073015", "03", '1');
  dir_.Write("in.txt", input);
  ToolRun run = RunTool(dir_.path(), {"S", "Zero", "in.txt"});
  EXPECT_EQ(0, run.exit_code) << run.out << run.err;
  EXPECT_EQ("2" + kCount + "in.txt \n", run.out);
  EXPECT_EQ(
      "1|2006-03-15 00:00:00|07:30:15|3|100|001\n"
      "2|2006-03-15 00:00:00|07:30:15|3|100|002\n",
      RowsOf("Zero"));
}

TEST_F(ToolTest, ArgumentAndSettingsErrors) {
  dir_.Write("DHWEB05S.TXT", SettingsFile("KFX_PG", "ORACLE"));
  ToolRun run = RunTool(dir_.path(), {"S", "T"});
  EXPECT_EQ(1, run.exit_code);
  EXPECT_EQ(kBanner + "Falsche Anzahl Parameter\n\n" + kUsage, run.out);

  ScopedTempDir empty;
  run = RunTool(empty.path(), {});
  EXPECT_EQ(5, run.exit_code);
  const std::string settings_error =
      kBanner +
      "Fehler beim Ermitteln der DB-Infos\n"
      "Quelle: '..\\..\\FILES\\KARVELION.INI'\n\n" +
      kUsage;
  EXPECT_EQ(settings_error, run.out);

  empty.Write("DHWEB05S.TXT", SettingsFile("KFX_PG", ""));
  run = RunTool(empty.path(), {"S", "T", "in.txt"});
  EXPECT_EQ(5, run.exit_code);
  EXPECT_EQ(settings_error, run.out);
}

TEST_F(ToolTest, SettingsAreFoundBesideAnInputInAnotherFolder) {
  ScopedTempDir data;
  data.Write("DHWEB05S.TXT", SettingsFile("KFX_PG", "ORACLE"));
  data.Write("in.txt", Booking("far", "150306", "073015", "03", '1'));
  const std::string input = (data.path() / "in.txt").string();
  ToolRun run = RunTool(dir_.path(), {"S", "Far", input});
  EXPECT_EQ(0, run.exit_code) << run.out;
  EXPECT_EQ("1" + kCount + input + " \n", run.out);
}

TEST_F(ToolTest, NothingToWriteIsStillASuccess) {
  dir_.Write("DHWEB05S.TXT", SettingsFile("KFX_PG", "ORACLE"));
  dir_.Write("short.txt", std::string(28, '1'));
  ToolRun run = RunTool(dir_.path(), {"S", "Short", "short.txt"});
  EXPECT_EQ(0, run.exit_code);
  EXPECT_EQ("0" + kCount + "short.txt \n", run.out);

  run = RunTool(dir_.path(), {"S", "Missing", "missing.txt"});
  EXPECT_EQ(0, run.exit_code);
  EXPECT_EQ("0" + kCount + "missing.txt \n", run.out);
  EXPECT_NE(std::string::npos, run.err.find("missing.txt"));
}

TEST_F(ToolTest, UnknownDatabaseSystemWritesNothingAndSaysSo) {
  dir_.Write("DHWEB05S.TXT", SettingsFile("KFX_PG", "oracle"));
  dir_.Write("in.txt", Booking("1", "150306", "073015", "03", '1') +
                           Booking("2", "150306", "073015", "03", '1'));
  ToolRun run = RunTool(dir_.path(), {"S", "Lower", "in.txt"});
  EXPECT_EQ(2, run.exit_code);
  EXPECT_EQ("0" + kCount + "in.txt \n", run.out);
  EXPECT_EQ(1u, Occurrences(run.err, "DB_SYSTEM 'oracle'")) << run.err;
  EXPECT_EQ("", RowsOf("Lower"));
}

TEST_F(ToolTest, LostConnectionIsOpenedAnewForTheNextBooking) {
  constexpr int kBookings = 4000;
  dir_.Write("DHWEB05S.TXT", SettingsFile("KFX_PG", "ORACLE"));
  std::string input;
  for (int i = 1; i <= kBookings; ++i) {
    char badge[16];
    std::snprintf(badge, sizeof badge, "B%05d", i);
    input += Booking(badge, "150306", "073015", "03", '1');
  }
  dir_.Write("in.txt", input);

  ToolRun run;
  std::thread tool([&] {
    run = RunTool(dir_.path(), {"S", "Lost", "in.txt"});
  });
  // Once the run is under way, the server ends the tool's session.
  bool terminated = false;
  for (int attempt = 0; attempt < 2000 && !terminated; ++attempt) {
    if (CountOf("Lost") >= 100) {
      terminated =
          Sql("select count(pg_terminate_backend(pid)) from "
              "pg_stat_activity where usename = 'vrk' and "
              "backend_type = 'client backend' and query like 'INSERT%' and "
              "pid <> pg_backend_pid()") == "1\n";
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  tool.join();
  ASSERT_TRUE(terminated) << "the run ended before its session could be ended";

  const size_t reported = Occurrences(run.out, "Exception bei Datenbank Open");
  // The statement in flight got no answer: it is reported, and the run
  // opens a new connection, looks it up (it may have been committed) and
  // goes on. (The session may also end between two statements; then the
  // next statement finds it gone.)
  EXPECT_LE(reported, 1u) << run.out;
  EXPECT_EQ(0, run.exit_code) << run.err;
  EXPECT_EQ(reported, Occurrences(run.err,
                                  " verloren: neue Verbindung, die "
                                  "Buchung wird nachgesehen\n"))
      << run.err;
  EXPECT_TRUE(
      run.out.ends_with(std::to_string(kBookings) + kCount + "in.txt \n"));
  EXPECT_EQ(kBookings, CountOf("Lost"));
  EXPECT_EQ(std::to_string(kBookings) + "\n",
            Sql("select count(distinct zpkasw) from vorkalin.vrk402zpk "
                "where zpktrm = 'Lost'"));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "in.txt.bad"));
}

TEST_F(ToolTest, OutputThatNobodyReadsDoesNotStopTheTransfer) {
  dir_.Write("DHWEB05S.TXT", SettingsFile("KFX_PG", "ORACLE"));
  std::string input;
  for (int i = 0; i < 300; ++i) {
    input += Booking("P" + std::to_string(i), "150306", "073015", "03", '1');
  }
  const struct {
    const char* terminal;
    const char* output;
  } kCases[] = {
      {"Pipe", " | head -c 1 >/dev/null; exit ${PIPESTATUS[0]}"},
      {"Closed", " >&-"},
  };
  for (const auto& c : kCases) {
    // A file of its own for each case: a finished file is not sent again.
    const std::string file = std::string(c.terminal) + ".txt";
    dir_.Write(file, input);
    const std::string command =
        ToolCommand(dir_.path(), {"S", c.terminal, file, "/D"}) + c.output;
    const int status = std::system(("bash -c " + ShellQuoted(command)).c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.terminal;
    EXPECT_EQ(300, CountOf(c.terminal)) << c.terminal;
  }
}

TEST_F(ToolTest, BookingsNotWrittenGoToTheRejectFileAndCanBeSentAgain) {
  dir_.Write("DHWEB05S.TXT", SettingsFile("KFX_PG", "ORACLE"));
  const std::string refused = Booking("refused", "150306", "073015", "0'", '1');
  const std::string bad_date = Booking("date", "311306", "073015", "03", '1');
  const std::string written = Booking("ok", "150306", "073015", "03", '1');
  const std::string no_booking =
      Booking("blank", "311306", "073015", "03", ' ');
  dir_.Write("in.txt", refused + written + bad_date + no_booking + "xy");
  dir_.Write("in.txt.bad", "from an earlier run");
  ToolRun run = RunTool(dir_.path(), {"S", "Reject", "in.txt"});
  EXPECT_EQ(2, run.exit_code) << run.out << run.err;
  EXPECT_EQ(refused + bad_date, FileContent(dir_.path() / "in.txt.bad"));
  EXPECT_NE(std::string::npos,
            run.err.find("Warnung: 2 Buchungen nicht geschrieben, gesichert "
                         "in 'in.txt.bad'\n"))
      << run.err;

  // Sent again, the rejects fail the same way and nothing else is sent.
  run = RunTool(dir_.path(), {"S", "Reject", "in.txt.bad"});
  EXPECT_EQ(2, run.exit_code);
  EXPECT_TRUE(run.out.ends_with("0" + kCount + "in.txt.bad \n"));
  EXPECT_EQ(refused + bad_date, FileContent(dir_.path() / "in.txt.bad.bad"));
  EXPECT_EQ(1, CountOf("Reject"));

  // Every booking of an unknown dialect is kept. The finished file is sent
  // again on purpose (its progress record removed), under the other setting.
  dir_.Write("DHWEB05S.TXT", SettingsFile("KFX_PG", "DB2"));
  std::filesystem::remove(dir_.path() / "in.txt.kfx/pos");
  run = RunTool(dir_.path(), {"S", "Reject", "in.txt"});
  EXPECT_EQ(2, run.exit_code) << run.out << run.err;
  EXPECT_EQ(refused + written + bad_date,
            FileContent(dir_.path() / "in.txt.bad"));
  EXPECT_EQ(1, CountOf("Reject"));
}

TEST_F(ToolTest, RunWithoutRejectsWritesNoRejectFile) {
  dir_.Write("DHWEB05S.TXT", SettingsFile("KFX_PG", "ORACLE"));
  dir_.Write("in.txt", Booking("ok", "150306", "073015", "03", '1'));
  ToolRun run = RunTool(dir_.path(), {"S", "NoReject", "in.txt"});
  EXPECT_EQ(0, run.exit_code) << run.out << run.err;
  EXPECT_EQ("", run.err);
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "in.txt.bad"));
}

// A booking is settled only once it is stored: where the reject file cannot
// take one, the run stops before it and the same command, once the file can
// be written, finishes the file with every booking once.
TEST_F(ToolTest, RejectFileThatCannotBeWrittenStopsTheRunUntilItCanBe) {
  dir_.Write("DHWEB05S.TXT", SettingsFile("KFX_PG", "ORACLE"));
  const std::string bad_date = Booking("date", "311306", "073015", "03", '1');
  dir_.Write("in.txt", Booking("ok1", "150306", "073015", "03", '1') +
                           bad_date +
                           Booking("ok2", "150306", "073015", "03", '1'));
  std::filesystem::create_directory(dir_.path() / "in.txt.bad");
  ToolRun run = RunTool(dir_.path(), {"S", "NoBad", "in.txt"});
  EXPECT_EQ(4, run.exit_code) << run.out << run.err;
  EXPECT_EQ(1u, Occurrences(run.out, "Exception bei Datenbank Open\n"));
  EXPECT_TRUE(run.out.ends_with("\n\n1" + kCount + "in.txt \n")) << run.out;
  EXPECT_EQ(
      "Warnung: Fehlerdatei 'in.txt.bad' kann nicht geschrieben werden\n"
      "Warnung: Lauf nicht beendet: denselben Befehl noch einmal "
      "ausfuehren\n",
      run.err);
  EXPECT_TRUE(std::filesystem::is_directory(dir_.path() / "in.txt.bad"));
  EXPECT_EQ("ok1|2006-03-15 00:00:00|07:30:15|3|100|001\n", RowsOf("NoBad"));

  std::filesystem::remove(dir_.path() / "in.txt.bad");
  run = RunTool(dir_.path(), {"S", "NoBad", "in.txt"});
  EXPECT_EQ(2, run.exit_code) << run.out << run.err;
  EXPECT_TRUE(run.out.ends_with("\n\n1" + kCount + "in.txt \n")) << run.out;
  EXPECT_NE(std::string::npos,
            run.err.find("Warnung: 1 Buchungen nicht geschrieben, gesichert "
                         "in 'in.txt.bad'\n"))
      << run.err;
  EXPECT_EQ(bad_date, FileContent(dir_.path() / "in.txt.bad"));
  EXPECT_EQ(
      "ok1|2006-03-15 00:00:00|07:30:15|3|100|001\n"
      "ok2|2006-03-15 00:00:00|07:30:15|3|100|003\n",
      RowsOf("NoBad"));
}

TEST_F(ToolTest, OlderRejectFileIsKeptAndALinkAtItsNameIsNotFollowed) {
  dir_.Write("DHWEB05S.TXT", SettingsFile("KFX_PG", "ORACLE"));
  const std::string bad_date = Booking("date", "311306", "073015", "03", '1');
  dir_.Write("in.txt", bad_date + Booking("ok", "150306", "073015", "03", '1'));
  // Yesterday's rejects, not yet sent again.
  dir_.Write("in.txt.bad", std::string(29 * 100, 'y'));
  ToolRun run = RunTool(dir_.path(), {"S", "OldBad", "in.txt"});
  EXPECT_EQ(2, run.exit_code);
  EXPECT_EQ(bad_date, FileContent(dir_.path() / "in.txt.bad"));
  std::string kept;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    if (entry.path().filename().string().starts_with("in.txt.bad."))
      kept = entry.path().filename().string();
  }
  EXPECT_EQ(std::string(29 * 100, 'y'), FileContent(dir_.path() / kept));
  EXPECT_EQ("Warnung: aeltere Fehlerdatei 'in.txt.bad' gesichert als '" + kept +
                "'\nWarnung: 1 Buchungen nicht geschrieben, gesichert in "
                "'in.txt.bad'\n",
            run.err);
  EXPECT_EQ(1, CountOf("OldBad"));

  // A link at the name, to the settings file: left alone, as the file, and
  // the run stops before the booking it cannot store. A file of its own: the
  // one above is finished.
  dir_.Write("link.txt",
             Booking("ok", "150306", "073015", "03", '1') + bad_date);
  std::filesystem::create_symlink("DHWEB05S.TXT", dir_.path() / "link.txt.bad");
  run = RunTool(dir_.path(), {"S", "LinkBad", "link.txt"});
  EXPECT_EQ(4, run.exit_code) << run.out << run.err;
  EXPECT_EQ(SettingsFile("KFX_PG", "ORACLE"),
            FileContent(dir_.path() / "DHWEB05S.TXT"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir_.path() / "link.txt.bad"));
  EXPECT_EQ(
      "Warnung: Fehlerdatei 'link.txt.bad' kann nicht geschrieben werden\n"
      "Warnung: Lauf nicht beendet: denselben Befehl noch einmal "
      "ausfuehren\n",
      run.err);
  EXPECT_EQ(1, CountOf("LinkBad"));

  // The link gone, the same command stores the booking and ends the file.
  std::filesystem::remove(dir_.path() / "link.txt.bad");
  run = RunTool(dir_.path(), {"S", "LinkBad", "link.txt"});
  EXPECT_EQ(2, run.exit_code) << run.out << run.err;
  EXPECT_TRUE(run.out.ends_with("\n\n0" + kCount + "link.txt \n")) << run.out;
  EXPECT_EQ(bad_date, FileContent(dir_.path() / "link.txt.bad"));
  EXPECT_EQ("ok|2006-03-15 00:00:00|07:30:15|3|100|001\n", RowsOf("LinkBad"));
}

}  // namespace

namespace {

// Runs one SQL command as the cluster's superuser (a trigger on the table,
// which the tool's roles may not make); its exit code.
int AsSuperuser(const std::string& sql) {
  return std::system(("psql -X -q -U postgres -v ON_ERROR_STOP=1 -o "
                      "/dev/null -c " +
                      ShellQuoted(sql))
                         .c_str());
}

// An INSERT the server takes and stores nowhere (a trigger that returns
// NULL for some badges) is not counted as copied: it is kept as a reject,
// the run ends with 2, and the count line says what the table holds.
TEST_F(ToolTest, InsertThatStoresNoRowIsNotCounted) {
  ASSERT_EQ(
      0, AsSuperuser("create function vorkalin.drop_nul() returns trigger "
                     "language plpgsql as $$ begin if new.zpkasw like 'NUL%' "
                     "then return null; end if; return new; end $$; "
                     "create trigger drop_nul before insert on "
                     "vorkalin.vrk402zpk for each row execute function "
                     "vorkalin.drop_nul()"));
  dir_.Write("DHWEB05S.TXT", SettingsFile("KFX_PG", "ORACLE"));
  dir_.Write("in.txt", Booking("A1", "150306", "073015", "03", '1') +
                           Booking("NUL2", "150306", "073015", "03", '1') +
                           Booking("A3", "150306", "073015", "03", '1'));
  const ToolRun run = RunTool(dir_.path(), {"S", "Nul", "in.txt"});
  const ToolRun again = RunTool(dir_.path(), {"S", "Nul", "in.txt"});
  EXPECT_EQ(0, AsSuperuser("drop trigger drop_nul on vorkalin.vrk402zpk; "
                           "drop function vorkalin.drop_nul()"));
  EXPECT_EQ(2, run.exit_code) << run.out << run.err;
  EXPECT_TRUE(run.out.ends_with("\n\n2" + kCount + "in.txt \n")) << run.out;
  EXPECT_NE(std::string::npos,
            run.err.find("Warnung: Buchung in Satz 2 von der Datenbank "
                         "angenommen, aber keine Zeile gespeichert"))
      << run.err;
  EXPECT_EQ(Booking("NUL2", "150306", "073015", "03", '1'),
            FileContent(dir_.path() / "in.txt.bad"));
  EXPECT_EQ(2, CountOf("Nul"));
  EXPECT_EQ(2, again.exit_code) << again.err;
  EXPECT_EQ(2, CountOf("Nul"));
}

}  // namespace

namespace {

// The server answers a deadlock for chosen badges the first times they come
// (a trigger, counted by a sequence): retried in the run, or left to the
// next run past the tries; never a reject, every booking once.
TEST_F(ToolTest, DeadlockAnswersAreTriedAgainNotRejected) {
  ASSERT_EQ(0, AsSuperuser(
                   "create sequence vorkalin.deadlocks; grant usage on "
                   "sequence vorkalin.deadlocks to public; "
                   "create function vorkalin.deadlock() returns trigger "
                   "language plpgsql as $$ begin if new.zpkasw like 'DL%' and "
                   "nextval('vorkalin.deadlocks') <= 6 then raise exception "
                   "'deadlock detected' using errcode = '40P01'; end if; "
                   "return new; end $$; "
                   "create trigger deadlock before insert on "
                   "vorkalin.vrk402zpk for each row execute function "
                   "vorkalin.deadlock()"));
  dir_.Write("DHWEB05S.TXT", SettingsFile("KFX_PG", "ORACLE") +
                                 ";S;\n5;RETRY_WAIT_MS;10\n;S;\n6;"
                                 "RETRY_ATTEMPTS;2\n");
  std::string input;
  for (const char* badge : {"A1", "DL2", "A3", "DL4", "A5"})
    input += Booking(badge, "150306", "073015", "03", '1');
  dir_.Write("in.txt", input);
  // DL2 fails three times (the run's tries): the run stops; the next run
  // meets three more for DL2 and stops again; the third sends the rest.
  std::vector<int> codes;
  for (int run = 0; run < 4; ++run)
    codes.push_back(RunTool(dir_.path(), {"S", "Dead", "in.txt"}).exit_code);
  EXPECT_EQ(0, AsSuperuser("drop trigger deadlock on vorkalin.vrk402zpk; "
                           "drop function vorkalin.deadlock(); "
                           "drop sequence vorkalin.deadlocks"));
  EXPECT_EQ((std::vector<int>{4, 4, 0, 0}), codes);
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "in.txt.bad"));
  EXPECT_EQ("A1|A3|A5|DL2|DL4|\n",
            Sql("select string_agg(trim(zpkasw), '|' order by zpkasw) || '|' "
                "from vorkalin.vrk402zpk where zpktrm = 'Dead'"));
}

}  // namespace

namespace {

// What the run keeps of a booking file holds its bookings: no one may read
// it whom the file itself keeps out.
TEST_F(ToolTest, KeptFilesAreNoMoreOpenThanTheBookingFile) {
  namespace fs = std::filesystem;
  dir_.Write("DHWEB05S.TXT", SettingsFile("KFX_PG", "ORACLE"));
  dir_.Write("in.txt", Booking("M1", "150306", "073015", "03", '1') +
                           Booking("M2", "311306", "073015", "03", '1') +
                           Booking("M3", "150306", "073015", "03", '1'));
  fs::permissions(dir_.path() / "in.txt",
                  fs::perms::owner_read | fs::perms::owner_write);
  const ToolRun run = RunTool(dir_.path(), {"S", "Modes", "in.txt"});
  EXPECT_EQ(2, run.exit_code) << run.out << run.err;
  const auto mode = [&](const std::string& name) {
    return fs::status(dir_.path() / name).permissions() & fs::perms::all;
  };
  const fs::perms owner_only = fs::perms::owner_read | fs::perms::owner_write;
  EXPECT_EQ(owner_only | fs::perms::owner_exec, mode("in.txt.kfx"));
  for (const char* name : {"in.txt.kfx/pos", "in.txt.kfx/rest", "in.txt.bad"})
    EXPECT_EQ(owner_only, mode(name)) << name;
}

}  // namespace
