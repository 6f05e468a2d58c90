// Files an earlier version kept beside the booking file (FILE.pos,
// FILE.rest, FILE.next.N, FILE.pos.STAMP, FILE.pos.lock): the first run
// takes them over into FILE.kfx and goes on as that version would have,
// nothing lost and nothing sent twice, wherever it is cut off.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "booking_files.h"
#include "exit_codes.h"
#include "fake_database.h"
#include "fault_file_system.h"
#include "lookup_answers.h"
#include "platform.h"
#include "run_fixture.h"

namespace {

namespace fs = std::filesystem;

std::string Bookings(int count, int first) {
  std::string records;
  for (int i = first; i < first + count; ++i)
    records += Booking(std::to_string(4700 + i), "150306", "073015", "01", '1');
  return records;
}

class OldLayoutTest : public FaultRunFixture {
 protected:
  void StartOver() {
    database_ = FakeDatabase();
    database_.AnswerQueries(
        LookupAnswers(first_ + second_ + third_, "ZutCtrl", "ORACLE"));
    files_.ClearFaults();
    files_.Revive();
    for (const auto& entry : fs::directory_iterator(temp_.path()))
      if (entry.path().filename().string().starts_with("in.txt"))
        fs::remove_all(entry.path());
  }

  void Export(const std::string& content) {
    fs::remove(temp_.File("in.txt"));
    temp_.Write("in.txt", content);
  }

  // Puts the runs' files where an earlier version kept them, the lock
  // file included.
  void ToOldLayout() const {
    for (const auto& entry : fs::directory_iterator(temp_.File("in.txt.kfx"))) {
      const std::string name = entry.path().filename().string();
      fs::rename(entry.path(), temp_.File(name == "lock" ? "in.txt.pos.lock"
                                                         : "in.txt." + name));
    }
    fs::remove(temp_.File("in.txt.kfx"));
  }

  // A run of the first export cut off after its third booking, its files
  // in the old layout.
  void CutOffOld() {
    Export(first_);
    database_.DieAt(At::Insert(3), /*committed=*/true);
    ASSERT_EQ(-1, RunOrDie());
    ToOldLayout();
  }

  // The files beside the booking file and in its folder, with content.
  std::map<std::string, std::string> Files() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(temp_.path())) {
      const std::string name =
          entry.path().lexically_relative(temp_.path()).string();
      if (name.starts_with("in.txt") && entry.is_regular_file())
        files[name] = FileContent(entry.path().string());
    }
    return files;
  }

  std::vector<Text> Inserts(const std::vector<std::string>& exports) const {
    std::vector<Text> rows;
    for (const std::string& sent : exports)
      for (const Text& insert : InsertsFor(sent, "ZutCtrl", "ORACLE"))
        rows.push_back(insert);
    return rows;
  }

  // Nothing of the old layout is left beside the booking file.
  void ExpectNoOldFiles() const {
    for (const auto& [name, content] : Files()) {
      EXPECT_TRUE(name == "in.txt" || name.starts_with("in.txt.kfx/") ||
                  name == "in.txt.bad" || name == "in.txt.doubt")
          << name;
    }
  }

  const std::string first_ = Bookings(6, 1);
  const std::string second_ = Bookings(3, 20);
  const std::string third_ = Bookings(2, 30);
};

struct Scenario {
  const char* name;
  std::function<void()> make;
  int exit_code;
  // The rows the table holds in the end, per export in the order sent.
  std::vector<const std::string*> sent;
};

TEST_F(OldLayoutTest, EachOldCombinationIsTakenOverAndFinished) {
  // Half-made files of the old layout are no run's state; a set-aside
  // record is kept, under its name in the folder.
  const std::string stamp = "in.txt.pos.20261212-071500";
  const std::vector<Scenario> scenarios = {
      {"record and copy of a run cut off",
       [&] { CutOffOld(); },
       kExitDone,
       {&first_}},
      {"finished record and copy: nothing new",
       [&] {
         Export(first_);
         ASSERT_EQ(kExitDone, RunOrDie());
         ToOldLayout();
         database_ = FakeDatabase();
       },
       kExitDone,
       {}},
      {"unfinished earlier file, a waiting export, a new file",
       [&] {
         CutOffOld();
         temp_.Write("in.txt.next.1", second_);
         Export(third_);
       },
       kExitDone,
       {&first_, &second_, &third_}},
      {"waiting export alone, a lock file, half-made files",
       [&] {
         temp_.Write("in.txt.next.1", second_);
         temp_.Write("in.txt.pos.lock", "");
         temp_.Write("in.txt.pos.new", "half");
         temp_.Write("in.txt.next.2.new", "half");
         temp_.Write(stamp, "set aside");
         Export(first_);
       },
       kExitDone,
       {&second_, &first_}},
      {"a rename half done: the same record on both sides",
       [&] {
         CutOffOld();
         fs::create_directory(temp_.File("in.txt.kfx"));
         fs::copy_file(temp_.File("in.txt.pos"), temp_.File("in.txt.kfx/pos"));
       },
       kExitDone,
       {&first_}},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.name);
    StartOver();
    s.make();
    const auto before = Files();
    std::string out;
    // The question takes nothing over.
    EXPECT_NE(kExitWaitsForOperator, Status(&out)) << out;
    EXPECT_EQ(before, Files());
    EXPECT_EQ(s.exit_code, RunOrDie()) << console_.err;
    std::vector<std::string> exports;
    for (const std::string* e : s.sent)
      exports.push_back(*e);
    // A cut-off run's first rows are in the table already.
    const std::vector<Text> expected = Inserts(exports);
    EXPECT_EQ(expected, database_.Table());
    ExpectNoOldFiles();
    if (before.contains(stamp)) {
      EXPECT_EQ("set aside", Content("in.txt.kfx/pos.20261212-071500"));
    }
    // Again: nothing more.
    EXPECT_EQ(s.exit_code, RunOrDie()) << console_.err;
    EXPECT_EQ(expected, database_.Table());
  }
}

