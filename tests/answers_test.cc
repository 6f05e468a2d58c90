// The table that tells an answer about the booking from one of the moment:
// cases of each kind, and the table is the one the database page shows.

#include "db/answers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

TEST(AnswersTest, EachAnswerIsToldFromItsStateOrNumber) {
  const struct {
    const char* diagnostics;
    std::vector<std::int32_t> natives;
    Answer answer;
  } kCases[] = {
      {"SQLSTATE 23505: duplicate key", {}, Answer::kAboutTheBooking},
      {"SQLSTATE 22008: date out of range", {}, Answer::kAboutTheBooking},
      {"SQLSTATE 42601: syntax error", {}, Answer::kAboutTheBooking},
      {"SQLSTATE 40P01: ERROR:  deadlock detected", {}, Answer::kOfTheMoment},
      {"SQLSTATE 40001: could not serialize", {}, Answer::kOfTheMoment},
      {"SQLSTATE 55P03: lock not available", {}, Answer::kOfTheMoment},
      {"SQLSTATE 53100: could not extend file", {}, Answer::kOfTheMoment},
      {"SQLSTATE 25006: read-only transaction", {}, Answer::kOfTheMoment},
      {"SQLSTATE 58030: I/O error", {}, Answer::kOfTheMoment},
      {"SQLSTATE XX000: internal error", {}, Answer::kOfTheMoment},
      {"SQLSTATE 57P03: the database system is starting up",
       {},
       Answer::kOfTheMoment},
      {"SQLSTATE 40003: completion unknown", {}, Answer::kOutcomeUnknown},
      // A later record decides as well as the first.
      {"SQLSTATE 01000: note\nSQLSTATE 40001: deadlock",
       {},
       Answer::kOfTheMoment},
      // Oracle names its number in the text.
      {"SQLSTATE HY000: [Oracle][ODBC][Ora]ORA-00054: resource busy",
       {},
       Answer::kOfTheMoment},
      {"SQLSTATE HY000: [Oracle][ODBC][Ora]ORA-16000: database open for "
       "read-only access",
       {},
       Answer::kOfTheMoment},
      {"SQLSTATE HY000: [Oracle][ODBC][Ora]ORA-03113: end-of-file",
       {},
       Answer::kOutcomeUnknown},
      {"SQLSTATE 23000: [Oracle][ODBC][Ora]ORA-00001: unique constraint",
       {},
       Answer::kAboutTheBooking},
      // SQL Server tells them apart by the native number alone.
      {"SQLSTATE 42000: The transaction log for database 'x' is full",
       {9002},
       Answer::kOfTheMoment},
      {"SQLSTATE 42000: Failed to update database because it is read-only",
       {3906},
       Answer::kOfTheMoment},
      {"SQLSTATE 42000: Incorrect syntax near ','",
       {102},
       Answer::kAboutTheBooking},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.diagnostics);
    EXPECT_EQ(c.answer, AnswerOf(c.diagnostics, c.natives));
  }
}

// doc/databases.md shows every row of the table, as the code has it.
TEST(AnswersTest, DatabasePageShowsTheTable) {
  std::ifstream page(KFX_DATABASES_PAGE);
  ASSERT_TRUE(page) << KFX_DATABASES_PAGE;
  std::stringstream text;
  text << page.rdbuf();
  const std::string lines = text.str();
  for (const AnswerRow& row : AnswerTable()) {
    const char* product = row.product == Product::kOracle       ? "Oracle"
                          : row.product == Product::kSqlServer  ? "SQL Server"
                          : row.product == Product::kPostgreSql ? "PostgreSQL"
                                                                : "any";
    const std::string line =
        "| " +
        (row.sqlstate.empty() ? std::string("-")
                              : "`" + std::string(row.sqlstate) + "`") +
        " | " + product + " | " +
        (row.native == 0 ? std::string("-") : std::to_string(row.native)) +
        " | " +
        (row.answer == Answer::kOfTheMoment ? "of the moment"
                                            : "outcome unknown") +
        " | " + std::string(row.what) + " |";
    EXPECT_NE(std::string::npos, lines.find(line)) << line;
  }
}

}  // namespace
