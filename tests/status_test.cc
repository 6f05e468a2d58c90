// `--status FILE`: for each row of the state table that stands on the disk
// before a run, a folder made so, and what the command says of it: the
// row's name and the exit code a run would start from. It changes nothing.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "booking_files.h"
#include "exit_codes.h"
#include "fake_database.h"
#include "fault_file_system.h"
#include "lookup_answers.h"
#include "platform.h"
#include "run_fixture.h"
#include "state/file_state.h"
#include "state/kept_export.h"

namespace {

std::string Bookings(int count, int first) {
  std::string records;
  for (int i = first; i < first + count; ++i)
    records += Booking(std::to_string(4700 + i), "150306", "073015", "01", '1');
  return records;
}

// States a run makes itself while it works, which no folder shows before
// it: the command shows the state the run starts from instead.
const std::set<FileState> kFoundOnlyByARun = {
    // Made in the test below, outside the table of folders; and the
    // account's own record without access, which root never meets (the
    // real-server test makes it as another account).
    FileState::kNoSettings,        FileState::kRecordNoAccess,
    FileState::kLoginRefused,      FileState::kRecordNotOpened,
    FileState::kRecordNotWritable, FileState::kRecordNotMovable,
    FileState::kOtherTarget,       FileState::kTargetUntold,
    FileState::kBehindNoDatabase,  FileState::kBehindLookUpRefused,
    FileState::kRefusedEverything, FileState::kStopsInARow,
};

class StatusTest : public FaultRunFixture {
 protected:
  void StartOver() {
    database_ = FakeDatabase();
    files_.ClearFaults();
    files_.Revive();
    for (const auto& entry : std::filesystem::directory_iterator(temp_.path()))
      if (entry.path().filename().string().starts_with("in.txt"))
        std::filesystem::remove_all(entry.path());
  }

  void Export(const std::string& content) {
    std::filesystem::remove(temp_.File("in.txt"));
    temp_.Write("in.txt", content);
    database_.AnswerQueries(LookupAnswers(content, "ZutCtrl", "ORACLE"));
  }

  // Every file of the folder and its content.
  // Puts the runs' files where an earlier version kept them: beside the
  // booking file.
  void ToOldLayout() const {
    for (const auto& entry :
         std::filesystem::directory_iterator(temp_.File("in.txt.kfx"))) {
      const std::string name = entry.path().filename().string();
      if (name != "lock") {
        std::filesystem::rename(entry.path(), temp_.File("in.txt." + name));
      }
    }
    std::filesystem::remove_all(temp_.File("in.txt.kfx"));
  }

  std::map<std::string, std::string> Folder() const {
    std::map<std::string, std::string> folder;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(temp_.path())) {
      folder[entry.path().lexically_relative(temp_.path()).string()] =
          entry.is_regular_file() ? FileContent(entry.path().string()) : "/";
    }
    return folder;
  }
};

