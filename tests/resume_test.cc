// A run cut off anywhere, and the same command run again: every booking
// ends up in the table exactly once, with the running number an
// uninterrupted run gives it.

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "lookup_answers.h"
#include "platform.h"
#include "run_fixture.h"
#include "state/kept_export.h"
#include "state/progress_file.h"

namespace {

// What FILE.kfx/rest keeps, its checksums checked.
KeptExport Kept(const std::string& path) {
  return ReadKeptExport(DefaultFileSystem(), path);
}

std::vector<std::string> Bookings(int count, int first = 1) {
  std::vector<std::string> records;
  for (int i = first; i < first + count; ++i)
    records.push_back(Booking(std::to_string(4700 + i), "150306", "073015",
                              "01", i % 2 == 0 ? 'G' : '1'));
  return records;
}

std::string Joined(const std::vector<std::string>& records) {
  std::string joined;
  for (const std::string& record : records)
    joined += record;
  return joined;
}

// Turns the slots of this version in the progress record at `path` into
// the version before's: version 4, the target as the hash of the settings'
// text alone (`target_text`), and the check value that version computed.
void AsPreviousVersion(const std::string& path,
                       const std::string& target_text) {
  constexpr size_t kSlot = 256;
  std::string content;
  {
    std::ifstream in(path, std::ios::binary);
    content.assign(std::istreambuf_iterator<char>(in), {});
  }
  const auto hex = [](std::uint64_t value) {
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx",
                  static_cast<unsigned long long>(value));
    return std::string(digits);
  };
  for (size_t at = 0; at < 2 * kSlot && at + kSlot <= content.size();
       at += kSlot) {
    std::string body = content.substr(at, kSlot);
    if (!body.starts_with("KFX28M4RBV-POS 5 "))
      continue;
    body = body.substr(0, body.find(" check="));
    body[15] = '4';
    body = std::regex_replace(body, std::regex("tgt=[0-9a-f]+"),
                              "tgt=" + hex(LegacyTargetHash(target_text)));
    std::uint64_t check = kHashStart;
    size_t i = 0;
    for (; i + 8 <= body.size(); i += 8) {
      std::uint64_t word;
      std::memcpy(&word, body.data() + i, 8);
      check = (check ^ word) * 0x9E3779B97F4A7C15ull;
      check ^= check >> 29;
    }
    for (; i < body.size(); ++i)
      check = (check ^ static_cast<unsigned char>(body[i])) * 1099511628211ull;
    std::string slot = body + " check=" + hex(check);
    slot.resize(kSlot - 1, ' ');
    content.replace(at, kSlot, slot + "\n");
  }
  std::ofstream(path, std::ios::binary) << content;
}

class ResumeTest : public RunFixture {
 protected:
  void WriteFile(const std::vector<std::string>& records) {
    file_ = Joined(records);
    temp_.Write("in.txt", file_);
    database_.AnswerQueries(LookupAnswers(file_, "ZutCtrl", "ORACLE"));
  }

  // Runs until the process "dies"; the exit code, or -1 for a death.
  int RunOrDie(const std::vector<std::string>& extra = {}) {
    try {
      return RunTool(extra);
    } catch (const SimulatedDeath&) {
      return -1;
    }
  }

  // Every booking of the file in the table once, in the file's order, but
  // those whose indexes are given.
  void ExpectEachOnceBut(const std::vector<size_t>& not_written) const {
    std::vector<Text> inserts = InsertsFor(file_, "ZutCtrl", "ORACLE");
    for (auto it = not_written.rbegin(); it != not_written.rend(); ++it)
      inserts.erase(inserts.begin() + static_cast<std::ptrdiff_t>(*it));
    EXPECT_EQ(inserts, database_.Table());
  }

  // A run that found the file begun for another target: it waits for the
  // operator, and nothing was sent, looked up, rejected or kept in doubt.
  void ExpectWaitedForAnotherTarget(size_t rows_before) {
    const size_t queries_before = database_.Queries().size();
    EXPECT_EQ(6, RunOrDie());
    EXPECT_EQ(rows_before, database_.Table().size());
    EXPECT_EQ(queries_before, database_.Queries().size());
    EXPECT_FALSE(Exists("in.txt.bad"));
    EXPECT_FALSE(Exists("in.txt.doubt"));
  }

  // Every booking of the file in the table once, in the file's order.
  void ExpectEachOnce() const {
    EXPECT_EQ(InsertsFor(file_, "ZutCtrl", "ORACLE"), database_.Table());
  }

  std::string file_;
};

TEST_F(ResumeTest, DeathAtAnyPointOfABookingsLifeIsFinishedByTheNextRun) {
  const struct {
    int booking;
    bool committed;
    const char* when;
  } kCases[] = {
      {1, false, "first booking, before it reaches the database"},
      {1, true, "first booking, committed, before the answer"},
      {3, false, "third booking, before it reaches the database"},
      {3, true, "third booking, committed, before the answer"},
      {5, true, "last booking, committed, before the answer"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.when);
    database_ = FakeDatabase();
    console_.err.clear();
    std::filesystem::remove(temp_.File("in.txt.kfx/pos"));
    WriteFile(Bookings(5));
    database_.DieAt(At::Insert(c.booking), c.committed);
    EXPECT_EQ(-1, RunOrDie());
    EXPECT_TRUE(Exists("in.txt.kfx/pos"));
    const size_t first_run = database_.Queries().size();
    console_.err.clear();
    console_.out.clear();
    EXPECT_EQ(0, RunOrDie());
    ExpectEachOnce();
    EXPECT_TRUE(RecordSaysFinished());
    EXPECT_EQ("Warnung: Fortsetzung eines abgebrochenen Laufs ab Satz " +
                  std::to_string(c.booking) + "\n",
              console_.err);
    // The booking in flight was looked up, then the first after it that the
    // run sends (the record may be behind the table): one look-up each.
    ASSERT_EQ(first_run + (c.booking < 5 ? 2u : 1u),
              database_.Queries().size());
    EXPECT_NE(std::string::npos,
              database_.Queries()[first_run].find(
                  "ZpkAsw = '" + std::to_string(4700 + c.booking) + "'"));
    EXPECT_EQ(CountLine(5 - c.booking + (c.committed ? 0 : 1)), console_.out);
  }
}

TEST_F(ResumeTest, DeathDuringTheLookUpLeavesItForTheRunAfter) {
  WriteFile(Bookings(4));
  database_.DieAt(At::Insert(2), /*committed=*/true);
  EXPECT_EQ(-1, RunOrDie());
  database_.DieAt(At::Lookup(1), /*committed=*/false);
  EXPECT_EQ(-1, RunOrDie());
  EXPECT_EQ(0, RunOrDie());
  ExpectEachOnce();
}

TEST_F(ResumeTest, BookingThatCannotBeLookedUpIsKeptNotSentBlind) {
  WriteFile(Bookings(4));
  database_.DieAt(At::Insert(2), /*committed=*/false);
  EXPECT_EQ(-1, RunOrDie());
  // A role that may only insert: the look-up is refused.
  database_.AnswerQueries(nullptr);
  console_.err.clear();
  EXPECT_EQ(2, RunOrDie());
  EXPECT_EQ(Bookings(4)[1], Content("in.txt.doubt"));
  EXPECT_EQ(
      "Warnung: Fortsetzung eines abgebrochenen Laufs ab Satz 2\n"
      "Warnung: Buchung nicht pruefbar (SQLSTATE 42501: permission denied "
      "for table vrk402zpk): nicht erneut gesendet, gesichert in '" +
          input_path() +
          ".doubt'\n"
          "Warnung: Tabelle kann nicht gelesen werden (SQLSTATE 42501: "
          "permission denied for table vrk402zpk): ob der Stand in '" +
          input_path() +
          ".kfx/pos' aelter ist als die Tabelle, bleibt ungeprueft\n",
      console_.err);
  const std::vector<Text> inserts = InsertsFor(file_, "ZutCtrl", "ORACLE");
  EXPECT_EQ(std::vector<Text>({inserts[0], inserts[2], inserts[3]}),
            database_.Table());
  EXPECT_TRUE(RecordSaysFinished());
}

