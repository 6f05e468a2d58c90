// The look-up of a booking in doubt against the real server: for every
// record whose INSERT the server takes, it finds exactly the row that INSERT
// wrote, whatever the record's bytes; a miss sends the booking twice, a find
// of another row loses it.

#include <gtest/gtest.h>

#include <string>

#include "booking_files.h"
#include "bookings/statement_builder.h"
#include "db/database.h"
#include "db/db_errors.h"
#include "e2e_support.h"
#include "run_state.h"

namespace {

TEST(LookupTest, FindsTheRowItsInsertWroteWhateverTheBytes) {
  const struct {
    std::string record;
    const char* what;
  } kCases[] = {
      {Booking("4711", "150306", "073015", "03", '1'), "plain"},
      {Booking("", "150306", "073015", "03", 'G'), "blank badge"},
      {Booking("O'Brien\\x", "150306", "073015", "03", 'A'),
       "quote, backslash"},
      {Booking("M\xFCller\x01", "150306", "073015", "03", '1'),
       "Windows-1252 letter, control character at the end"},
      {Booking("a\tb%_", "150306", "073015", "03", '1'), "tab, LIKE signs"},
      {Booking("4711", "150306", "07301 ", "03", '1'), "time with a blank"},
      {Booking("4711", "311299", "235959", "03", '1'), "year 2099"},
      {Booking("4711", "150306", "073015", " 3", '1'), "reader with a blank"},
      {Booking("4711", "150306", "073015", "-3", '7'), "negative reader"},
      {Booking("4711", "150306", "073015", "3.", '1'), "reader 3."},
      {Booking("4711", "150306", "073015", ".5", '1'), "reader .5"},
      {Booking("4711", "150306", "073015", ".4", '1'), "reader .4"},
  };
  TerminalName = "Look'up";
  DbSystem = "ORACLE";
  TDatabase db(NewOdbcConnection());
  db.SetParam(1, "USER NAME=vrk");
  db.SetParam(16, "PASSWORD=vrk");
  db.SetAliasName("KFX_PG");
  Sql("delete from vorkalin.vrk402zpk where zpktrm = 'Look''up'");
  int sequence = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Text insert;
    Text lookup;
    BuildLookup(c.record, sequence, &lookup);
    sequence = BuildStatement(c.record, sequence, &insert);
    ASSERT_FALSE(insert.empty());
    EXPECT_EQ(0, db.QueryCount(lookup)) << lookup;
    try {
      db.Execute(insert);
    } catch (const EDatabaseError& error) {
      ADD_FAILURE() << "the server refused " << insert << ": " << error.what();
      continue;
    }
    EXPECT_EQ(1, db.QueryCount(lookup)) << insert << "\n" << lookup;
  }
}

}  // namespace