TEST_F(StatusTest, EachRowBeforeARunIsShownWithItsExitCode) {
  const std::string first = Bookings(6, 1);
  const std::string next = Bookings(3, 20);
  struct Case {
    FileState state;
    int exit_code;
    std::function<void()> make;
  };
  const std::vector<Case> cases = {
      {FileState::kNoFile, kExitDone, [] {}},
      {FileState::kUnreadable, kExitWaitsForOperator,
       [&] { std::filesystem::create_directory(temp_.File("in.txt")); }},
      {FileState::kBusy, kExitNotFinished, [&] { Export(first); }},
      {FileState::kBusyOtherExport, kExitNotFinished,
       [&] {
         Export(first);
         temp_.Write("in.txt.kfx/lock", "");
       }},
      {FileState::kStateFolderForeign, kExitWaitsForOperator,
       [&] {
         Export(first);
         std::filesystem::create_directory(temp_.File("elsewhere"));
         std::filesystem::create_directory_symlink(temp_.File("elsewhere"),
                                                   temp_.File("in.txt.kfx"));
       }},
      {FileState::kRecordUnusable, kExitNotFinished,
       [&] {
         Export(first);
         temp_.Write("in.txt.kfx/pos", "damaged");
       }},
      {FileState::kRecordElsewhere, kExitNotFinished,
       [&] {
         Export(first);
         database_.DieAt(At::Insert(3), /*committed=*/true);
         RunOrDie();
         std::filesystem::rename(temp_.File("in.txt"),
                                 temp_.File("in.txt.run"));
         input_name_ = "in.txt.run";
       }},
      {FileState::kOldStateDiffers, kExitWaitsForOperator,
       [&] {
         Export(first);
         database_.DieAt(At::Insert(3), /*committed=*/true);
         RunOrDie();
         temp_.Write("in.txt.rest", next);
       }},
      // What an earlier version kept beside the file is read as the next
      // run will take it over, and left where it is.
      {FileState::kCutOff, kExitNotFinished,
       [&] {
         Export(first);
         database_.DieAt(At::Insert(3), /*committed=*/true);
         RunOrDie();
         ToOldLayout();
       }},
      {FileState::kEarlierFirst, kExitNotFinished,
       [&] {
         Export(first);
         database_.DieAt(At::Insert(3), /*committed=*/true);
         RunOrDie();
         ToOldLayout();
         Export(next);
       }},
      {FileState::kExportsWaiting, kExitNotFinished,
       [&] {
         Export(next);
         temp_.Write("in.txt.next.1", first);
         temp_.Write("in.txt.pos.lock", "");
       }},
      {FileState::kBusyOtherExport, kExitNotFinished,
       [&] {
         Export(first);
         temp_.Write("in.txt.pos.lock", "");
       }},
      {FileState::kEarlierFirst, kExitNotFinished,
       [&] {
         Export(first);
         database_.DieAt(At::Insert(3), /*committed=*/true);
         RunOrDie();
         Export(next);
       }},
      {FileState::kEarlierLost, kExitNotFinished,
       [&] {
         Export(first);
         database_.DieAt(At::Insert(3), /*committed=*/true);
         RunOrDie();
         std::filesystem::remove(temp_.File("in.txt.kfx/rest"));
         Export(next);
       }},
      {FileState::kExportsWaiting, kExitNotFinished,
       [&] {
         Export(next);
         temp_.Write("in.txt.kfx/next.1", first);
       }},
      {FileState::kWaitingExportDamaged, kExitWaitsForOperator,
       [&] {
         Export(next);
         std::filesystem::create_directory(temp_.File("in.txt.kfx"));
         ASSERT_TRUE(WriteKeptCopy(DefaultFileSystem(),
                                   temp_.File("in.txt.kfx/next.1"), first));
         std::string kept = Content("in.txt.kfx/next.1");
         kept.back() ^= 1;
         temp_.Write("in.txt.kfx/next.1", kept);
       }},
      {FileState::kNew, kExitNotFinished, [&] { Export(first); }},
      {FileState::kCutOff, kExitNotFinished,
       [&] {
         Export(first);
         database_.DieAt(At::Insert(3), /*committed=*/true);
         RunOrDie();
       }},
      {FileState::kCutOffMayBeBehind, kExitNotFinished,
       [&] {
         Export(first);
         database_.DieAt(At::Insert(3), /*committed=*/true);
         RunOrDie();
         files_.Crash();
         files_.Revive();
       }},
      {FileState::kGrown, kExitNotFinished,
       [&] {
         Export(first);
         RunOrDie();
         std::ofstream(temp_.File("in.txt"), std::ios::app) << next;
       }},
      {FileState::kDone, kExitDone,
       [&] {
         Export(first);
         RunOrDie();
       }},
      {FileState::kPrefixOfSent, kExitDone,
       [&] {
         // At the end of a block of the sums kept of what was sent.
         const std::string longer = Bookings(16, 1);
         Export(longer);
         RunOrDie();
         std::ofstream(temp_.File("in.txt"), std::ios::trunc)
             << longer.substr(0, 8 * 29);
       }},
      {FileState::kShorterUnknown, kExitWaitsForOperator,
       [&] {
         Export(first);
         RunOrDie();
         std::filesystem::remove(temp_.File("in.txt.kfx/rest"));
         std::ofstream(temp_.File("in.txt"), std::ios::trunc)
             << first.substr(0, 29) + next;
       }},
  };
  std::set<FileState> shown;
  for (const Case& c : cases) {
    const StateRow& row = RowOf(c.state);
    SCOPED_TRACE(std::string(row.name));
    StartOver();
    input_name_ = "in.txt";
    c.make();
    // A run working on the file, or on the files at its name, holds its
    // lock while the question is asked.
    FilePtr held;
    if (c.state == FileState::kBusy)
      held = OpenForReading(input_path());
    if (c.state == FileState::kBusyOtherExport) {
      held = OpenForReading(
          temp_.File(std::filesystem::exists(temp_.File("in.txt.pos.lock"))
                         ? "in.txt.pos.lock"
                         : "in.txt.kfx/lock"));
    }
    if (held) {
      ASSERT_EQ(LockResult::kLocked, TryLockFile(held.get()));
    }
    const std::map<std::string, std::string> before = Folder();
    const int statements = database_.statements();
    std::string out;
    EXPECT_EQ(c.exit_code, Status(&out)) << out;
    EXPECT_NE(std::string::npos,
              out.find("state: " + std::string(row.name) + "\n"))
        << out;
    if (!row.step.empty()) {
      EXPECT_NE(std::string::npos, out.find(std::string(row.step))) << out;
    }
    EXPECT_EQ(before, Folder()) << "the question changed the folder";
    EXPECT_EQ(statements, database_.statements());
    shown.insert(c.state);
  }
  for (const StateRow& row : StateTable()) {
    if (!kFoundOnlyByARun.contains(row.state)) {
      EXPECT_TRUE(shown.contains(row.state)) << row.name;
    }
  }
}

