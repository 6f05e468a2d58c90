// The whole run through the fake database: what reaches the table, what the
// console shows, what lands in the reject file and the exit code, for the
// runs and faults an operator meets.

#include <filesystem>
#include <string>
#include <vector>

#include "lookup_answers.h"
#include "occurrences.h"
#include "run_fixture.h"

namespace {

using RunDriverTest = RunFixture;

const std::string kFirst = Booking("4711", "150306", "073015", "01", '1');
const std::string kSecond = Booking("4712", "150306", "073100", "02", 'G');
const std::string kThird = Booking("4713", "150306", "160000", "01", '2');

// The Oracle statement of kSecond as the third argument's run sends it.
const std::string kSecondStatement =
    "INSERT INTO VORKALIN.Vrk402Zpk (ZpkTrm, ZpkAsw, ZpkDtm, ZpkUhr, ZpkLes, "
    "ZpkZus, ZpkLfd) VALUES('ZutCtrl', '4712', to_date('150306','ddmmyy'), "
    "to_date('073100','hh24miss'), 02, 200, '002')";

TEST_F(RunDriverTest, TypicalRunWritesEveryBookingOnOneConnection) {
  WriteBookings({kFirst, kSecond, kThird});
  EXPECT_EQ(0, RunTool());
  EXPECT_EQ(CountLine(3), console_.out);
  EXPECT_EQ("", console_.err);
  const std::vector<Text> table = database_.Table();
  ASSERT_EQ(3u, table.size());
  EXPECT_NE(std::string::npos, table[0].find("'4711'"));
  EXPECT_NE(std::string::npos, table[0].find("'001'"));
  EXPECT_NE(std::string::npos, table[2].find("'003'"));
  EXPECT_EQ(1u, database_.Opens().size());
  EXPECT_FALSE(Exists("in.txt.bad"));

  // The same command again: the file is known as sent.
  console_.out.clear();
  EXPECT_EQ(0, RunTool());
  EXPECT_EQ(CountLine(0), console_.out);
  EXPECT_EQ("Warnung: Eingabedatei '" + input_path() +
                "' wurde schon uebertragen: nichts gesendet (erneut senden: '" +
                input_path() + ".kfx/pos' entfernen)\n",
            console_.err);
  EXPECT_EQ(3u, database_.Table().size());
}

TEST_F(RunDriverTest, SettingsReachTheConnection) {
  temp_.Write("DHWEB05S.TXT",
              ";S;\n1;LOGIN;Zeit\xFC\n;S;\n2;PASS;geheim\n;S;\n3;DATABASE;"
              "ZUT_PROD\n;S;\n4;DB_SYSTEM;MSSQL\n");
  WriteBookings({kFirst});
  EXPECT_EQ(0, RunTool());
  const std::vector<ConnectSettings> opens = database_.Opens();
  ASSERT_EQ(1u, opens.size());
  EXPECT_EQ("ZUT_PROD", opens[0].data_source);
  EXPECT_EQ("Zeit\xFC", opens[0].user);
  EXPECT_EQ("geheim", opens[0].password);
  // OPEN MODE=READ/WRITE and SQLPASSTHRU MODE=SHARED AUTOCOMMIT as stored.
  EXPECT_FALSE(opens[0].read_only);
  EXPECT_TRUE(opens[0].autocommit);
  ASSERT_EQ(1u, database_.Table().size());
  EXPECT_TRUE(
      database_.Table()[0].starts_with("INSERT INTO VORKALIN.VRK402ZPK"));
}

TEST_F(RunDriverTest, FailedStatementIsReportedRejectedAndTheRunGoesOn) {
  WriteBookings({kFirst, kSecond, kThird});
  database_.FailStatement(At::Insert(2), "SQLSTATE 23505: duplicate key");
  EXPECT_EQ(2, RunTool());
  EXPECT_EQ("Exception bei Datenbank Open\n" + kSecondStatement +
                "\r\nSQLSTATE 23505: duplicate key\n\n" + CountLine(2),
            console_.out);
  EXPECT_EQ("Warnung: 1 Buchungen nicht geschrieben, gesichert in '" +
                input_path() + ".bad'\n",
            console_.err);
  EXPECT_EQ(kSecond, Content("in.txt.bad"));
  ASSERT_EQ(2u, database_.Table().size());
  EXPECT_NE(std::string::npos, database_.Table()[1].find("'003'"));
  EXPECT_EQ(1u, database_.Opens().size());
}

TEST_F(RunDriverTest, LostConnectionIsReopenedAndTheBookingLookedUp) {
  // Committed or not before the connection went, the booking is in the
  // table once after the look-up on a new connection, and the run goes on.
  for (const bool committed : {false, true}) {
    SCOPED_TRACE(committed ? "committed" : "not committed");
    database_ = FakeDatabase();
    std::filesystem::remove_all(temp_.File("in.txt.kfx"));
    WriteBookings({kFirst, kSecond, kThird});
    database_.AnswerQueries(
        LookupAnswers(kFirst + kSecond + kThird, "ZutCtrl", "ORACLE"));
    database_.LoseConnectionAt(At::Insert(2), committed);
    console_.out.clear();
    console_.err.clear();
    EXPECT_EQ(0, RunTool()) << console_.err;
    EXPECT_NE(std::string::npos,
              console_.out.find("\r\nSQLSTATE 08S01: connection lost\n\n"));
    EXPECT_TRUE(console_.out.ends_with(CountLine(3))) << console_.out;
    EXPECT_EQ(
        "Warnung: Verbindung bei Satz 2 verloren: neue Verbindung, die "
        "Buchung wird nachgesehen\n",
        console_.err);
    EXPECT_EQ(InsertsFor(kFirst + kSecond + kThird, "ZutCtrl", "ORACLE"),
              database_.Table());
    // The first booking's look-up before it went out, and the lost one's.
    EXPECT_EQ(2u, database_.Queries().size());
    EXPECT_FALSE(Exists("in.txt.bad"));
  }
}

TEST_F(RunDriverTest, ConnectionLostTooOftenStopsTheRunAtTheBooking) {
  WriteBookings({kFirst, kSecond, kThird});
  database_.AnswerQueries(
      LookupAnswers(kFirst + kSecond + kThird, "ZutCtrl", "ORACLE"));
  // Lost under the second booking four times, each reopen looking it up:
  // the fourth loss is one too many for a run.
  for (int loss = 0; loss < 4; ++loss)
    database_.LoseConnectionAt(At::Insert(2 + loss), /*committed=*/false);
  EXPECT_EQ(4, RunTool());
  EXPECT_EQ(3u, Occurrences(console_.err, " verloren: neue Verbindung"));
  EXPECT_NE(std::string::npos,
            console_.err.find("Warnung: keine Antwort der Datenbank auf Satz "
                              "2: Lauf angehalten"))
      << console_.err;
  EXPECT_FALSE(Exists("in.txt.bad"));
  EXPECT_EQ(1u, database_.Table().size());
  EXPECT_EQ(0, database_.connected_count());
  EXPECT_EQ(0, RunTool()) << console_.err;
  EXPECT_EQ(InsertsFor(kFirst + kSecond + kThird, "ZutCtrl", "ORACLE"),
            database_.Table());
}

TEST_F(RunDriverTest, RefusedOpensLeaveEveryBookingForTheNextRun) {
  WriteBookings({kFirst, kSecond, kThird});
  database_.RefuseOpens(2, "SQLSTATE 08001: connection refused");
  EXPECT_EQ(4, RunTool());
  EXPECT_EQ(2u, Occurrences(console_.out, "Exception bei Datenbank Open\n"));
  EXPECT_EQ(2u, Occurrences(console_.out,
                            "SQLSTATE 08001: connection "
                            "refused\n\n"));
  EXPECT_TRUE(console_.out.ends_with(CountLine(0)));
  EXPECT_FALSE(Exists("in.txt.bad"));
  EXPECT_EQ(3u, database_.Opens().size());
  EXPECT_TRUE(database_.Table().empty());
  EXPECT_EQ(0, RunTool());
  EXPECT_EQ(3u, database_.Table().size());
}

TEST_F(RunDriverTest, RefusedRecordIsNeverSent) {
  const std::string quoted_reader =
      Booking("4712", "150306", "073100", "'0", '1');
  WriteBookings({kFirst, quoted_reader, kThird});
  EXPECT_EQ(2, RunTool());
  EXPECT_NE(std::string::npos,
            console_.out.find("\r\nSatz nicht gesendet: Sonderzeichen in "
                              "Leser (Stelle 27-28) oder Buchungsart "
                              "(Stelle 29)\n\n"));
  EXPECT_TRUE(console_.out.ends_with(CountLine(2)));
  EXPECT_EQ(quoted_reader, Content("in.txt.bad"));
  // The two INSERTs, and the look-up of the first before it went out.
  EXPECT_EQ(3, database_.statements());
  EXPECT_EQ(2u, database_.Table().size());
}

TEST_F(RunDriverTest, BlankCodesAndLeftoversSendNothing) {
  temp_.Write("in.txt",
              Booking("4711", "150306", "073015", "01", ' ') + kFirst + "12");
  EXPECT_EQ(0, RunTool({"/d"}));
  EXPECT_EQ(1u, database_.Table().size());
  // A record without a code is no booking: it takes no running number.
  EXPECT_NE(std::string::npos, database_.Table()[0].find("'001'"));
  EXPECT_NE(std::string::npos, console_.out.find("  Restlaenge = '31'\n"));
  EXPECT_NE(std::string::npos, console_.out.find("  Restlaenge = '2'\n"));
  EXPECT_EQ(
      "Warnung: 2 Zeichen am Dateiende sind kein vollstaendiger Satz und "
      "wurden nicht uebertragen\n",
      console_.err);
}

TEST_F(RunDriverTest, EachRunStartsFromNothingTheLastOneLeft) {
  WriteBookings({kFirst, kSecond});
  EXPECT_EQ(0, RunTool({"/D"}));
  console_.out.clear();
  temp_.Write("DHWEB05S.TXT", SettingsFile("OTHER", "MSSQL"));
  std::filesystem::remove(temp_.File("in.txt.kfx/pos"));  // sent again
  EXPECT_EQ(0, RunTool());
  EXPECT_EQ(CountLine(2), console_.out);
  const std::vector<Text> table = database_.Table();
  ASSERT_EQ(4u, table.size());
  EXPECT_NE(std::string::npos, table[2].find("'001'"));
  EXPECT_EQ("OTHER", database_.Opens().back().data_source);
}

}  // namespace

