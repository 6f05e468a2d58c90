#include "state/reject_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "captured_console.h"
#include "scoped_temp_dir.h"

namespace {

namespace fs = std::filesystem;

class RejectFileTest : public ::testing::Test {
 protected:
  std::string Content(const fs::path& path) const { return FileContent(path); }

  ScopedTempDir temp_;
  const fs::path& dir_ = temp_.path();
};

TEST_F(RejectFileTest, KeepsRecordsAsTheyCameAndAnOlderFileUnderANewName) {
  const fs::path path = dir_ / "in.txt.bad";
  std::ofstream(path) << "from an earlier run, longer than what follows";
  const std::string first("badge\0\r\n     150306073015003", 29);
  const std::string second(29, '\xFC');
  CapturedConsole console;
  {
    RejectFile rejects(DefaultFileSystem(), path.string(), "in.txt.bad");
    rejects.Add(first);
    rejects.Add(second);
    rejects.Flush();
    // On disk while the run goes on.
    EXPECT_EQ(first + second, Content(path));
    rejects.Finish(2);
  }
  const std::regex kept(
      "Warnung: aeltere Fehlerdatei 'in.txt.bad' gesichert als "
      "'in.txt.bad(\\.[0-9]{8}-[0-9]{6})'\n"
      "Warnung: 2 Buchungen nicht geschrieben, gesichert in 'in.txt.bad'\n");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(console.err, match, kept)) << console.err;
  EXPECT_EQ(first + second, Content(path));
  EXPECT_EQ("from an earlier run, longer than what follows",
            Content(dir_ / ("in.txt.bad" + match[1].str())));
}

TEST_F(RejectFileTest, ContinuedRunAppendsAfterWhatItsPositionHeld) {
  const fs::path path = dir_ / "in.txt.bad";
  // The run that was cut off had settled one record; the second reached
  // the file after its last position and is settled again by this run.
  std::ofstream(path) << std::string(29, '1') + std::string(29, '2');
  CapturedConsole console;
  RejectFile rejects(DefaultFileSystem(), path.string(), "in.txt.bad");
  rejects.Continue(29, /*owned=*/true);
  EXPECT_EQ(29u, rejects.stored_bytes());
  EXPECT_EQ(1, rejects.stored_records());
  rejects.Add(std::string(29, '3'));
  // The bookings not written are those of both runs.
  rejects.Finish(2);
  EXPECT_EQ(std::string(29, '1') + std::string(29, '3'), Content(path));
  EXPECT_EQ(
      "Warnung: 2 Buchungen nicht geschrieben, gesichert in 'in.txt.bad'\n",
      console.err);
}

TEST_F(RejectFileTest, ManyRecordsWithoutFlushAllArrive) {
  const fs::path path = dir_ / "in.txt.bad";
  std::string expected;
  CapturedConsole console;
  {
    RejectFile rejects(DefaultFileSystem(), path.string(), "in.txt.bad");
    for (int i = 0; i < 10000; ++i) {
      std::string record(29, ' ');
      record.replace(0, 5, std::to_string(10000 + i));
      rejects.Add(record);
      expected += record;
    }
    rejects.Finish(10000);
  }
  EXPECT_EQ(
      "Warnung: 10000 Buchungen nicht geschrieben, gesichert in "
      "'in.txt.bad'\n",
      console.err);
  EXPECT_EQ(expected, Content(path));
}

TEST_F(RejectFileTest, RunWithoutRejectsLeavesAnOlderFileAlone) {
  const fs::path path = dir_ / "in.txt.bad";
  std::ofstream(path) << "older";
  CapturedConsole console;
  {
    RejectFile rejects(DefaultFileSystem(), path.string(), "in.txt.bad");
    rejects.Finish(0);
  }
  EXPECT_EQ("", console.err);
  EXPECT_EQ("older", Content(path));
  EXPECT_FALSE(fs::exists(dir_ / "never.bad"));
}

TEST_F(RejectFileTest, FileThatCannotBeWrittenIsWarnedAboutOnce) {
  fs::create_directories(dir_ / "folder.bad");
  // A link at the name could point anywhere the account may write.
  std::ofstream(dir_ / "settings") << "kept";
  fs::create_symlink(dir_ / "settings", dir_ / "link.bad");
  const struct {
    std::string path;
    const char* why;
  } kCases[] = {
      {(dir_ / "folder.bad").string(), "a folder"},
      {(dir_ / "no" / "such" / "folder.bad").string(), "no such folder"},
      {"/dev/full", "a device"},
      {(dir_ / "link.bad").string(), "a symbolic link"},
  };
  for (const auto& c : kCases) {
    CapturedConsole console;
    {
      RejectFile rejects(DefaultFileSystem(), c.path, "x.bad");
      rejects.Add(std::string(29, '1'));
      rejects.Add(std::string(29, '2'));
      rejects.Finish(2);
    }
    EXPECT_EQ(
        "Warnung: Fehlerdatei 'x.bad' kann nicht geschrieben werden\n"
        "Warnung: 2 Buchungen nicht geschrieben, davon 0 gesichert in "
        "'x.bad'\n",
        console.err)
        << c.why;
  }
  EXPECT_EQ("kept", Content(dir_ / "settings"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.bad"));
}

TEST_F(RejectFileTest, RecordCutByAFullDiskIsTakenBackOut) {
  const fs::path path = dir_ / "in.txt.bad";
  // A file size limit in the middle of the fourth record: the write stops
  // there as on a full disk.
  rlimit old_limit;
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit limit = old_limit;
  limit.rlim_cur = 100;
  auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
  CapturedConsole console;
  {
    RejectFile rejects(DefaultFileSystem(), path.string(), "in.txt.bad");
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // As the run does: each record is written before the next statement.
    for (char c : std::string("12345")) {
      rejects.Add(std::string(29, c));
      rejects.Flush();
    }
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    rejects.Finish(5);
  }
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(
      "Warnung: Fehlerdatei 'in.txt.bad' kann nicht geschrieben werden\n"
      "Warnung: 5 Buchungen nicht geschrieben, davon 3 gesichert in "
      "'in.txt.bad'\n",
      console.err);
  EXPECT_EQ(std::string(29, '1') + std::string(29, '2') + std::string(29, '3'),
            Content(path));
}

}  // namespace
