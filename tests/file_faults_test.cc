// The files a run keeps, failing under it: a progress file that cannot be
// written, a doubt file that cannot be written, a reject file on a disk
// that fills up, a progress slot torn by the end of the process, a crash of
// the machine. Whatever fails, no booking is sent that a rerun could send
// again.

#include <filesystem>
#include <string>
#include <vector>

#include "fault_file_system.h"
#include "lookup_answers.h"
#include "run_fixture.h"
#include "state/progress_file.h"

namespace {

std::vector<std::string> Bookings(int count) {
  std::vector<std::string> records;
  for (int i = 1; i <= count; ++i)
    records.push_back(Booking(std::to_string(4700 + i), "150306", "073015",
                              "01", i % 2 == 0 ? 'G' : '1'));
  return records;
}

class FileFaultsTest : public FaultRunFixture {
 protected:
  void WriteFile(int count) {
    records_ = Bookings(count);
    WriteBookings(records_);
    for (const std::string& record : records_)
      file_ += record;
    database_.AnswerQueries(LookupAnswers(file_, "ZutCtrl", "ORACLE"));
  }

  // Another case in the same folder: a fresh database, no side files.
  void StartOver() {
    database_ = FakeDatabase();
    file_.clear();
    for (const auto& entry : std::filesystem::directory_iterator(temp_.path()))
      if (entry.path().filename().string().starts_with("in.txt."))
        std::filesystem::remove_all(entry.path());
  }

  // The next run, on a disk put right.
  int RunAgain() {
    files_.ClearFaults();
    files_.Revive();
    console_.out.clear();
    console_.err.clear();
    return RunOrDie();
  }

  std::vector<Text> Inserts() const {
    return InsertsFor(file_, "ZutCtrl", "ORACLE");
  }

  std::string Shown(const std::string& suffix) const {
    return input_path() + suffix;
  }

