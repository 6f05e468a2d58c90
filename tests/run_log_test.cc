// The run log (LOG_FILE): what a scheduled run leaves behind.

#include <filesystem>
#include <regex>
#include <string>

#include "kfx_version.h"
#include "run_fixture.h"

namespace {

class RunLogTest : public RunFixture {
 protected:
  void WriteSettings(const std::string& log_file) {
    temp_.Write("DHWEB05S.TXT", SettingsFile("ZUTDB", "ORACLE") +
                                    ";S;\n5;LOG_FILE;" + log_file + "\n");
  }
};

const std::string kGood = Booking("4711", "150306", "073015", "01", '1');
const std::string kBad = Booking("4712", "150306", "073100", "01", '1');

TEST_F(RunLogTest, HoldsHeaderEveryConsoleTextAndClosingLine) {
  // A relative path is taken from the booking file's folder.
  WriteSettings("run.log");
  WriteBookings({kGood, kBad});
  database_.FailStatement(At::Badge("4712"), "SQLSTATE 23505: duplicate key");
  EXPECT_EQ(2, RunTool());
  const std::string out = console_.out;
  const std::string err = console_.err;
  std::filesystem::remove(temp_.File("in.txt.pos"));  // sent again
  EXPECT_EQ(0, RunTool());                            // a second run appends
  const std::string log = Content("run.log");
  const std::string header =
      "==== [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8} Kfx28M4RBV " +
      std::string(kToolVersion) +
      ", Rechner [^,]+, Prozess [0-9]+, Aufruf: DHWEB71S ZutCtrl " +
      input_path() + ", Eingabedatei 58 Bytes\n";
  const std::regex first(header, std::regex::extended);
  std::smatch match;
  ASSERT_TRUE(std::regex_search(log, match, first)) << log;
  EXPECT_EQ(0, match.position(0));
  const size_t body = match.length(0);
  // What the console got, in the order it got it.
  EXPECT_EQ(out.substr(0, out.find(" Saetze")),
            log.substr(body, out.find(" Saetze")));
  EXPECT_NE(std::string::npos, log.find(err));
  EXPECT_NE(std::string::npos,
            log.find("==== Ende: 1 geschrieben, 1 nicht geschrieben, 0 "
                     "zweifelhaft, 0 fuer den naechsten Lauf, Fehlerdatei '" +
                     input_path() + ".bad', Exitcode 2\n==== "));
  EXPECT_TRUE(log.ends_with(
      "==== Ende: 2 geschrieben, 0 nicht geschrieben, 0 zweifelhaft, 0 fuer "
      "den naechsten Lauf, keine Fehlerdatei, Exitcode 0\n"));
}

TEST_F(RunLogTest, LogThatCannotBeWrittenChangesNothingElse) {
  std::filesystem::create_directory(temp_.path() / "folder.log");
  WriteSettings("folder.log");
  WriteBookings({kGood});
  EXPECT_EQ(0, RunTool());
  EXPECT_EQ(CountLine(1), console_.out);
  EXPECT_EQ(
      "Warnung: Protokolldatei 'folder.log' kann nicht geschrieben werden\n",
      console_.err);
  EXPECT_EQ(1u, database_.Table().size());
}

TEST_F(RunLogTest, NoLogWithoutTheKey) {
  WriteBookings({kGood});
  EXPECT_EQ(0, RunTool());
  for (const auto& entry : std::filesystem::directory_iterator(temp_.path()))
    EXPECT_FALSE(entry.path().string().ends_with(".log")) << entry.path();
}

}  // namespace