TEST_F(ResumeTest, StopRequestEndsAfterTheStatementInFlight) {
  WriteFile(Bookings(4));
  database_.ActAt(At::Insert(2), [] { RequestStop(); });
  EXPECT_EQ(4, RunOrDie());
  EXPECT_EQ(CountLine(2), console_.out);
  EXPECT_EQ(
      "Warnung: Lauf nicht beendet: denselben Befehl noch einmal "
      "ausfuehren\n",
      console_.err);
  EXPECT_EQ(2u, database_.Table().size());
  ClearStopRequest();
  EXPECT_EQ(0, RunOrDie());
  ExpectEachOnce();
  // Stopped between bookings: nothing was in doubt; the bookings after the
  // stop were looked up once, in case the record was behind.
  EXPECT_EQ(2u, database_.Queries().size());
}

TEST_F(ResumeTest, RejectFileBelongsToTheRunItContinues) {
  temp_.Write("in.txt.bad", "an older run's rejects");
  WriteFile(Bookings(4));
  database_.FailStatement(At::Insert(1), "SQLSTATE 23505: duplicate key");
  database_.DieAt(At::Insert(3), /*committed=*/false);
  EXPECT_EQ(-1, RunOrDie());
  database_.FailStatement(At::Badge("4703"), "SQLSTATE 23505: duplicate key");
  console_.err.clear();
  EXPECT_EQ(2, RunOrDie());
  EXPECT_EQ(Bookings(4)[0] + Bookings(4)[2], Content("in.txt.bad"));
  int kept = 0;
  for (const auto& entry : std::filesystem::directory_iterator(temp_.path())) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("in.txt.bad.")) {
      ++kept;
      EXPECT_EQ("an older run's rejects", FileContent(entry.path()));
    }
  }
  EXPECT_EQ(1, kept);
}

TEST_F(ResumeTest, FileReplacedAfterADeathIsFinishedFromItsCopy) {
  // The copy is made before the first booking: a run that dies makes none.
  for (const bool copy_lost : {false, true}) {
    SCOPED_TRACE(copy_lost ? "copy lost" : "copy kept");
    database_ = FakeDatabase();
    for (const char* side : {"in.txt.kfx/pos", "in.txt.kfx/rest"})
      std::filesystem::remove(temp_.File(side));
    WriteFile(Bookings(4));
    const std::string earlier = file_;
    database_.DieAt(At::Insert(3), /*committed=*/true);
    EXPECT_EQ(-1, RunOrDie());
    EXPECT_EQ(earlier, Kept(temp_.File("in.txt.kfx/rest")).bytes);
    if (copy_lost)
      std::filesystem::remove(temp_.File("in.txt.kfx/rest"));
    // The next day's file under the same name.
    WriteFile(Bookings(3, 10));
    database_.AnswerQueries(
        LookupAnswers(earlier + file_, "ZutCtrl", "ORACLE"));
    console_.err.clear();
    // Ends with 2 when the earlier file's rest is not sent.
    EXPECT_EQ(copy_lost ? 2 : 0, RunOrDie());
    std::vector<Text> expected = InsertsFor(earlier, "ZutCtrl", "ORACLE");
    if (copy_lost) {
      // Neither the file nor a copy holds the rest: the record is kept
      // for the operator, and the new file is sent.
      expected.resize(3);
      EXPECT_TRUE(std::regex_match(
          console_.err,
          std::regex("Warnung: Fortschrittsdatei '.*in.txt.kfx/pos' gehoert zu "
                     "einer anderen Eingabedatei: gesichert als "
                     "'.*in.txt.kfx/pos\\.[0-9]{8}-[0-9]{6}', der Lauf beginnt "
                     "am Dateianfang\n")))
          << console_.err;
    }
    for (const Text& insert : InsertsFor(file_, "ZutCtrl", "ORACLE"))
      expected.push_back(insert);
    EXPECT_EQ(expected, database_.Table());
    // What is kept is the file last sent, to compare the next with: its
    // sums, now that nothing of it is left to send.
    const KeptExport kept = Kept(temp_.File("in.txt.kfx/rest"));
    EXPECT_EQ(KeptExport::Kind::kSummary, kept.kind);
    EXPECT_EQ(file_.size(), kept.length);
    EXPECT_TRUE(BeginsWithKept(kept, file_));
  }
}

TEST_F(ResumeTest, NextExportWaitsWhileARunStillSendsTheEarlierFile) {
  WriteFile(Bookings(4));
  const std::string earlier = file_;
  database_.DieAt(At::Insert(3), /*committed=*/true);
  EXPECT_EQ(-1, RunOrDie());
  // The earlier file's run is still at work (here: its lock is held) when
  // the terminal puts the next export in its place.
  std::unique_ptr<OpenedFile> held =
      DefaultFileSystem()->OpenForUpdate(temp_.File("in.txt.kfx/lock"));
  ASSERT_EQ(LockResult::kLocked, held->TryLock());
  std::filesystem::remove(temp_.File("in.txt"));
  WriteFile(Bookings(2, 10));
  database_.AnswerQueries(LookupAnswers(earlier + file_, "ZutCtrl", "ORACLE"));
  console_.err.clear();
  EXPECT_EQ(4, RunOrDie());
  // The export waits its turn: the terminal may replace it before the next
  // run.
  EXPECT_EQ("Warnung: Eingabedatei '" + input_path() +
                "' wird schon von einem anderen Lauf uebertragen: nichts "
                "gesendet\n"
                "Warnung: Eingabedatei '" +
                input_path() + "' wartet als '" + input_path() +
                ".kfx/next.1' auf den naechsten Lauf\n",
            console_.err);
  EXPECT_EQ(file_, Kept(temp_.File("in.txt.kfx/next.1")).bytes);
  EXPECT_EQ(3u, database_.Table().size());
  // Once it has ended, the rest of the earlier file goes first.
  held.reset();
  EXPECT_EQ(0, RunOrDie());
  EXPECT_FALSE(Exists("in.txt.kfx/next.1"));
  std::vector<Text> expected = InsertsFor(earlier, "ZutCtrl", "ORACLE");
  for (const Text& insert : InsertsFor(file_, "ZutCtrl", "ORACLE"))
    expected.push_back(insert);
  EXPECT_EQ(expected, database_.Table());
}

TEST_F(ResumeTest, FileThatGrowsDuringTheRunIsFinishedByTheNextRun) {
  WriteFile(Bookings(3));
  const std::string grown = Joined(Bookings(5));
  // The terminal appends two bookings and half of a third while the run
  // works.
  database_.ActAt(At::Insert(2), [&] {
    temp_.Write("in.txt", grown + Bookings(1, 6)[0].substr(0, 10));
  });
  EXPECT_EQ(4, RunOrDie());
  EXPECT_NE(std::string::npos,
            console_.err.find("' hat sich waehrend des Laufs geaendert: der "
                              "Rest folgt mit dem naechsten Lauf\n"));
  EXPECT_EQ(3u, database_.Table().size());
  temp_.Write("in.txt", Joined(Bookings(6)));
  WriteFile(Bookings(6));
  EXPECT_EQ(0, RunOrDie());
  ExpectEachOnce();
}

