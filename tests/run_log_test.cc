// The run log (LOG_FILE): what a scheduled run leaves behind.

#include <filesystem>
#include <regex>
#include <string>

#include "kfx_version.h"
#include "lookup_answers.h"
#include "occurrences.h"
#include "run_fixture.h"

namespace {

// Adds to the fixture only a way to name the run log in the settings.
class RunLogTest : public RunFixture {
 protected:
  void WriteSettings(const std::string& log_file) {
    // The settings file is written whole, with the LOG_FILE entry and without the RETRY_WAIT_MS
    // entry the fixture's SetUp puts in.
    temp_.Write("DHWEB05S.TXT", SettingsFile("ZUTDB", "ORACLE") +
                                    ";S;\n5;LOG_FILE;" + log_file + "\n");
  }
};

// The two bookings differ in badge and time only; kBad's badge 4712 is the one the database
// refuses in the first test.
const std::string kGood = Booking("4711", "150306", "073015", "01", '1');
const std::string kBad = Booking("4712", "150306", "073100", "01", '1');

TEST_F(RunLogTest, HoldsHeaderEveryConsoleTextAndClosingLine) {
  // A relative path is taken from the booking file's folder.
  WriteSettings("run.log");
  WriteBookings({kGood, kBad});
  // The duplicate key refuses kBad alone, so the first run writes one booking, rejects one and
  // ends with exit code 2.
  database_.FailStatement(At::Badge("4712"), "SQLSTATE 23505: duplicate key");
  EXPECT_EQ(2, RunTool());
  const std::string out = console_.out;
  const std::string err = console_.err;
  // The terminal's next export: a second run appends.
  WriteBookings({Booking("4713", "150306", "073200", "01", '1')});
  EXPECT_EQ(0, RunTool());
  const std::string log = Content("run.log");
  // The header is a regular expression: date, time, host and process vary from run to run. 58
  // bytes is the first run's file, two records of 29 bytes.
  const std::string header =
      "==== [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8} Kfx28M4RBV " +
      std::string(kToolVersion) +
      ", Rechner [^,]+, Prozess [0-9]+, Aufruf: DHWEB71S ZutCtrl " +
      input_path() + ", Eingabedatei 58 Bytes\n";
  const std::regex first(header, std::regex::extended);
  std::smatch match;
  ASSERT_TRUE(std::regex_search(log, match, first)) << log;
  // The match must start at byte 0, so the file's first line is the header of the first run.
  EXPECT_EQ(0, match.position(0));
  const size_t body = match.length(0);
  // What the console got, in the order it got it.
  EXPECT_EQ(out.substr(0, out.find(" Saetze")),
            log.substr(body, out.find(" Saetze")));
  EXPECT_NE(std::string::npos, log.find(err));
  // The first run's closing line must be followed directly by another "==== " header, which shows
  // that the second run appended to the log.
  EXPECT_NE(std::string::npos,
            log.find("==== Ende: 1 geschrieben, 1 nicht geschrieben, 0 "
                     "zweifelhaft, 0 fuer den naechsten Lauf, Fehlerdatei '" +
                     input_path() + ".bad', Exitcode 2\n==== "));
  // The log must end with the second run's closing line: one written, none rejected, exit code 0.
  EXPECT_TRUE(log.ends_with(
      "==== Ende: 1 geschrieben, 0 nicht geschrieben, 0 zweifelhaft, 0 fuer "
      "den naechsten Lauf, keine Fehlerdatei, Exitcode 0\n"));
}

TEST_F(RunLogTest, LogThatCannotBeWrittenChangesNothingElse) {
  // A folder at the log's path cannot be opened as a file. The run still ends 0, prints its count
  // line, warns once and sends the booking.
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

TEST_F(RunLogTest, LogThatIsARunFileIsRefused) {
  std::filesystem::create_directory(temp_.path() / "sub");
  std::filesystem::create_directory(temp_.path() / "other");
  std::filesystem::create_directory_symlink(temp_.path(),
                                            temp_.path() / "here");
  // `names` is nullptr where the log is an ordinary file. Otherwise it is the suffix, after the
  // booking file's path, of the run's file that the warning names ("" for the booking file
  // itself).
  const struct {
    const char* log_file;
    const char* names;    // the run's file it names, behind the booking file's
    const char* link_to;  // made at log_file first, pointing there
    bool hard_link;
  } kCases[] = {
      {"in.txt", "", nullptr, false},
      {"./sub/../in.txt", "", nullptr, false},
      {"here/in.txt", "", nullptr, false},
      {"soft.txt", "", "in.txt", false},
      {"hard.txt", "", "in.txt", true},
      {"in.txt.bad", ".bad", nullptr, false},
      {"sub/../in.txt.doubt", ".doubt", nullptr, false},
      // The runs' folder, and anything in it.
      {"in.txt.kfx", ".kfx", nullptr, false},
      {"in.txt.kfx/pos", ".kfx/pos", nullptr, false},
      {"here/in.txt.kfx/pos.new", ".kfx/pos.new", nullptr, false},
      {"in.txt.kfx/rest.new", ".kfx/rest.new", nullptr, false},
      {"in.txt.kfx/next.1", ".kfx/next.1", nullptr, false},
      {"here/in.txt.kfx/next.7", ".kfx/next.7", nullptr, false},
      {"in.txt.kfx/pos.log", ".kfx/pos.log", nullptr, false},
      // The same names elsewhere, or other names here, are logs like any.
      {"in.txt.lock", nullptr, nullptr, false},
      {"other/in.txt", nullptr, nullptr, false},
      {"in.txt.log", nullptr, nullptr, false},
  };
  const std::string file = kGood + kBad;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.log_file);
    // Each case starts from an empty folder, so links, run files or logs from the case before
    // cannot change what this one finds.
    for (const char* name :
         {"in.txt", "in.txt.kfx", "in.txt.lock", "in.txt.bad", "soft.txt",
          "hard.txt", "other/in.txt", "in.txt.log"}) {
      std::filesystem::remove_all(temp_.path() / name);
    }
    // A new database and cleared console, so the table and the messages hold only this case's
    // runs.
    database_ = FakeDatabase();
    console_.out.clear();
    console_.err.clear();
    temp_.Write("in.txt", file);
    if (c.link_to != nullptr && c.hard_link) {
      std::filesystem::create_hard_link(temp_.path() / c.link_to,
                                        temp_.path() / c.log_file);
    } else if (c.link_to != nullptr) {
      std::filesystem::create_symlink(c.link_to, temp_.path() / c.log_file);
    }
    WriteSettings(c.log_file);
    // The second run finds the run's files there, the first mostly not.
    for (int run = 1; run <= 2; ++run) {
      SCOPED_TRACE(run);
      EXPECT_EQ(0, RunTool());
      EXPECT_EQ(file, Content("in.txt"));
      // After either run, the table holds each booking of the file exactly once, so the second run
      // sent nothing again.
      EXPECT_EQ(InsertsFor(file, "ZutCtrl", "ORACLE"), database_.Table());
      const std::string log = Content(c.log_file);
      if (c.names == nullptr) {
        // An accepted log gets one closing line per run, so after run 2 there are two.
        EXPECT_EQ(run, static_cast<int>(Occurrences(log, "==== Ende: ")))
            << log;
        continue;
      }
      // Only the first line of the error output is checked, and it must be the refusal. Later
      // lines may hold the rejected booking's messages.
      EXPECT_EQ("Warnung: Protokolldatei '" + std::string(c.log_file) +
                    "' ist dieselbe Datei wie '" + input_path() + c.names +
                    "': kein Protokoll\n",
                console_.err.substr(0, console_.err.find('\n') + 1));
      EXPECT_EQ(std::string::npos, log.find("===="));
      EXPECT_EQ(std::string::npos, console_.out.find("===="));
    }
  }
}

TEST_F(RunLogTest, LogThatIsTheSettingsFileIsRefused) {
  // The log path is the settings file itself. The warning names both files as the settings give
  // them, and the settings must stay byte for byte as they were.
  WriteSettings("DHWEB05S.TXT");
  const std::string settings = Content("DHWEB05S.TXT");
  WriteBookings({kGood});
  EXPECT_EQ(0, RunTool());
  EXPECT_EQ(
      "Warnung: Protokolldatei 'DHWEB05S.TXT' ist dieselbe Datei wie "
      "'DHWEB05S.TXT': kein Protokoll\n",
      console_.err);
  EXPECT_EQ(settings, Content("DHWEB05S.TXT"));
  EXPECT_EQ(1u, database_.Table().size());
}

TEST_F(RunLogTest, NoLogWithoutTheKey) {
  WriteBookings({kGood});
  // Without a LOG_FILE entry, no file in the folder may end in ".log" after a run.
  EXPECT_EQ(0, RunTool());
  for (const auto& entry : std::filesystem::directory_iterator(temp_.path()))
    EXPECT_FALSE(entry.path().string().ends_with(".log")) << entry.path();
}

}  // namespace