namespace {

// Stored means one row: an INSERT the database took and stored nowhere (a
// trigger that turns it away) is not counted as copied but kept as a
// reject; one that stored two rows is kept in the doubt file for a look.
TEST_F(RunDriverTest, RowsTheDatabaseStoredDecideWhatWasWritten) {
  WriteBookings({kFirst, kSecond, kThird});
  database_.StoreRowsAt(At::Insert(2), 0);
  database_.StoreRowsAt(At::Insert(3), 2);
  EXPECT_EQ(2, RunTool());
  EXPECT_NE(std::string::npos, console_.out.find(CountLine(1))) << console_.out;
  EXPECT_NE(std::string::npos,
            console_.out.find("Die Datenbank hat keine Zeile gespeichert"))
      << console_.out;
  EXPECT_NE(std::string::npos,
            console_.err.find("Warnung: Buchung in Satz 2 von der Datenbank "
                              "angenommen, aber keine Zeile gespeichert"))
      << console_.err;
  EXPECT_NE(std::string::npos,
            console_.err.find("Warnung: Buchung in Satz 3 hat 2 Zeilen "
                              "gespeichert: in der Zweifelsdatei"))
      << console_.err;
  EXPECT_EQ(kSecond, Content("in.txt.bad"));
  EXPECT_NE(std::string::npos, Content("in.txt.doubt").find(kThird));
  EXPECT_EQ(3u, database_.Table().size());
  // Settled: the same command again sends nothing and ends the same way.
  EXPECT_EQ(2, RunTool());
  EXPECT_EQ(3u, database_.Table().size());
}

}  // namespace