// Written anew in place with the same length (one booking corrected): the
// size says nothing; the content read again at the end does.
TEST_F(ResumeTest, FileWrittenAnewWithTheSameLengthDuringTheRunIsNoticed) {
  WriteFile(Bookings(3));
  std::vector<std::string> corrected = Bookings(3);
  corrected[2] = Booking("4799", "150306", "073015", "01", '1');
  database_.ActAt(At::Insert(2),
                  [&] { temp_.Write("in.txt", Joined(corrected)); });
  EXPECT_EQ(4, RunOrDie());
  EXPECT_NE(std::string::npos,
            console_.err.find("' hat sich waehrend des Laufs geaendert: der "
                              "Rest folgt mit dem naechsten Lauf\n"))
      << console_.err;
  EXPECT_EQ(0, RunOrDie()) << console_.err;
  // The corrected booking follows; none of the file's is there twice.
  const std::vector<Text> table = database_.Table();
  for (const Text& insert : InsertsFor(Joined(corrected), "ZutCtrl", "ORACLE"))
    EXPECT_EQ(1, std::count(table.begin(), table.end(), insert));
}

TEST_F(ResumeTest, SecondRunOnTheSameFileByAnyPathSendsNothing) {
  // Another run holds the file, by whatever path it opened it.
  const struct {
    const char* what;
    void (*make)(const std::string& file, const std::string& other);
  } kCases[] = {
      {"the same path", nullptr},
      {"a symbolic link",
       [](const std::string& file, const std::string& other) {
         std::filesystem::create_symlink(file, other);
       }},
      {"a hard link",
       [](const std::string& file, const std::string& other) {
         std::filesystem::create_hard_link(file, other);
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    database_ = FakeDatabase();
    std::filesystem::remove(temp_.File("in.txt.kfx/pos"));
    std::filesystem::remove(temp_.File("other.txt"));
    WriteFile(Bookings(2));
    std::string held_path = input_path();
    if (c.make) {
      c.make(input_path(), temp_.File("other.txt"));
      held_path = temp_.File("other.txt");
    }
    FilePtr held = OpenForReading(held_path);
    ASSERT_TRUE(held);
    ASSERT_EQ(LockResult::kLocked, TryLockFile(held.get()));
    console_.out.clear();
    console_.err.clear();
    EXPECT_EQ(4, RunOrDie());
    EXPECT_EQ(0, database_.statements());
    EXPECT_EQ("", console_.out);
    // What stands at the name waits, in case the terminal replaces it
    // before the next run; the same file again leaves the list once done.
    EXPECT_EQ("Warnung: Eingabedatei '" + input_path() +
                  "' wird schon von einem anderen Lauf uebertragen: nichts "
                  "gesendet\n"
                  "Warnung: Eingabedatei '" +
                  input_path() + "' wartet als '" + input_path() +
                  ".kfx/next.1' auf den naechsten Lauf\n",
              console_.err);
    held.reset();
    EXPECT_EQ(0, RunOrDie());
    EXPECT_FALSE(Exists("in.txt.kfx/next.1"));
    ExpectEachOnce();
  }
}

// The reject files beside in.txt kept under a time-stamped name, by content.
std::vector<std::string> KeptRejectFiles(const ScopedTempDir& dir) {
  std::vector<std::string> kept;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    if (entry.path().filename().string().starts_with("in.txt.bad."))
      kept.push_back(FileContent(entry.path()));
  }
  return kept;
}

TEST_F(ResumeTest, OlderRejectFileSurvivesARunCutOffBeforeItsFirstReject) {
  const std::string older = Joined(Bookings(2, 50));
  for (const bool rerun_rejects : {false, true}) {
    SCOPED_TRACE(rerun_rejects ? "the next run rejects one"
                               : "it rejects none");
    database_ = FakeDatabase();
    for (const auto& entry :
         std::filesystem::directory_iterator(temp_.path())) {
      if (entry.path().filename().string().starts_with("in.txt."))
        std::filesystem::remove_all(entry.path());
    }
    temp_.Write("in.txt.bad", older);
    WriteFile(Bookings(4));
    database_.DieAt(At::Insert(2), /*committed=*/false);
    EXPECT_EQ(-1, RunOrDie());
    if (rerun_rejects)
      database_.FailStatement(At::Badge("4703"),
                              "SQLSTATE 23505: duplicate key");
    EXPECT_EQ(rerun_rejects ? 2 : 0, RunOrDie());
    if (rerun_rejects) {
      EXPECT_EQ(Bookings(4)[2], Content("in.txt.bad"));
      EXPECT_EQ(std::vector<std::string>{older}, KeptRejectFiles(temp_));
    } else {
      EXPECT_EQ(older, Content("in.txt.bad"));
      EXPECT_TRUE(KeptRejectFiles(temp_).empty());
    }
  }
}

TEST_F(ResumeTest,
       RunThatFinishesAFileWithRejectsOfTheRunItContinuesEndsWith2) {
  const struct {
    bool stopped;  // by a signal, else killed
    const char* when;
  } kCases[] = {{false, "killed"}, {true, "stopped by a signal"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.when);
    database_ = FakeDatabase();
    std::filesystem::remove(temp_.File("in.txt.bad"));
    std::filesystem::remove(temp_.File("in.txt.kfx/pos"));
    WriteFile(Bookings(4));
    database_.FailStatement(At::Insert(1), "SQLSTATE 23505: duplicate key");
    if (c.stopped) {
      database_.ActAt(At::Insert(2), [] { RequestStop(); });
      EXPECT_EQ(4, RunOrDie());
      ClearStopRequest();
    } else {
      database_.DieAt(At::Insert(3), /*committed=*/true);
      EXPECT_EQ(-1, RunOrDie());
    }
    console_.err.clear();
    EXPECT_EQ(2, RunOrDie());
    EXPECT_EQ(Bookings(4)[0], Content("in.txt.bad"));
    EXPECT_NE(std::string::npos,
              console_.err.find("Warnung: 1 Buchungen nicht geschrieben, "
                                "gesichert in '" +
                                input_path() + ".bad'\n"))
        << console_.err;
  }
}

TEST_F(ResumeTest, FileBegunForOneTargetIsNotContinuedForAnother) {
  const struct {
    const char* what;
    std::string settings;
    std::vector<std::string> extra;
    const char* now;
  } kCases[] = {
      // A typo in DB_SYSTEM: nothing could be looked up or sent; booking 2
      // is in the table and must not go to the reject file, which would
      // write it twice once sent again.
      {"dialect",
       SettingsFile("ZUTDB", "ORACEL"),
       {},
       "ORACEL, Terminal ZutCtrl"},
      {"data source",
       SettingsFile("OTHERDB", "ORACLE"),
       {},
       "Datenquelle OTHERDB"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    database_ = FakeDatabase();
    std::filesystem::remove(temp_.File("in.txt.kfx/pos"));
    temp_.Write("DHWEB05S.TXT", SettingsFile("ZUTDB", "ORACLE"));
    WriteFile(Bookings(3));
    database_.DieAt(At::Insert(2), /*committed=*/true);
    EXPECT_EQ(-1, RunOrDie());
    temp_.Write("DHWEB05S.TXT", c.settings);
    console_.err.clear();
    ExpectWaitedForAnotherTarget(2);
    EXPECT_NE(std::string::npos,
              console_.err.find("Warnung: Eingabedatei wurde an ein anderes "
                                "Ziel gesendet (Datenquelle ZUTDB"))
        << console_.err;
    EXPECT_NE(std::string::npos, console_.err.find(c.now)) << console_.err;
    // Mended: the file is finished where it was begun.
    temp_.Write("DHWEB05S.TXT", SettingsFile("ZUTDB", "ORACLE"));
    console_.err.clear();
    EXPECT_EQ(0, RunOrDie()) << console_.err;
    ExpectEachOnce();
  }
}

// The target is what the database the connection reached says it is: a
// data source pointed at another database under the same name is caught
// before the booking in flight is looked up there; a data source or login
// named otherwise that reaches the same database and user goes on.
TEST_F(ResumeTest, TargetIsWhatTheDatabaseReports) {
  const ServerIdentity kHome{"7718721168905467178", "vrkdb", "vrk"};
  const ServerIdentity kElsewhere{"4242", "vrkdb", "vrk"};
  const std::string kHomeSettings = SettingsFile("ZUTDB", "ORACLE");
  std::string login_otherwise = kHomeSettings;
  login_otherwise.replace(login_otherwise.find("LOGIN;vrk"), 9, "LOGIN;VRK");
  const struct {
    const char* what;
    std::optional<ServerIdentity> first;  // what the first run reached
    std::string settings;                 // then
    std::optional<ServerIdentity> then;
    // Where the run waits (6) until the data source reaches kHome again:
    // the warning's beginning after the old target's text.
    const char* waits;
  } kCases[] = {
      {"data source pointed elsewhere", kHome, kHomeSettings, kElsewhere,
       "Warnung: Eingabedatei wurde an ein anderes Ziel gesendet (Server "
       "7718721168905467178, Datenbank vrkdb, Benutzer vrk, DB_SYSTEM "
       "ORACLE, Terminal ZutCtrl, jetzt Server 4242"},
      {"the database says nothing now", kHome, kHomeSettings, std::nullopt,
       "Warnung: Eingabedatei wurde an Server 7718721168905467178, Datenbank "
       "vrkdb, Benutzer vrk, DB_SYSTEM ORACLE, Terminal ZutCtrl gesendet, "
       "und die Datenbank sagt jetzt nicht, welche sie ist: nichts gesendet. "
       "Dem Datenbankbenutzer das Recht zurueckgeben"},
      {"another data source name, same database", kHome,
       SettingsFile("OTHERDB", "ORACLE"), kHome, nullptr},
      {"the login spelt otherwise, the same user", kHome, login_otherwise,
       kHome, nullptr},
      {"begun where the database said nothing", std::nullopt, kHomeSettings,
       kHome, nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    database_ = FakeDatabase();
    std::filesystem::remove(temp_.File("in.txt.kfx/pos"));
    std::filesystem::remove(temp_.File("in.txt.kfx/rest"));
    temp_.Write("DHWEB05S.TXT", kHomeSettings);
    WriteFile(Bookings(3));
    database_.Report(c.first);
    database_.DieAt(At::Insert(2), /*committed=*/true);
    EXPECT_EQ(-1, RunOrDie());
    temp_.Write("DHWEB05S.TXT", c.settings);
    database_.Report(c.then);
    console_.err.clear();
    if (c.waits != nullptr) {
      ExpectWaitedForAnotherTarget(2);
      EXPECT_NE(std::string::npos, console_.err.find(c.waits)) << console_.err;
      EXPECT_EQ(std::string::npos, console_.err.find("noch einmal"))
          << console_.err;
      // Mended: the data source reaches the database the file was begun in.
      database_.Report(kHome);
      console_.err.clear();
    }
    EXPECT_EQ(0, RunOrDie()) << console_.err;
    ExpectEachOnce();
    // Once reported, the target is the database's: pointed elsewhere now,
    // a file that grows is not continued there.
    WriteFile(Bookings(4));
    database_.Report(kElsewhere);
    EXPECT_EQ(6, RunOrDie());
    EXPECT_EQ(3u, database_.Table().size());
  }
}

// The server ends the session as it commits a booking, and the run goes on
// on a new connection, which the data source now takes elsewhere: that
// connection is held to the file's target as the first was, and nothing
// more goes out there.
TEST_F(ResumeTest, ConnectionOpenedAgainMidRunIsHeldToTheTarget) {
  const ServerIdentity kHome{"7718721168905467178", "vrkdb", "vrk"};
  const ServerIdentity kElsewhere{"4242", "vrkdb", "vrk"};
  WriteFile(Bookings(4));
  database_.Report(kHome);
  database_.EndSessionAfter(At::Insert(2));
  database_.ActAt(At::Insert(2), [&] { database_.Report(kElsewhere); });
  EXPECT_EQ(6, RunOrDie()) << console_.err;
  EXPECT_EQ(2u, database_.Table().size());
  EXPECT_EQ(2u, database_.Opens().size());
  EXPECT_NE(std::string::npos,
            console_.err.find("Warnung: Eingabedatei wurde an ein anderes "
                              "Ziel gesendet (Server 7718721168905467178"))
      << console_.err;

  database_.Report(kHome);
  EXPECT_EQ(0, RunOrDie()) << console_.err;
  ExpectEachOnce();
}

// A record of the version before names the target by a hash of the
// settings' text alone, whose top bit may be set: the same settings go on
// with it, other settings do not, and so it stays once a run of this
// version has written its slot on top (one that never learnt who the
// database is).
TEST_F(ResumeTest, RecordOfThePreviousVersionIsHeldToItsSettings) {
  const ServerIdentity kHome{"7718721168905467178", "vrkdb", "vrk"};
  const std::string kSettings = SettingsFile("ZUTDB", "ORACLE");
  const std::string kTarget =
      "Datenquelle ZUTDB, Benutzer vrk, DB_SYSTEM ORACLE, Terminal ZutCtrl";
  ASSERT_NE(0u, LegacyTargetHash(kTarget) & kReportedTargetBit);
  for (const bool slot_on_top : {false, true}) {
    SCOPED_TRACE(slot_on_top ? "a slot of this version on top"
                             : "as the version before left it");
    database_ = FakeDatabase();
    std::filesystem::remove_all(temp_.File("in.txt.kfx"));
    temp_.Write("DHWEB05S.TXT", kSettings);
    WriteFile(Bookings(4));
    database_.DieAt(At::Insert(2), /*committed=*/true);
    EXPECT_EQ(-1, RunOrDie());
    // Where the version before kept them: beside the file.
    std::filesystem::rename(temp_.File("in.txt.kfx/pos"),
                            temp_.File("in.txt.pos"));
    std::filesystem::rename(temp_.File("in.txt.kfx/rest"),
                            temp_.File("in.txt.rest"));
    std::filesystem::remove_all(temp_.File("in.txt.kfx"));
    AsPreviousVersion(temp_.File("in.txt.pos"), kTarget);
    if (slot_on_top) {
      database_.DieAt(At::Insert(1), /*committed=*/true);
      EXPECT_EQ(-1, RunOrDie());
      EXPECT_EQ(3u, database_.Table().size());
      const std::string record = FileContent(temp_.File("in.txt.kfx/pos"));
      EXPECT_NE(std::string::npos, record.find("KFX28M4RBV-POS 4 "));
      EXPECT_NE(std::string::npos, record.find("KFX28M4RBV-POS 5 "));
    }
    const size_t sent = database_.Table().size();
    const size_t asked = database_.Queries().size();
    database_.Report(kHome);
    temp_.Write("DHWEB05S.TXT", SettingsFile("OTHERDB", "ORACLE"));
    EXPECT_EQ(6, RunOrDie());
    EXPECT_EQ(sent, database_.Table().size());
    EXPECT_EQ(asked, database_.Queries().size());
    temp_.Write("DHWEB05S.TXT", kSettings);
    EXPECT_EQ(0, RunOrDie()) << console_.err;
    ExpectEachOnce();
  }
}

TEST_F(ResumeTest, DoubtOfAnEarlierRunMakesTheFinishingRunEndWith2) {
  WriteFile(Bookings(4));
  database_.DieAt(At::Insert(2), /*committed=*/false);
  EXPECT_EQ(-1, RunOrDie());
  // The look-up is refused, the booking kept in doubt; then the run stops.
  database_.AnswerQueries(nullptr);
  database_.ActAt(At::Badge("4703"), [] { RequestStop(); });
  EXPECT_EQ(4, RunOrDie());
  ClearStopRequest();
  database_.AnswerQueries(LookupAnswers(file_, "ZutCtrl", "ORACLE"));
  EXPECT_EQ(2, RunOrDie());
  EXPECT_EQ(Bookings(4)[1], Content("in.txt.doubt"));
  EXPECT_EQ(3u, database_.Table().size());
}

TEST_F(ResumeTest, DoubtKeptJustBeforeTheEndIsNotKeptTwice) {
  WriteFile(Bookings(3));
  database_.DieAt(At::Insert(2), /*committed=*/false);
  EXPECT_EQ(-1, RunOrDie());
  // A run that kept the booking in doubt and ended before its position
  // moved past it.
  temp_.Write("in.txt.doubt", Bookings(3)[1]);
  database_.AnswerQueries(nullptr);
  EXPECT_EQ(2, RunOrDie());
  EXPECT_EQ(Bookings(3)[1], Content("in.txt.doubt"));
}

TEST_F(ResumeTest, StopRequestDuringTheLookUpSendsNothingFurther) {
  WriteFile(Bookings(3));
  database_.DieAt(At::Insert(2), /*committed=*/false);
  EXPECT_EQ(-1, RunOrDie());
  database_.ActAt(At::Lookup(1), [] { RequestStop(); });
  EXPECT_EQ(4, RunOrDie());
  EXPECT_EQ(1u, database_.Table().size());
  ClearStopRequest();
  EXPECT_EQ(0, RunOrDie());
  ExpectEachOnce();
  // Each run looked up the first booking it was to send; the last, the
  // booking in flight and the one after it.
  EXPECT_EQ(4u, database_.Queries().size());
}

TEST_F(ResumeTest,
       StopRequestBeforeTheRunStartsStillSettlesTheBookingInFlight) {
  // The second booking is committed when the first run dies; the next run
  // is asked to stop before it could send anything.
  WriteFile(Bookings(3));
  database_.DieAt(2, /*committed=*/true);
  EXPECT_EQ(-1, RunOrDie());
  RequestStop();
  EXPECT_EQ(4, RunOrDie());
  ClearStopRequest();
  EXPECT_EQ(0, RunOrDie());
  ExpectEachOnce();
}

// A file whose booking 1000 is the same record as booking 1: both get the
// running number 1 and write the same row.
std::vector<std::string> BookingsWithTwin() {
  std::vector<std::string> records = Bookings(1000);
  records[999] = records[0];
  return records;
}

TEST_F(ResumeTest, TwinOfAnEarlierBookingIsNeitherSkippedNorSentTwice) {
  const struct {
    int dies_at;  // the INSERT in flight at the death
    bool committed;
    const char* when;
  } kCases[] = {
      {1000, false, "the second twin, before it reaches the database"},
      {1000, true, "the second twin, committed"},
      {1, false, "the first twin, before it reaches the database"},
      {500, true, "a booking between them"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.when);
    database_ = FakeDatabase();
    std::filesystem::remove(temp_.File("in.txt.kfx/pos"));
    WriteFile(BookingsWithTwin());
    database_.DieAt(At::Insert(c.dies_at), c.committed);
    EXPECT_EQ(-1, RunOrDie());
    EXPECT_EQ(0, RunOrDie());
    ExpectEachOnce();
    EXPECT_FALSE(Exists("in.txt.doubt"));
  }
}

TEST_F(ResumeTest, TwinOfARejectedBookingIsKeptInDoubtWhenItsRowIsThere) {
  // Booking 1 failed, so the row found may be its twin's or a row the
  // failed one left after all: neither sent nor dropped.
  const struct {
    bool committed;
    int exit_code;
    const char* doubt;
  } kCases[] = {{false, 2, ""}, {true, 2, "kept"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.committed ? "committed" : "not committed");
    database_ = FakeDatabase();
    for (const char* name : {"in.txt.kfx/pos", "in.txt.bad", "in.txt.doubt"})
      std::filesystem::remove(temp_.File(name));
    WriteFile(BookingsWithTwin());
    database_.FailStatement(At::Insert(1), "SQLSTATE 23505: duplicate key");
    database_.DieAt(At::Insert(1000), c.committed);
    EXPECT_EQ(-1, RunOrDie());
    console_.err.clear();
    EXPECT_EQ(c.exit_code, RunOrDie());
    std::vector<Text> expected = InsertsFor(file_, "ZutCtrl", "ORACLE");
    expected.erase(expected.begin());
    EXPECT_EQ(expected, database_.Table());
    EXPECT_EQ(BookingsWithTwin()[0], Content("in.txt.bad"));
    if (*c.doubt) {
      EXPECT_EQ(BookingsWithTwin()[0], Content("in.txt.doubt"));
      EXPECT_NE(std::string::npos,
                console_.err.find("Warnung: Buchung nicht pruefbar (die "
                                  "gleiche Buchung steht weiter vorn in der "
                                  "Datei und wurde vielleicht nicht "
                                  "geschrieben): nicht erneut gesendet"))
          << console_.err;
    } else {
      EXPECT_FALSE(Exists("in.txt.doubt"));
    }
  }
}

TEST_F(ResumeTest, BothTwinsInDoubtAreBothKept) {
  WriteFile(BookingsWithTwin());
  database_.DieAt(At::Insert(1), /*committed=*/false);
  EXPECT_EQ(-1, RunOrDie());
  // A role that may only insert: the first twin goes to the doubt file, and
  // the run dies with the second in flight.
  database_.AnswerQueries(nullptr);
  database_.DieAt(At::Insert(999), /*committed=*/false);
  EXPECT_EQ(-1, RunOrDie());
  console_.err.clear();
  EXPECT_EQ(2, RunOrDie());
  EXPECT_EQ(BookingsWithTwin()[0] + BookingsWithTwin()[0],
            Content("in.txt.doubt"));
  EXPECT_EQ(998u, database_.Table().size());
  EXPECT_EQ(std::string::npos,
            console_.err.find("Warnung: Buchung nicht pruefbar",
                              console_.err.find("gesichert in") + 1))
      << "only the second twin is put in by the last run: " << console_.err;
}

TEST_F(ResumeTest, DoubtFileKeepsAnOlderFilesRecordsAndDropsOnlyUncounted) {
  // A run that kept the booking in doubt and died before its position
  // moved past it; the next run keeps it once, after what an older file's
  // runs left.
  for (const std::string& older : {std::string(), Bookings(1, 60)[0]}) {
    SCOPED_TRACE(older.empty() ? "no older doubt file" : "an older one");
    database_ = FakeDatabase();
    std::filesystem::remove(temp_.File("in.txt.kfx/pos"));
    std::filesystem::remove(temp_.File("in.txt.doubt"));
    if (!older.empty())
      temp_.Write("in.txt.doubt", older);
    WriteFile(Bookings(3));
    database_.DieAt(At::Insert(2), /*committed=*/false);
    EXPECT_EQ(-1, RunOrDie());
    temp_.Write("in.txt.doubt", older + Bookings(3)[1]);
    database_.AnswerQueries(nullptr);
    EXPECT_EQ(2, RunOrDie());
    EXPECT_EQ(older + Bookings(3)[1], Content("in.txt.doubt"));
  }
}

TEST_F(ResumeTest, FileRenamedOrLinkedAfterACutFindsItsRecord) {
  const struct {
    const char* what;
    bool hard_link;  // else renamed
  } kCases[] = {{"renamed", false}, {"a second name", true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    database_ = FakeDatabase();
    input_name_ = "in.txt";
    for (const char* name :
         {"in.txt", "in.txt.kfx/pos", "in.txt.bad", "in.txt.run",
          "in.txt.run.kfx/pos", "in.txt.run.bad"}) {
      std::filesystem::remove(temp_.File(name));
    }
    WriteFile(Bookings(4));
    database_.FailStatement(At::Insert(1), "SQLSTATE 23505: duplicate key");
    database_.DieAt(At::Insert(3), /*committed=*/true);
    EXPECT_EQ(-1, RunOrDie());
    // As a scheduler's wrapper takes the file before it runs the tool.
    if (c.hard_link) {
      std::filesystem::create_hard_link(temp_.File("in.txt"),
                                        temp_.File("in.txt.run"));
    } else {
      std::filesystem::rename(temp_.File("in.txt"), temp_.File("in.txt.run"));
    }
    input_name_ = "in.txt.run";
    console_.err.clear();
    EXPECT_EQ(2, RunOrDie());
    ExpectEachOnceBut({0});
    EXPECT_EQ(Bookings(4)[0], Content("in.txt.run.bad"));
    EXPECT_NE(
        std::string::npos,
        console_.err.find("Warnung: Eingabedatei war '" + temp_.File("in.txt") +
                          "': Fortschritt, Fehler- und Zweifelsdatei "
                          "uebernommen\n"))
        << console_.err;
    EXPECT_FALSE(Exists("in.txt.kfx/pos"));
    // And the file is known as sent by its new name.
    EXPECT_EQ(2, RunOrDie());
    ExpectEachOnceBut({0});
  }
}

TEST_F(ResumeTest, FinishedFileEndsAsItsFinishingRunWhateverBecameOfItsFiles) {
  WriteFile(Bookings(3));
  database_.FailStatement(At::Insert(2), "SQLSTATE 23505: duplicate key");
  EXPECT_EQ(2, RunOrDie());
  // The operator takes the reject file away to send it.
  std::filesystem::rename(temp_.File("in.txt.bad"), temp_.File("sent.txt"));
  console_.err.clear();
  EXPECT_EQ(2, RunOrDie());
  EXPECT_EQ("Warnung: Eingabedatei '" + input_path() +
                "' wurde schon uebertragen: nichts gesendet (erneut senden: '" +
                input_path() + ".kfx/pos' entfernen)\n",
            console_.err);
  EXPECT_EQ(2u, database_.Table().size());
}

TEST_F(ResumeTest, FileReplacedBeforeItWasFinishedLosesNothing) {
  // The database is down: three bookings find no connection, then the run
  // stops and leaves them and the rest for the next run. None is a reject:
  // the database never answered about them.
  WriteFile(Bookings(4));
  database_.RefuseOpens(3);
  console_.out.clear();
  EXPECT_EQ(4, RunOrDie());
  EXPECT_TRUE(database_.Table().empty());
  EXPECT_FALSE(Exists("in.txt.bad"));
  // The original's error block for each booking tried.
  size_t blocks = 0;
  for (size_t at = console_.out.find("Exception bei Datenbank Open");
       at != std::string::npos;
       at = console_.out.find("Exception bei Datenbank Open", at + 1)) {
    ++blocks;
  }
  EXPECT_EQ(3u, blocks) << console_.out;
  const std::string earlier = file_;
  // The terminal writes its next export under the same name.
  std::filesystem::remove(temp_.File("in.txt"));
  WriteFile(Bookings(2, 10));
  database_.AnswerQueries(LookupAnswers(earlier + file_, "ZutCtrl", "ORACLE"));
  console_.err.clear();
  EXPECT_EQ(0, RunOrDie());
  EXPECT_NE(std::string::npos,
            console_.err.find("' wurde ersetzt, bevor sie fertig war: zuerst "
                              "folgt der Rest der frueheren Datei\n"))
      << console_.err;
  // The earlier file whole, then the new file.
  std::vector<Text> expected = InsertsFor(earlier, "ZutCtrl", "ORACLE");
  for (const Text& insert : InsertsFor(file_, "ZutCtrl", "ORACLE"))
    expected.push_back(insert);
  EXPECT_EQ(expected, database_.Table());
  EXPECT_FALSE(Exists("in.txt.bad"));
  // Both are known as sent.
  EXPECT_EQ(0, RunOrDie());
  EXPECT_EQ(expected, database_.Table());
}

TEST_F(ResumeTest, RefusedRecordsDoNotEndTheLookForwardFromAnOlderSlot) {
  // Ten bookings, twenty records refused before they are sent (a quote in
  // the reader), five bookings; the run dies with the first of those five
  // committed.
  std::vector<std::string> records = Bookings(10);
  for (int i = 0; i < 20; ++i)
    records.push_back(
        Booking(std::to_string(5000 + i), "150306", "073015", "'1", '1'));
  for (const std::string& record : Bookings(5, 31))
    records.push_back(record);
  WriteFile(records);
  database_.DieAt(At::Insert(11), /*committed=*/true);
  EXPECT_EQ(-1, RunOrDie());
  // The newer slot is damaged: the older one says the first reject.
  std::string record = Content("in.txt.kfx/pos");
  const size_t newer =
      std::stoull(record.substr(record.find("gen=") + 4)) >
              std::stoull(record.substr(record.find("gen=", 256) + 4))
          ? 0
          : 256;
  record[newer + 40] ^= 1;
  temp_.Write("in.txt.kfx/pos", record);
  EXPECT_EQ(2, RunOrDie()) << console_.err;
  std::vector<size_t> refused;
  for (size_t i = 10; i < 30; ++i)
    refused.push_back(i);
  ExpectEachOnceBut(refused);
  EXPECT_EQ(Joined(records).substr(10 * 29, 20 * 29), Content("in.txt.bad"));
}

// A waiting export checks itself: one changed since it was kept is not
// another export, and nothing after it goes first; one an earlier version
// kept, without checksums, is sent as it stands.
TEST_F(ResumeTest, DamagedWaitingExportWaitsForTheOperator) {
  WriteFile(Bookings(3));
  EXPECT_EQ(0, RunOrDie());
  const std::string waiting = Joined(Bookings(2, 30));
  ASSERT_TRUE(WriteKeptCopy(DefaultFileSystem(),
                            temp_.File("in.txt.kfx/next.1"), waiting));
  std::string damaged = Content("in.txt.kfx/next.1");
  damaged[damaged.size() - 5] ^= 1;
  temp_.Write("in.txt.kfx/next.1", damaged);
  const std::string next = Joined(Bookings(2, 40));
  std::filesystem::remove(temp_.File("in.txt"));
  temp_.Write("in.txt", next);
  database_.AnswerQueries(
      LookupAnswers(file_ + waiting + next, "ZutCtrl", "ORACLE"));
  console_.err.clear();
  EXPECT_EQ(6, RunOrDie());
  EXPECT_NE(std::string::npos,
            console_.err.find("Warnung: Wartende Datei '" + input_path() +
                              ".kfx/next.1' ist beschaedigt: "
                              "nichts gesendet"))
      << console_.err;
  EXPECT_EQ(3u, database_.Table().size());
  // As an earlier version kept it: its bytes, sent before the file.
  temp_.Write("in.txt.kfx/next.1", waiting);
  EXPECT_EQ(0, RunOrDie()) << console_.err;
  EXPECT_EQ(7u, database_.Table().size());
  EXPECT_FALSE(Exists("in.txt.kfx/next.1"));
}

TEST_F(ResumeTest, ExportsThatComeWhileTheDatabaseIsDownWaitTheirTurn) {
  // The database is out of reach for two runs: each fails three bookings
  // of the first export and stops. The second export comes between them,
  // the third after.
  const std::vector<std::string> exports = {
      Joined(Bookings(10)), Joined(Bookings(2, 20)), Joined(Bookings(2, 30))};
  database_.AnswerQueries(
      LookupAnswers(exports[0] + exports[1] + exports[2], "ZutCtrl", "ORACLE"));
  temp_.Write("in.txt", exports[0]);
  database_.RefuseOpens(3);
  EXPECT_EQ(4, RunOrDie());
  std::filesystem::remove(temp_.File("in.txt"));
  temp_.Write("in.txt", exports[1]);
  database_.RefuseOpens(3);
  console_.err.clear();
  EXPECT_EQ(4, RunOrDie());
  EXPECT_NE(std::string::npos,
            console_.err.find("Warnung: Eingabedatei '" + input_path() +
                              "' wartet als '" + input_path() +
                              ".kfx/next.1' auf den naechsten Lauf\n"))
      << console_.err;
  EXPECT_EQ(exports[1], Kept(temp_.File("in.txt.kfx/next.1")).bytes);
  // The database is back when the third export is there: the first one's
  // rest, the second, the third, in that order, and no reject: the
  // database never answered about any of them.
  std::filesystem::remove(temp_.File("in.txt"));
  temp_.Write("in.txt", exports[2]);
  console_.err.clear();
  EXPECT_EQ(0, RunOrDie());
  EXPECT_NE(std::string::npos,
            console_.err.find("Warnung: zuerst folgt die wartende Datei '" +
                              input_path() + ".kfx/next.1'\n"))
      << console_.err;
  std::vector<Text> expected;
  for (const std::string& sent : exports)
    for (const Text& insert : InsertsFor(sent, "ZutCtrl", "ORACLE"))
      expected.push_back(insert);
  EXPECT_EQ(expected, database_.Table());
  EXPECT_FALSE(Exists("in.txt.bad"));
  EXPECT_FALSE(Exists("in.txt.doubt"));
  EXPECT_FALSE(Exists("in.txt.kfx/next.1"));
  EXPECT_EQ(0, RunOrDie());
  EXPECT_EQ(expected, database_.Table());
}

TEST_F(ResumeTest, FileWrittenAnewInPlaceIsNotSentAgain) {
  WriteFile(Bookings(16));
  EXPECT_EQ(0, RunOrDie());
  // Written over itself (same file, as by cp), caught at an empty file and
  // within and at the end of a block of the sums kept of what was sent:
  // proven a beginning of it, there is nothing new in it.
  const auto write_in_place = [this](const std::string& content) {
    std::ofstream(temp_.File("in.txt"), std::ios::binary | std::ios::trunc)
        << content;
  };
  for (const size_t records : {0, 3, 8}) {
    write_in_place(file_.substr(0, records * 29));
    console_.err.clear();
    EXPECT_EQ(0, RunOrDie());
    EXPECT_NE(std::string::npos,
              console_.err.find("' ist der Anfang der schon gesendeten "
                                "Datei: nichts gesendet"))
        << console_.err;
  }
  // Another file put at the name with those bytes: a beginning of what was
  // sent all the same.
  std::filesystem::remove(temp_.File("in.txt"));
  write_in_place(file_.substr(0, 3 * 29));
  console_.err.clear();
  EXPECT_EQ(0, RunOrDie());
  EXPECT_NE(std::string::npos, console_.err.find("ist der Anfang der schon "
                                                 "gesendeten Datei: nichts "
                                                 "gesendet"))
      << console_.err;
  EXPECT_EQ(16u, database_.Table().size());
  write_in_place(file_);
  EXPECT_EQ(0, RunOrDie());
  EXPECT_EQ(16u, database_.Table().size());
  // The terminal's next export written in place, shorter: sent whole.
  const std::string next = Joined(Bookings(2, 10));
  database_.AnswerQueries(LookupAnswers(file_ + next, "ZutCtrl", "ORACLE"));
  write_in_place(next);
  console_.err.clear();
  EXPECT_EQ(0, RunOrDie()) << console_.err;
  EXPECT_EQ(18u, database_.Table().size());
}

TEST_F(ResumeTest, NextExportUnderTheSameNameIsSentWhole) {
  WriteFile(Bookings(3));
  EXPECT_EQ(0, RunOrDie());
  // The terminal writes its next export under the name.
  std::filesystem::remove(temp_.File("in.txt"));
  WriteFile(Bookings(2, 10));
  console_.err.clear();
  EXPECT_EQ(0, RunOrDie());
  EXPECT_EQ("", console_.err);
  EXPECT_EQ(5u, database_.Table().size());
}

// Look-ups answered for several files, each with its own running numbers.
FakeDatabase::Answer AnswersFor(const std::vector<std::string>& files) {
  std::vector<FakeDatabase::Answer> answers;
  for (const std::string& file : files)
    answers.push_back(LookupAnswers(file, "ZutCtrl", "ORACLE"));
  return
      [answers](std::string_view query,
                const std::vector<Text>& table) -> std::optional<std::int64_t> {
        std::int64_t rows = 0;
        for (const FakeDatabase::Answer& answer : answers)
          rows = std::max(rows, answer(query, table).value_or(0));
        return rows;
      };
}

// Each badge of the table and how often it is there.
std::map<std::string, int> BadgeCounts(const std::vector<Text>& table) {
  std::map<std::string, int> counts;
  for (const Text& row : table) {
    const size_t at = row.find("VALUES('ZutCtrl', '");
    if (at == Text::npos)
      continue;
    const size_t from = at + 19;
    ++counts[std::string(row.substr(from, row.find('\'', from) - from))];
  }
  return counts;
}

void ExpectBadgesOnce(const std::vector<Text>& table, int first, int last) {
  const std::map<std::string, int> counts = BadgeCounts(table);
  for (int i = first; i <= last; ++i) {
    const auto it = counts.find(std::to_string(4700 + i));
    EXPECT_EQ(1, it == counts.end() ? 0 : it->second) << "badge " << 4700 + i;
  }
}

TEST_F(ResumeTest, WaitingExportTheTerminalAppendedToIsSentOnce) {
  // The database is down while two exports come: the second waits as
  // in.txt.kfx/next.1 while the first is not finished.
  const std::string first = Joined(Bookings(5, 1));
  const std::string second = Joined(Bookings(4, 10));
  const std::string appended = Joined(Bookings(3, 20));
  const std::string third = Joined(Bookings(2, 30));
  database_.AnswerQueries(AnswersFor({first, second + appended, third}));
  temp_.Write("in.txt", first);
  database_.RefuseOpens(100);
  EXPECT_EQ(4, RunOrDie());
  std::filesystem::remove(temp_.File("in.txt"));
  temp_.Write("in.txt", second);
  EXPECT_EQ(4, RunOrDie());
  ASSERT_EQ(second, Kept(temp_.File("in.txt.kfx/next.1")).bytes);
  // The terminal appends to the second export at the name; the database is
  // back, and the run dies while it sends the waiting copy of the second.
  temp_.Write("in.txt", second + appended);
  database_.RefuseOpens(0);
  database_.DieAt(At::Insert(7), /*committed=*/true);
  EXPECT_EQ(-1, RunOrDie());
  // The grown file is finished, and the waiting export with it.
  console_.err.clear();
  EXPECT_EQ(0, RunOrDie()) << console_.err;
  EXPECT_FALSE(Exists("in.txt.kfx/next.1"));
  // The next export is sent alone.
  std::filesystem::remove(temp_.File("in.txt"));
  temp_.Write("in.txt", third);
  EXPECT_EQ(0, RunOrDie());
  EXPECT_EQ(14u, database_.Table().size());
  ExpectBadgesOnce(database_.Table(), 1, 5);
  ExpectBadgesOnce(database_.Table(), 10, 13);
  ExpectBadgesOnce(database_.Table(), 20, 22);
  ExpectBadgesOnce(database_.Table(), 30, 31);
}

TEST_F(ResumeTest,
       NextExportWrittenInPlaceShorterWithTheSameStartLosesNothing) {
  // Eight bookings, three of them sent before the run dies.
  const std::vector<std::string> earlier = Bookings(8, 1);
  // The next export, written over the file in place: it begins with the
  // same booking and is shorter than what was sent.
  std::vector<std::string> next = {earlier[0]};
  for (const std::string& record : Bookings(1, 40))
    next.push_back(record);
  database_.AnswerQueries(AnswersFor({Joined(earlier), Joined(next)}));
  temp_.Write("in.txt", Joined(earlier));
  database_.DieAt(At::Insert(4), /*committed=*/false);
  EXPECT_EQ(-1, RunOrDie());
  std::ofstream(temp_.File("in.txt"), std::ios::binary | std::ios::trunc)
      << Joined(next);
  console_.err.clear();
  EXPECT_EQ(0, RunOrDie()) << console_.err;
  // The earlier file's rest from its copy, then the new one.
  ExpectBadgesOnce(database_.Table(), 2, 8);
  ExpectBadgesOnce(database_.Table(), 40, 40);
  EXPECT_EQ(0, RunOrDie());
  ExpectBadgesOnce(database_.Table(), 2, 8);
}

TEST_F(ResumeTest, ExportWrittenInPlaceWhileARunWorksIsKeptForTheNextRun) {
  const std::string earlier = Joined(Bookings(6, 1));
  const std::string in_place = Joined(Bookings(3, 10));
  const std::string replaced = Joined(Bookings(2, 20));
  database_.AnswerQueries(AnswersFor({earlier, in_place, replaced}));
  temp_.Write("in.txt", earlier);
  database_.DieAt(At::Insert(3), /*committed=*/true);
  EXPECT_EQ(-1, RunOrDie());
  // A run works on the file (it holds its lock) when the terminal writes
  // its next export into it in place; a second run is turned away.
  FilePtr held = OpenForReading(input_path());
  ASSERT_EQ(LockResult::kLocked, TryLockFile(held.get()));
  std::ofstream(temp_.File("in.txt"), std::ios::binary | std::ios::trunc)
      << in_place;
  EXPECT_EQ(4, RunOrDie());
  held.reset();
  // The export after it replaces the file before the next run.
  std::filesystem::remove(temp_.File("in.txt"));
  temp_.Write("in.txt", replaced);
  EXPECT_EQ(0, RunOrDie()) << console_.err;
  EXPECT_EQ(11u, database_.Table().size());
  ExpectBadgesOnce(database_.Table(), 1, 6);
  ExpectBadgesOnce(database_.Table(), 10, 12);
  ExpectBadgesOnce(database_.Table(), 20, 21);
}

TEST_F(ResumeTest, ExportThatRepeatsWhatWasSentSendsOnlyWhatIsNew) {
  // By content, whatever the file's identity: a new file put at the name
  // that holds the day again (and more), or the same bytes again.
  const std::string day = Joined(Bookings(4, 1));
  const std::string more = Joined(Bookings(2, 10));
  const struct {
    const char* what;
    std::string next;
    size_t rows;
  } kCases[] = {
      {"the same bytes again", day, 4},
      {"the day again, then more", day + more, 6},
      {"a beginning of the day", day.substr(0, 2 * 29), 4},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    database_ = FakeDatabase();
    for (const char* side : {"in.txt.kfx/pos", "in.txt.kfx/rest"})
      std::filesystem::remove(temp_.File(side));
    database_.AnswerQueries(AnswersFor({day + more}));
    std::filesystem::remove(temp_.File("in.txt"));
    temp_.Write("in.txt", day);
    EXPECT_EQ(0, RunOrDie());
    std::filesystem::remove(temp_.File("in.txt"));
    temp_.Write("in.txt", c.next);
    EXPECT_EQ(0, RunOrDie());
    EXPECT_EQ(c.rows, database_.Table().size());
    ExpectBadgesOnce(database_.Table(), 1, 4);
  }
}

TEST_F(ResumeTest, ExportsWaitingGoBeforeTheFileWhenTheEarlierOneIsLost) {
  // An earlier export left unfinished with nothing of it kept, and an
  // export waiting since: the waiting one is sent, then the file at the
  // name; the run ends with 2 for the earlier rest it could not send.
  const std::string earlier = Joined(Bookings(4, 1));
  const std::string waiting = Joined(Bookings(2, 10));
  const std::string now = Joined(Bookings(3, 20));
  database_.AnswerQueries(AnswersFor({earlier, waiting, now}));
  temp_.Write("in.txt", earlier);
  database_.DieAt(At::Insert(2), /*committed=*/true);
  EXPECT_EQ(-1, RunOrDie());
  std::filesystem::remove(temp_.File("in.txt.kfx/rest"));
  temp_.Write("in.txt.kfx/next.1", waiting);
  std::filesystem::remove(temp_.File("in.txt"));
  temp_.Write("in.txt", now);
  console_.err.clear();
  EXPECT_EQ(2, RunOrDie()) << console_.err;
  ExpectBadgesOnce(database_.Table(), 10, 11);
  ExpectBadgesOnce(database_.Table(), 20, 22);
  EXPECT_FALSE(Exists("in.txt.kfx/next.1"));
  // Sent again nothing; the set-aside record keeps what was lost.
  EXPECT_EQ(0, RunOrDie());
  EXPECT_EQ(7u, database_.Table().size());
}

}  // namespace

// A booking in flight whose own values the database refuses (a 13th
// month): its look-up is refused the same way, which says it cannot be in
// the table. It is sent again and rejected, neither kept in doubt nor
// holding up the run.
TEST_F(ResumeTest, LookUpRefusedForTheBookingsOwnValuesSendsItAgain) {
  std::vector<std::string> records = Bookings(4);
  records[1] = Booking("4799", "311306", "073015", "01", '1');
  WriteFile(records);
  database_.DieAt(At::Insert(2), /*committed=*/false);
  EXPECT_EQ(-1, RunOrDie());
  const Text refused = "SQLSTATE 22008: date/time field value out of range";
  database_.FailStatement(At::Lookup(1), refused);
  database_.FailStatement(At::Insert(1), refused);
  EXPECT_EQ(2, RunOrDie()) << console_.err;
  EXPECT_EQ(records[1], Content("in.txt.bad"));
  EXPECT_FALSE(Exists("in.txt.doubt"));
  ExpectEachOnceBut({1});
}

namespace {

// An unknown data source waits for the operator wherever the run meets it:
// at the look-up of the booking a run before it had in flight, as at the
// first booking of a new file. A record of runs that never reached a
// database names no target: the settings mended, the file goes on.
TEST_F(ResumeTest, UnknownDataSourceWaitsForTheOperatorAtAnyPoint) {
  const Text unknown =
      "SQLSTATE IM002: Data source name not found and no default driver";
  WriteFile(Bookings(6));
  database_.DieAt(At::Insert(3), /*committed=*/true);
  EXPECT_EQ(-1, RunOrDie());
  const std::string record = Content("in.txt.kfx/pos");
  database_.RefuseOpens(100, unknown);
  console_.err.clear();
  EXPECT_EQ(6, RunOrDie());
  EXPECT_NE(std::string::npos, console_.err.find("unbekannt oder Anmeldung "
                                                 "abgewiesen (SQLSTATE IM002"))
      << console_.err;
  EXPECT_EQ(record, Content("in.txt.kfx/pos")) << "nothing recorded";
  database_.RefuseOpens(0);
  EXPECT_EQ(0, RunOrDie());
  ExpectEachOnceBut({});

  // A new file, the data source misspelt in the settings, then mended.
  std::filesystem::remove_all(temp_.File("in.txt.kfx"));
  database_ = FakeDatabase();
  WriteFile(Bookings(4, 40));
  temp_.Write("DHWEB05S.TXT", SettingsFile("ZUTBD", "ORACLE"));
  database_.RefuseOpens(100, unknown);
  EXPECT_EQ(6, RunOrDie());
  database_.RefuseOpens(0);
  temp_.Write("DHWEB05S.TXT", SettingsFile("ZUTDB", "ORACLE"));
  console_.err.clear();
  EXPECT_EQ(0, RunOrDie()) << console_.err;
  ExpectEachOnceBut({});
}

}  // namespace