TEST_F(StatusTest, CountsWhatWaitsWhere) {
  const std::string first = Bookings(6, 1);
  Export(first);
  database_.DieAt(At::Insert(3), /*committed=*/true);
  RunOrDie();
  Export(Bookings(3, 20));
  temp_.Write("in.txt.kfx/next.1", Bookings(2, 30));
  std::string out;
  EXPECT_EQ(kExitNotFinished, Status(&out));
  EXPECT_NE(std::string::npos, out.find("this file: 3 bookings to send\n"))
      << out;
  // The booking the cut-off run had in flight is looked up first: it may
  // be in the table.
  EXPECT_NE(std::string::npos,
            out.find("earlier export: 3 bookings to send first"))
      << out;
  EXPECT_NE(std::string::npos, out.find("in flight: 1 booking")) << out;
  EXPECT_NE(std::string::npos, out.find("in.txt.kfx/next.1: 2 bookings\n"))
      << out;
  EXPECT_NE(std::string::npos, out.find("sent to: Datenquelle ZUTDB")) << out;
}

// The exit code the row gives, as the run ends: the settings' 5 before
// anything else, a finished file's own code, and several files at once, in
// text or JSON. `--status` with anything but files is refused, never a
// transfer.
TEST_F(StatusTest, TellsTheRunsExitCodeAndRefusesEverythingElse) {
  std::string out;
  Export(Bookings(3, 1));
  database_.FailStatement(At::Insert(2), "SQLSTATE 23505: duplicate key");
  EXPECT_EQ(kExitNotAllWritten, RunOrDie());
  EXPECT_EQ(kExitNotAllWritten, Status(&out)) << out;
  EXPECT_NE(std::string::npos, out.find("state: done\n")) << out;
  EXPECT_NE(std::string::npos, out.find("reject file:")) << out;

  const std::string other = temp_.File("other.txt");
  EXPECT_EQ(kExitNotAllWritten, Status(&out, {"--json", input_path(), other}));
  EXPECT_EQ(0u, out.find("[\n  {\"file\": ")) << out;
  EXPECT_NE(std::string::npos,
            out.find("\"state\": \"done\", \"exit_code\": 2"))
      << out;
  EXPECT_NE(std::string::npos,
            out.find("\"state\": \"no-file\", \"exit_code\": 0"))
      << out;
  EXPECT_NE(std::string::npos, out.find("}\n]\n")) << out;

  // The terminal's name where a file is asked for is a file of its own,
  // here with no settings beside it, as a run on it would find; nothing is
  // sent either way.
  const int statements = database_.statements();
  EXPECT_EQ(kExitNoSettings, Status(&out, {"ZutCtrl", input_path()}));
  EXPECT_NE(std::string::npos, out.find("file: ZutCtrl\nstate: no-settings"))
      << out;
  for (const std::vector<std::string>& refused :
       {std::vector<std::string>{"--json"},
        std::vector<std::string>{"--all", input_path()},
        std::vector<std::string>{input_path(), "--json"}}) {
    EXPECT_EQ(kExitWrongArguments, Status(&out, refused)) << out;
  }
  std::string none[] = {"Kfx28M4RBV", "--status"};
  char* argv[] = {none[0].data(), none[1].data(), nullptr};
  EXPECT_EQ(kExitWrongArguments, ::Run(2, argv, database_.NewConnection()));
  EXPECT_EQ(statements, database_.statements());

  std::filesystem::remove(temp_.File("DHWEB05S.TXT"));
  EXPECT_EQ(kExitNoSettings, Status(&out)) << out;
  EXPECT_NE(std::string::npos, out.find("state: no-settings\n")) << out;
  EXPECT_EQ(kExitNoSettings, RunOrDie());
}

}  // namespace

namespace {

// Beside a file sent to its end, an export waits for the terminal's next
// one, and the next run sends nothing: the question says so, and 0.
TEST_F(StatusTest, ExportBesideAFinishedFileIsNotWorkForTheNextRun) {
  Export(Bookings(4, 1));
  EXPECT_EQ(kExitDone, RunOrDie());
  temp_.Write("in.txt.kfx/next.1", Bookings(3, 40));
  std::string out;
  EXPECT_EQ(kExitDone, Status(&out)) << out;
  EXPECT_NE(std::string::npos,
            out.find("next.1: 3 bookings (newer than this file: sent after "
                     "the terminal's next export comes)"))
      << out;
  const int statements = database_.statements();
  EXPECT_EQ(kExitDone, RunOrDie());
  EXPECT_EQ(statements, database_.statements());
}

}  // namespace