namespace {

// An answer of the moment is no reject: the booking is tried again, and
// where the database still cannot take it, the run stops (4) with nothing
// rejected and the next run sends it, once.
TEST_F(RunDriverTest, AnswerOfTheMomentIsTriedAgainNeverRejected) {
  WriteBookings({kFirst, kSecond, kThird});
  database_.AnswerQueries(
      LookupAnswers(kFirst + kSecond + kThird, "ZutCtrl", "ORACLE"));
  database_.FailStatement(At::Insert(2), "SQLSTATE 40P01: deadlock detected");
  EXPECT_EQ(0, RunTool()) << console_.err;
  EXPECT_EQ(3u, database_.Table().size());
  EXPECT_FALSE(Exists("in.txt.bad"));

  // Four tries of the same booking, each refused for the moment.
  temp_.Write("in.txt", kFirst + kSecond + kThird + kFirst);
  std::filesystem::remove_all(temp_.File("in.txt.kfx"));
  database_ = FakeDatabase();
  database_.AnswerQueries(
      LookupAnswers(kFirst + kSecond + kThird + kFirst, "ZutCtrl", "ORACLE"));
  for (int attempt = 2; attempt <= 5; ++attempt) {
    database_.FailStatement(At::Insert(attempt),
                            "SQLSTATE 53100: could not extend file");
  }
  console_.err.clear();
  EXPECT_EQ(4, RunTool());
  EXPECT_NE(std::string::npos,
            console_.err.find("Warnung: Datenbank nimmt Satz 2 gerade nicht "
                              "an (SQLSTATE 53100: could not extend file, 4 "
                              "Versuche)"))
      << console_.err;
  EXPECT_FALSE(Exists("in.txt.bad"));
  EXPECT_EQ(1u, database_.Table().size());
  EXPECT_EQ(0, RunTool()) << console_.err;
  EXPECT_EQ(4u, database_.Table().size());
  EXPECT_FALSE(Exists("in.txt.bad"));
}

}  // namespace