  std::vector<std::string> records_;
  std::string file_;
};

TEST_F(FileFaultsTest, ProgressFileThatCannotBeWrittenSendsNothingUnrecorded) {
  const struct {
    // The record is made whole as FILE.kfx/pos.new at the first booking, then
    // written in place once per booking.
    const char* file;
    int failing_write;
    int exit_code;
    size_t sent;
    const char* warning;
    const char* resumed_at;
  } kCases[] = {
      // Nothing recorded yet: nothing is sent without a record.
      {".kfx/pos.new", 1, 4, 0,
       "' kann nicht geschrieben werden: Lauf angehalten\n"
       "Warnung: Lauf nicht beendet: denselben Befehl noch einmal "
       "ausfuehren\n",
       "1"},
      // A position recorded: the booking whose position failed is not sent.
      {".kfx/pos", 2, 4, 2,
       "' kann nicht geschrieben werden: Lauf angehalten\n"
       "Warnung: Lauf nicht beendet: denselben Befehl noch einmal "
       "ausfuehren\n",
       "3"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    database_ = FakeDatabase();
    file_.clear();
    std::filesystem::remove(temp_.File("in.txt.kfx/pos"));
    WriteFile(4);
    console_.out.clear();
    console_.err.clear();
    files_.FailWrite(c.failing_write, c.file);
    EXPECT_EQ(c.exit_code, RunOrDie());
    EXPECT_EQ(CountLine(static_cast<int>(c.sent)), console_.out);
    EXPECT_EQ("Warnung: Fortschrittsdatei '" + Shown(".kfx/pos") + c.warning,
              console_.err);
    ASSERT_EQ(c.sent, database_.Table().size());
    const size_t looked_up = database_.Queries().size();
    // The stop was recorded: the rerun goes on after the last booking sent,
    // looking up the first it sends once, in case the record was behind.
    EXPECT_EQ(0, RunAgain());
    EXPECT_EQ(std::string("Warnung: Fortsetzung eines abgebrochenen Laufs ab "
                          "Satz ") +
                  c.resumed_at + "\n",
              console_.err);
    EXPECT_EQ(looked_up + 1, database_.Queries().size());
    EXPECT_EQ(Inserts(), database_.Table());
    EXPECT_TRUE(RecordSaysFinished());
  }
}

TEST_F(FileFaultsTest,
       DoubtFileThatCannotBeWrittenStopsTheRunAndKeepsTheDoubt) {
  const struct {
    const char* fault;
    void (*cue)(FaultFileSystem*);
  } kCases[] = {
      {"open refused", [](FaultFileSystem* f) { f->FailOpen(1, ".doubt"); }},
      {"write refused", [](FaultFileSystem* f) { f->FailWrite(1, ".doubt"); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.fault);
    database_ = FakeDatabase();
    file_.clear();
    std::filesystem::remove(temp_.File("in.txt.kfx/pos"));
    std::filesystem::remove(temp_.File("in.txt.doubt"));
    WriteFile(4);
    database_.DieAt(At::Insert(2), /*committed=*/false);
    EXPECT_EQ(-1, RunAgain());
    // The look-up is refused, and the doubt file cannot take the booking.
    database_.AnswerQueries(nullptr);
    files_.Revive();
    c.cue(&files_);
    console_.err.clear();
    EXPECT_EQ(4, RunOrDie());
    EXPECT_EQ(
        "Warnung: Fortsetzung eines abgebrochenen Laufs ab Satz 2\n"
        "Warnung: Zweifelsdatei '" +
            Shown(".doubt") +
            "' kann nicht geschrieben werden: Lauf angehalten\n"
            "Warnung: Lauf nicht beendet: denselben Befehl noch einmal "
            "ausfuehren\n",
        console_.err);
    EXPECT_EQ(1u, database_.Table().size());
    // The position still names the booking in doubt: the next run tries
    // again, and keeps it.
    EXPECT_EQ(2, RunAgain());
    EXPECT_EQ(records_[1], Content("in.txt.doubt"));
    const std::vector<Text> inserts = Inserts();
    EXPECT_EQ(std::vector<Text>({inserts[0], inserts[2], inserts[3]}),
              database_.Table());
    EXPECT_TRUE(RecordSaysFinished());
  }
}

TEST_F(FileFaultsTest, SideFileThatCannotBeCutBackToThePositionStopsTheRun) {
  // The second booking goes to the reject or doubt file, and the run dies
  // writing the record that counts it: the file holds it past the position.
  const struct {
    const char* file;
    bool fails;  // the booking's statement fails; else its look-up does
    const char* warning;
  } kCases[] = {
      {".bad", true,
       "Warnung: Fehlerdatei '%' kann nicht geschrieben werden\n"},
      {".doubt", false,
       "Warnung: Zweifelsdatei '%' kann nicht geschrieben werden: Lauf "
       "angehalten\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    StartOver();
    WriteFile(4);
    if (c.fails) {
      database_.FailStatement(At::Insert(2), "SQLSTATE 23505: dup");
      // The record of the second booking, the one that claims the reject
      // file, the third's: torn.
      files_.TearWrite(3, 0, ".kfx/pos");
    } else {
      database_.DieAt(At::Insert(2), /*committed=*/false);
      EXPECT_EQ(-1, RunAgain());
      database_.AnswerQueries(nullptr);
      files_.Revive();
      files_.TearWrite(1, 0, ".kfx/pos");
    }
    EXPECT_EQ(-1, RunOrDie());
    ASSERT_EQ(records_[1], Content(std::string("in.txt") + c.file));
    ASSERT_EQ(1u, database_.Table().size());
    // The file cannot be opened: nothing is sent.
    files_.Revive();
    files_.FailOpen(1, c.file);
    console_.err.clear();
    EXPECT_EQ(4, RunOrDie());
    std::string warning = c.warning;
    warning.replace(warning.find('%'), 1, Shown(c.file));
    EXPECT_NE(std::string::npos, console_.err.find(warning)) << console_.err;
    EXPECT_EQ(1u, database_.Table().size());
    // The next run settles the booking again: its statement now goes
    // through; its look-up is still refused, and it is kept in doubt once.
    std::vector<Text> expected = Inserts();
    if (c.fails) {
      EXPECT_EQ(0, RunAgain());
      EXPECT_EQ("", Content(std::string("in.txt") + c.file));
    } else {
      EXPECT_EQ(2, RunAgain());
      EXPECT_EQ(records_[1], Content(std::string("in.txt") + c.file));
      expected.erase(expected.begin() + 1);
    }
    EXPECT_EQ(expected, database_.Table());
    EXPECT_TRUE(RecordSaysFinished());
  }
}

TEST_F(FileFaultsTest, RejectFileOnAFullDiskStopsTheRunBeforeTheBooking) {
  WriteFile(5);
  for (int k = 1; k <= 5; ++k)
    database_.FailStatement(At::Insert(k), "SQLSTATE 23505: duplicate key");
  // When the second booking goes out, the disk has room for two rejects
  // and 10 bytes: the third reject's write fails half way.
  database_.ActAt(At::Insert(2), [this] { files_.FillDiskAfter(29 + 10); });
  EXPECT_EQ(4, RunOrDie());
  // The copy of the file was made before the first booking.
  EXPECT_EQ("Warnung: Fehlerdatei '" + Shown(".bad") +
                "' kann nicht geschrieben werden\n"
                "Warnung: 2 Buchungen nicht geschrieben, gesichert in '" +
                Shown(".bad") +
                "'\n"
                "Warnung: Lauf nicht beendet: denselben Befehl noch einmal "
                "ausfuehren\n",
            console_.err);
  // Whole records only: a rerun on the reject file sends exactly them.
  EXPECT_EQ(records_[0] + records_[1], Content("in.txt.bad"));
  // With room again, the next run settles the third booking and the rest:
  // the two still failing reach the reject file, the last the table.
  EXPECT_EQ(2, RunAgain());
  EXPECT_EQ(records_[0] + records_[1] + records_[2] + records_[3],
            Content("in.txt.bad"));
  EXPECT_EQ(std::vector<Text>({Inserts()[4]}), database_.Table());
  EXPECT_NE(std::string::npos,
            console_.err.find("Warnung: 4 Buchungen nicht geschrieben, "
                              "gesichert in '" +
                              Shown(".bad") + "'\n"))
      << console_.err;
  EXPECT_TRUE(RecordSaysFinished());
}

TEST_F(FileFaultsTest, RejectsHeldForABlockThatCannotBeWrittenAreRedone) {
  // Without a dialect every booking is rejected, the records written a
  // block at a time; the disk fills within the second block.
  temp_.Write("DHWEB05S.TXT", SettingsFile("ZUTDB", "XX"));
  WriteFile(5000);
  files_.FillDiskAfter(100 * 1000);
  EXPECT_EQ(4, RunOrDie());
  const std::string stored = Content("in.txt.bad");
  ASSERT_EQ(0u, stored.size() % 29);
  EXPECT_LT(0u, stored.size());
  EXPECT_LT(stored.size(), file_.size());
  EXPECT_EQ(file_.substr(0, stored.size()), stored);
  // The count is of those stored, not of those the failed block held.
  EXPECT_NE(std::string::npos,
            console_.err.find("Warnung: " + std::to_string(stored.size() / 29) +
                              " Buchungen nicht geschrieben, gesichert in '"))
      << console_.err;
  // With room again the next run goes on after the last one stored.
  EXPECT_EQ(2, RunAgain());
  EXPECT_EQ(file_, Content("in.txt.bad"));
  EXPECT_TRUE(database_.Table().empty());
  EXPECT_TRUE(RecordSaysFinished());
}

TEST_F(FileFaultsTest, LastRecordThatCannotBeWrittenLeavesTheFileUnfinished) {
  // Four bookings; the record that says the file is done cannot be
  // written, or the reject file it counts cannot be synced before it.
  const struct {
    const char* name;
    bool last_fails;  // the fourth booking's statement fails
    const char* file;
    bool sync;  // a sync fails, not a write
    int n;
  } kCases[] = {
      {"record write", false, ".kfx/pos", false, 4},
      {"record write after a reject", true, ".kfx/pos", false, 5},
      {"reject file sync", true, ".bad", true, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    StartOver();
    WriteFile(4);
    if (c.last_fails)
      database_.FailStatement(At::Insert(4), "SQLSTATE 23505: dup");
    if (c.sync)
      files_.FailSync(c.n, c.file);
    else
      files_.FailWrite(c.n, c.file);
    // Not done as far as the next run can tell: not 0 or 2, which would
    // let an operator put the reject file away as final.
    EXPECT_EQ(4, RunOrDie()) << console_.err;
    EXPECT_FALSE(RecordSaysFinished());
    // The next run goes on from the fourth booking, whose failure was not
    // recorded: sent again, it now reaches the table, and its reject is
    // cut from the reject file.
    EXPECT_EQ(0, RunAgain()) << console_.err;
    EXPECT_EQ(Inserts(), database_.Table());
    EXPECT_EQ("", Content("in.txt.bad"));
    EXPECT_TRUE(RecordSaysFinished());
    EXPECT_EQ(0, RunAgain());
    EXPECT_EQ(Inserts(), database_.Table());
  }
}

TEST_F(FileFaultsTest, ProgressSlotTornByADeathLeavesThePositionBefore) {
  const struct {
    const char* file;  // FILE.kfx/pos.new: the record being made
    int write;         // of that file, one per booking
    size_t keep;       // bytes of the slot that land
    size_t sent;       // bookings sent before the death
  } kCases[] = {
      {".kfx/pos.new", 1, 100, 0},  // no position at all
      {".kfx/pos", 1, 0, 1},       {".kfx/pos", 2, 40, 2},
      {".kfx/pos", 2, 255, 2},     {".kfx/pos", 3, 128, 3},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.write) + "/" +
                 std::to_string(c.keep));
    StartOver();
    WriteFile(5);
    files_.TearWrite(c.write, c.keep, c.file);
    EXPECT_EQ(-1, RunOrDie());
    EXPECT_EQ(c.sent, database_.Table().size());
    EXPECT_EQ(0, RunAgain());
    EXPECT_EQ(Inserts(), database_.Table());
    EXPECT_TRUE(RecordSaysFinished());
  }
}

TEST_F(FileFaultsTest, MachineCrashLeavesNeitherABookingTwiceNorOneLost) {
  // Five bookings. The record reaches the disk when it is made, after a
  // reject and at a stop; a crash of the machine takes back the rest.
  const struct {
    const char* name;
    int failing;         // the booking whose statement fails; 0: none
    int stop_at;         // a stop is asked for at this booking; 0: the run
                         // dies before the fifth is committed
    bool cannot_lookup;  // the first run after the crash cannot look up
    int rows_before;     // in the table when the machine crashes
  } kCases[] = {
      {"died at the fifth", 0, 0, false, 4},
      {"died at the fifth after a reject", 2, 0, false, 3},
      {"stopped after a reject", 2, 3, false, 2},
      // Sent from the record, the second to fourth would be written twice.
      {"the table cannot be asked", 0, 0, true, 4},
      {"the table cannot be asked after a reject", 2, 0, true, 3},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    StartOver();
    WriteFile(5);
    if (c.failing > 0)
      database_.FailStatement(At::Insert(c.failing), "SQLSTATE 23505: dup");
    if (c.stop_at > 0)
      database_.ActAt(At::Insert(c.stop_at), [] { RequestStop(); });
    else
      database_.DieAt(At::Insert(5), /*committed=*/false);
    EXPECT_EQ(c.stop_at > 0 ? 4 : -1, RunAgain());
    ClearStopRequest();
    files_.Crash();
    ASSERT_EQ(static_cast<size_t>(c.rows_before), database_.Table().size());
    if (c.cannot_lookup) {
      // A user that may only insert: the run waits for the operator, whose
      // step (SELECT granted) lets the next run look.
      database_.AnswerQueries(nullptr);
      EXPECT_EQ(6, RunAgain());
      EXPECT_NE(
          std::string::npos,
          console_.err.find("Warnung: Fortschrittsdatei '" + Shown(".kfx/pos") +
                            "' ist vielleicht nicht aktuell, und die "
                            "Datenbank verweigert das Nachsehen"))
          << console_.err;
      EXPECT_EQ(std::string::npos, console_.err.find("noch einmal"))
          << console_.err;
      EXPECT_EQ(static_cast<size_t>(c.rows_before), database_.Table().size());
      database_.AnswerQueries(LookupAnswers(file_, "ZutCtrl", "ORACLE"));
    }
    EXPECT_EQ(c.failing > 0 ? 2 : 0, RunAgain()) << console_.err;
    std::vector<Text> expected = Inserts();
    if (c.failing > 0) {
      expected.erase(expected.begin() + c.failing - 1);
      EXPECT_EQ(records_[c.failing - 1], Content("in.txt.bad"));
    }
    EXPECT_EQ(expected, database_.Table());
    EXPECT_FALSE(std::filesystem::exists(temp_.File("in.txt.doubt")));
    EXPECT_TRUE(RecordSaysFinished());
    files_.WriteBack();
  }
}

TEST_F(FileFaultsTest, FinishedFileThatGrewAfterARestartIsSentWithoutALookUp) {
  // A role that may only insert: the record that says the file is done was
  // synced, so a start of the machine since does not make it doubtful.
  WriteFile(3);
  EXPECT_EQ(0, RunOrDie());
  files_.Crash();
  std::vector<std::string> more = Bookings(5);
  records_.push_back(more[3]);
  records_.push_back(more[4]);
  file_ += more[3] + more[4];
  WriteBookings(records_);
  database_.AnswerQueries(nullptr);
  EXPECT_EQ(0, RunAgain()) << console_.err;
  EXPECT_EQ(Inserts(), database_.Table());
}

TEST_F(FileFaultsTest, RejectFileThatCannotBeOpenedStopsOnlyAtAReject) {
  // A finished file with a reject grows; the reject file is held open
  // elsewhere and cannot be opened: with nothing to cut from it, the new
  // bookings still reach the table.
  WriteFile(3);
  database_.FailStatement(At::Insert(1), "SQLSTATE 23505: dup");
  EXPECT_EQ(2, RunOrDie());
  std::vector<std::string> more = Bookings(5);
  records_.push_back(more[3]);
  records_.push_back(more[4]);
  file_ += more[3] + more[4];
  WriteBookings(records_);
  database_.AnswerQueries(LookupAnswers(file_, "ZutCtrl", "ORACLE"));
  files_.FailOpen(1, ".bad");
  console_.err.clear();
  EXPECT_EQ(2, RunOrDie()) << console_.err;
  std::vector<Text> expected = Inserts();
  expected.erase(expected.begin());
  EXPECT_EQ(expected, database_.Table());
  EXPECT_EQ(records_[0], Content("in.txt.bad"));
}

TEST(FaultFileSystemTest, CrashLeavesWhatWasSyncedAndNothingNewerWhole) {
  ScopedTempDir temp;
  temp.Write("older", "older content");
  FaultFileSystem files;
  {
    std::unique_ptr<OpenedFile> synced = files.CreateNew(temp.File("synced"));
    ASSERT_TRUE(synced->Append("kept"));
    ASSERT_TRUE(synced->Sync());
    ASSERT_TRUE(synced->Append(" lost"));
    ASSERT_TRUE(files.CreateNew(temp.File("never synced"))->Append("lost"));
    ASSERT_TRUE(files.OpenForAppending(temp.File("older"))->Append(", lost"));
  }
  files.Crash();
  EXPECT_EQ("kept", FileContent(temp.File("synced")));
  EXPECT_FALSE(std::filesystem::exists(temp.File("never synced")));
  EXPECT_EQ("older content", FileContent(temp.File("older")));
  // Nothing is written by a dead process.
  EXPECT_FALSE(files.CreateNew(temp.File("after")));
  files.Revive();
  // Written back in the system's own time: survives the next crash.
  ASSERT_TRUE(files.CreateNew(temp.File("after"))->Append("written back"));
  files.WriteBack();
  files.Crash();
  EXPECT_EQ("written back", FileContent(temp.File("after")));
}

// A waiting export sent, and then not taken off the list: it still stands
// before the file at the name, so nothing of that file goes; the next run
// finds the waiting export done, takes it off and sends the file. Each
// booking once.
TEST_F(FileFaultsTest, WaitingExportThatCannotBeTakenOffTheListHoldsTheFile) {
  records_ = Bookings(5);
  for (const std::string& record : records_)
    file_ += record;
  database_.AnswerQueries(LookupAnswers(file_, "ZutCtrl", "ORACLE"));
  std::filesystem::create_directory(temp_.File("in.txt.kfx"));
  temp_.Write("in.txt.kfx/next.1", file_.substr(0, 3 * 29));
  temp_.Write("in.txt", file_.substr(3 * 29));
  files_.FailRemove(1, "/next.1");
  EXPECT_EQ(4, RunOrDie()) << console_.err;
  const std::vector<Text> all = Inserts();
  EXPECT_EQ(std::vector<Text>(all.begin(), all.begin() + 3), database_.Table());
  EXPECT_NE(std::string::npos,
            console_.err.find("Warnung: Lauf nicht beendet: denselben "
                              "Befehl noch einmal ausfuehren"))
      << console_.err;
  EXPECT_EQ(0, RunAgain()) << console_.err;
  // The file at the name is an export of its own: numbered from 1.
  const std::vector<Text> table = database_.Table();
  ASSERT_EQ(5u, table.size());
  for (int i = 0; i < 5; ++i) {
    const std::string badge = "'470" + std::to_string(i + 1) + "'";
    EXPECT_NE(std::string::npos, table[i].find(badge)) << table[i];
  }
  EXPECT_FALSE(std::filesystem::exists(temp_.File("in.txt.kfx/next.1")));
}

}  // namespace

namespace {

// A record that tells nothing (emptied by the operator, or damaged) is kept
// where it is until the record that says "look up first" replaces it: a
// run that dies in between leaves it for the next run, which looks the
// file up in the table rather than sending it blind. So does an earlier
// file's unfinished record that a new file sets aside.
TEST_F(FileFaultsTest, RecordSetAsideStaysUntilItsReplacementIsThere) {
  WriteFile(6);
  database_.DieAt(At::Insert(4), /*committed=*/true);
  EXPECT_EQ(-1, RunOrDie());
  temp_.Write("in.txt.kfx/pos", "");
  files_.Revive();
  files_.DieAtMove(1, "kfx/pos.new");
  EXPECT_EQ(-1, RunOrDie());
  EXPECT_TRUE(Exists("in.txt.kfx/pos"));
  EXPECT_EQ(0, RunAgain()) << console_.err;
  EXPECT_EQ(Inserts(), database_.Table());
}

}  // namespace
