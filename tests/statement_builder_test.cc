/*
 * Tests how BuildStatement turns one 29-character booking record into an INSERT for Oracle or SQL
 * Server, and how RefusalReason screens a record's unquoted fields. Both read the shared settings
 * DebugMode, TerminalName and DbSystem, which SetUp resets before each test. Build carries the
 * running number from one call to the next, so a test's calls depend on their order.
 */
#include "bookings/statement_builder.h"

#include <gtest/gtest.h>

#include <string>

#include "captured_console.h"
#include "run_state.h"

namespace {

// Badge 12345, 15.03.06 07:30:15, reader 03, code `code`.
std::string Record(char code, std::string badge = "12345") {
  // Pads or cuts the badge to 13 characters. The date then starts at offset 13 and the time at 19,
  // the reader takes 26–27 and the code sits at 28.
  badge.resize(13, ' ');
  return badge + "150306" + "073015" + "0" + "03" + code;
}

class StatementBuilderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // These settings outlive a single test, so each test that changes them would otherwise leak
    // into the next.
    DebugMode = false;
    TerminalName = "ZutCtrl";
    DbSystem = "ORACLE";
    sequence = 0;
  }

  // Builds the statement after the running number `sequence`, and moves it
  // on as the record loop does.
  std::string Build(const std::string& record) {
    // Pre-filled so a test can tell that a record yielding no statement empties the output rather
    // than leaving the old text.
    std::string statement = "left over";
    // BuildStatement returns the number to use next. From 0 the statement carries '001'.
    sequence = BuildStatement(record, sequence, &statement);
    return statement;
  }

  int sequence = 0;
};

TEST_F(StatementBuilderTest, OracleStatementOfTheTypicalBooking) {
  EXPECT_EQ(
      "INSERT INTO VORKALIN.Vrk402Zpk (ZpkTrm, ZpkAsw, ZpkDtm, ZpkUhr, "
      "ZpkLes, ZpkZus, ZpkLfd) VALUES('ZutCtrl', '12345', "
      "to_date('150306','ddmmyy'), to_date('073015','hh24miss'), 03, 100, "
      "'001')",
      Build(Record('1')));
}

// The time value joins the booking's month and year, with the day set to 01, to the time written
// with colons.
TEST_F(StatementBuilderTest, SqlServerStatementOfTheTypicalBooking) {
  DbSystem = "MSSQL";
  EXPECT_EQ(
      "INSERT INTO VORKALIN.VRK402ZPK(ZpkTrm, ZpkLes, ZpkDtm, ZpkUhr, ZpkAsw, "
      "ZpkZus,  ZpkFcd, ZpkMld, ZpkDat, ZpkLfd) VALUES('ZutCtrl', 03, "
      "CONVERT(DATETIME, CONVERT(varchar(10), CONVERT(datetime, '15.03.06', "
      "4), 120), 120), CONVERT(DATETIME, CONVERT(varchar(10), "
      "CONVERT(datetime, '01.03.06', 4), 120) + ' 07:30:15', 120), '12345', "
      "100, NULL, NULL, GETDATE(), '001')",
      Build(Record('1')));
}

TEST_F(StatementBuilderTest, TranslatesBookingCodes) {
  const struct {
    char code;
    const char* written;
  } kCases[] = {
      {'1', "100"}, {'G', "200"}, {'Z', "200"}, {'U', "200"}, {'B', "200"},
      {'S', "200"}, {'A', "201"}, {'a', "a"},   {'2', "2"},   {'g', "g"},
  };
  for (const auto& c : kCases) {
    // Resets the number so every case ends in '001'.
    sequence = 0;
    const std::string expected = std::string(", 03, ") + c.written + ", '001')";
    EXPECT_TRUE(Build(Record(c.code)).ends_with(expected)) << c.code;
  }
}