namespace {

// With no connection to be had, a record the tool refuses itself is still
// reported with its own refusal, not the connection's; the run that reaches
// it once a connection opens keeps it as a reject, once.
TEST_F(RunDriverTest, OwnRefusalIsReportedWhateverTheConnection) {
  const std::string quoted_reader =
      Booking("4712", "150306", "073100", "'0", '1');
  WriteBookings({kFirst, quoted_reader, kThird});
  database_.RefuseOpens(100, "SQLSTATE 08001: could not connect to server");
  EXPECT_EQ(4, RunTool());
  EXPECT_NE(std::string::npos,
            console_.out.find("\r\nSatz nicht gesendet: Sonderzeichen in "
                              "Leser (Stelle 27-28) oder Buchungsart "
                              "(Stelle 29)\n\n"))
      << console_.out;
  EXPECT_FALSE(Exists("in.txt.bad"));
  database_.RefuseOpens(0);
  EXPECT_EQ(2, RunTool());
  EXPECT_EQ(quoted_reader, Content("in.txt.bad"));
  EXPECT_EQ(2u, database_.Table().size());
}

}  // namespace

namespace {

// The same answer about the statement for three bookings in a row is a
// refusal of every booking: the run goes back to the first of them, keeps
// none as a reject and waits for the operator; mended, the same command
// sends from there, each booking once. Two in a row are rejects.
TEST_F(RunDriverTest, RefusalOfEveryBookingKeepsNoneAsARejectAndWaits) {
  const std::string fourth = Booking("4714", "150306", "073200", "01", '1');
  WriteBookings({kFirst, kSecond, kThird, fourth});
  for (int insert = 2; insert <= 4; ++insert) {
    database_.FailStatement(At::Insert(insert),
                            "SQLSTATE 42501: permission denied for table");
  }
  EXPECT_EQ(6, RunTool());
  EXPECT_NE(std::string::npos,
            console_.err.find("Warnung: Datenbank weist jede Buchung gleich "
                              "ab (SQLSTATE 42501: permission denied for "
                              "table): keine davon in der Fehlerdatei"))
      << console_.err;
  EXPECT_EQ("", Content("in.txt.bad"));
  EXPECT_EQ(1u, database_.Table().size());
  EXPECT_EQ(0, RunTool()) << console_.err;
  EXPECT_EQ(4u, database_.Table().size());
  EXPECT_EQ("", Content("in.txt.bad"));

  temp_.Write("in.txt", kFirst + kSecond + kThird + fourth);
  std::filesystem::remove_all(temp_.File("in.txt.kfx"));
  database_ = FakeDatabase();
  for (int insert = 2; insert <= 3; ++insert) {
    database_.FailStatement(At::Insert(insert),
                            "SQLSTATE 42501: permission denied for table");
  }
  EXPECT_EQ(2, RunTool());
  EXPECT_EQ(kSecond + kThird, Content("in.txt.bad"));
}

}  // namespace