TEST_F(OldLayoutTest, DifferingFilesOrAnEarlierVersionAtWorkMoveNothing) {
  const auto without_new_lock = [this] {
    auto files = Files();
    files.erase("in.txt.kfx/lock");
    return files;
  };
  // Both layouts hold a copy, and they differ: which is right is the
  // operator's to say.
  StartOver();
  CutOffOld();
  temp_.Write("in.txt.kfx/rest", second_);
  const std::vector<Text> rows = database_.Table();
  auto before = without_new_lock();
  std::string out;
  EXPECT_EQ(kExitWaitsForOperator, Status(&out));
  EXPECT_NE(std::string::npos, out.find("state: old-state-differs\n")) << out;
  for (int run = 0; run < 2; ++run) {
    console_.err.clear();
    EXPECT_EQ(kExitWaitsForOperator, RunOrDie());
    EXPECT_NE(std::string::npos,
              console_.err.find("Warnung: '" + input_path() + ".rest' und '" +
                                input_path() + ".kfx/rest' sind verschieden"))
        << console_.err;
    EXPECT_EQ(rows, database_.Table());
    EXPECT_EQ(before, without_new_lock());
  }

  // An old record that is no plain file was never trusted: it is not
  // passed over either, which would send the file from its start.
  StartOver();
  CutOffOld();
  fs::rename(temp_.File("in.txt.pos"), temp_.File("record"));
  fs::create_symlink("record", temp_.File("in.txt.pos"));
  EXPECT_EQ(kExitWaitsForOperator, RunOrDie());
  EXPECT_EQ(rows, database_.Table());
  EXPECT_TRUE(fs::is_symlink(temp_.File("in.txt.pos")));
  fs::remove(temp_.File("record"));

  // A run of the earlier version holds its lock: it works on these files.
  StartOver();
  CutOffOld();
  before = Files();
  FilePtr held = OpenForReading(temp_.File("in.txt.pos.lock"));
  ASSERT_EQ(LockResult::kLocked, TryLockFile(held.get()));
  EXPECT_EQ(kExitNotFinished, Status(&out));
  EXPECT_NE(std::string::npos, out.find("state: busy-other-export\n")) << out;
  EXPECT_EQ(kExitNotFinished, RunOrDie());
  EXPECT_EQ(rows, database_.Table());
  for (const auto& [name, content] : before)
    EXPECT_EQ(content, Content(name)) << name;
  // Once it is gone, the next run takes over and finishes.
  held.reset();
  EXPECT_EQ(kExitDone, RunOrDie()) << console_.err;
  EXPECT_EQ(Inserts({first_}), database_.Table());
  ExpectNoOldFiles();
}

TEST_F(OldLayoutTest, DeathAtAnyStepOfTheTakeOverIsFinishedByTheNextRun) {
  const std::vector<Text> expected = Inserts({first_, second_, third_});
  for (int n = 1;; ++n) {
    SCOPED_TRACE("death at rename or removal " + std::to_string(n));
    StartOver();
    CutOffOld();
    temp_.Write("in.txt.next.1", second_);
    temp_.Write("in.txt.pos.20261212-071500", "set aside");
    Export(third_);
    const size_t faults = files_.faults().size();
    files_.DieAtMove(n);
    const int first_run = RunOrDie();
    const bool died = files_.faults().size() > faults;
    files_.ClearFaults();
    files_.Revive();
    if (!died) {
      EXPECT_EQ(kExitDone, first_run) << console_.err;
      EXPECT_GT(n, 5) << "the take-over alone renames five files";
      break;
    }
    EXPECT_EQ(kExitDone, RunOrDie()) << console_.err;
    EXPECT_EQ(expected, database_.Table());
    ExpectNoOldFiles();
    EXPECT_EQ("set aside", Content("in.txt.kfx/pos.20261212-071500"));
  }
}

TEST_F(OldLayoutTest, RenamedFileFindsItsRecordInTheOldLayoutUnderItsOldName) {
  StartOver();
  CutOffOld();
  temp_.Write("in.txt.next.1", second_);
  fs::rename(temp_.File("in.txt"), temp_.File("in.txt.run"));
  input_name_ = "in.txt.run";
  EXPECT_EQ(kExitDone, RunOrDie()) << console_.err;
  EXPECT_EQ(Inserts({first_}), database_.Table());
  // The waiting export went with the record: it goes before the next
  // export at this name, as it would have at the old one.
  EXPECT_EQ(second_, Content("in.txt.run.kfx/next.1"));
  fs::remove(temp_.File("in.txt.run"));
  temp_.Write("in.txt.run", third_);
  EXPECT_EQ(kExitDone, RunOrDie()) << console_.err;
  EXPECT_EQ(Inserts({first_, second_, third_}), database_.Table());
  for (const auto& [name, content] : Files()) {
    EXPECT_TRUE(name == "in.txt.run" || name.starts_with("in.txt.run.kfx/") ||
                name == "in.txt.kfx/lock")
        << name;
  }
}

}  // namespace