TEST_F(StatementBuilderTest, RunningNumberWrapsAfter999) {
  sequence = 998;
  // From 998 the number counts to 999 and then wraps to 001, never 000.
  EXPECT_TRUE(Build(Record('1')).ends_with("'999')"));
  EXPECT_TRUE(Build(Record('1')).ends_with("'001')"));
  EXPECT_TRUE(Build(Record('1')).ends_with("'002')"));
}

TEST_F(StatementBuilderTest, BlankCodeYieldsNothingAndKeepsTheNumber) {
  Build(Record('1'));
  EXPECT_EQ("", Build(Record(' ')));
  // A blank code leaves the number where it was, so the next booking still gets '002'.
  EXPECT_EQ(1, sequence);
  EXPECT_TRUE(Build(Record('1')).ends_with("'002')"));
}

TEST_F(StatementBuilderTest, UnknownDatabaseSystemYieldsNothingButCounts) {
  // The system name is matched exactly: case, an empty name and a trailing blank all fail.
  for (const char* system : {"oracle", "", "DB2", "ORACLE "}) {
    DbSystem = system;
    sequence = 0;
    EXPECT_EQ("", Build(Record('1'))) << system;
    EXPECT_EQ(1, sequence) << system;
  }
}

TEST_F(StatementBuilderTest, BadgeLosesTrailingBlanksAndControls) {
  EXPECT_NE(std::string::npos,
            Build(Record('1', std::string(13, ' '))).find("'ZutCtrl', '', "));
  EXPECT_NE(std::string::npos,
            Build(Record('1', "A B\t\r\n")).find("'ZutCtrl', 'A B', "));
}

TEST_F(StatementBuilderTest, QuotesInQuotedValuesAreDoubled) {
  TerminalName = "T'1";
  std::string statement = Build(Record('1', "O'Brien"));
  EXPECT_NE(std::string::npos, statement.find("VALUES('T''1', 'O''Brien', "));

  DbSystem = "MSSQL";
  std::string record = Record('1');
  // The replacement covers the date and time fields, offsets 13 to 24. The date becomes "1'.03.06"
  // and the time " '7:30:15".
  record.replace(13, 12, "1'0306'73015");  // quotes in date and time
  statement = Build(record);
  EXPECT_NE(std::string::npos, statement.find("'1''.03.06'")) << statement;
  EXPECT_NE(std::string::npos, statement.find("'01.03.06'")) << statement;
  EXPECT_NE(std::string::npos, statement.find("' ''7:30:15'")) << statement;
}

TEST_F(StatementBuilderTest, RefusesSqlOpenersInUnquotedFields) {
  // "--" among them: it comments out up to a line break, which a later
  // literal may hold, and the rest of that literal was read as SQL (found by
  // fuzzing).
  const struct {
    const char* les_and_zus;
    bool refused;
  } kCases[] = {
      {"031", false}, {"12A", false}, {" 1 ", false}, {"-1x", false},
      {"0\'1", true}, {"03\'", true}, {"/*1", true},  {"0*1", true},
      {"\"x1", true}, {"[x1", true},  {"`x1", true},  {"--1", true},
      {"-1-", false},
  };
  for (const auto& c : kCases) {
    std::string record = Record('1');
    // Offsets 26 to 28 are the reader and the code, which go into the statement without quotes.
    record.replace(26, 3, c.les_and_zus);
    EXPECT_EQ(c.refused, RefusalReason(record) != nullptr) << c.les_and_zus;
  }
  // The badge is quoted with its quotes doubled, so openers inside it are not refused.
  EXPECT_EQ(nullptr, RefusalReason(Record('1', "O'Brien /*[\"")));
}

TEST_F(StatementBuilderTest, DebugModeEchoesEveryRecord) {
  DebugMode = true;
  CapturedConsole console;
  // The record is echoed even though a blank code builds no statement.
  Build(Record(' '));
  EXPECT_EQ("  Satz   = '" + Record(' ') + "'\n", console.out);
}

}  // namespace
