// Every sequence of up to N events over an alphabet of what a terminal, the
// runs and the operator do to a booking file, and after each the same
// command run again until it ends with 0 or 2, with the operator's step
// taken wherever a run waits for the operator (6), as its warning names it
// (and `--status` must show the row with that step). Then every booking a
// run took up at the name must be exactly once in the table, the reject
// file or the doubt file (bookings that share their bytes with another:
// at least once, no more often than there are); no run that waited for the
// operator may have sent anything; and no state may be reached from which
// neither running again nor the step leads on (more than kMaxFinalRuns
// runs: stuck). A run takes up the bookings standing whole at the name
// when it starts, unless it was killed before its first record. (A run
// turned away by another's lock takes them up too: it keeps what it found.
// For B the other run is this test holding the lock, which sends nothing.)
//
// The alphabet (codes as the failures print them):
//   terminal  N  a new export put at the name by rename
//             A  appended in place with a whole record (completing a half
//                record first)
//             H  appended in place with a half record (a later A, H or U
//                completes it)
//             W  written anew in place with the same content (truncate,
//                then write)
//             M  the same as W, with a run while only the first record is
//                written
//             S  written anew in place, shorter, with the same first record
//                (another export)
//             L  written anew in place, longer, with the same first record
//             Y  the same bytes again as a new file (by rename)
//             U  a cumulative export: the whole of the last one again, then
//                one more record, by rename
//   runs      R  a run
//             B  a run while another run holds the booking file's lock
//             Bn a run while another run holds the lock of the files at the
//                name (it works on an earlier export there)
//             Kk a run killed at its k-th booking before the database has
//                it; Kkc after it committed it
//             Fk a run killed at its k-th write of a file it keeps
//             X  the machine crashes (right after a killed run): what was
//                not synced is lost
//             D  a run with the database out of reach
//             I  a run with a role that may only insert
//             G  the runs so far were another account's (root's): the files
//                beside the booking file are now that account's
//             Pa a run during whose 2nd booking the terminal appends a
//                record in place and a second run starts (it ends before
//                the first goes on); Pl the same with the file written anew
//                in place, longer, with the same first record; Pn with a
//                new export put at the name by rename
//   operator  O  the step the table names for the state a run waited in
//
// A sequence in which an event changes nothing (a death point the run never
// reaches, a step where nothing waits) is the same as a shorter one and is
// not counted again.
//
// Two tests: every sequence of up to N = 3 events (KFX_SEQUENCES_N; 2 in a
// sanitizer build) over the alphabet without Pa, Pl and Pn; and every
// sequence of up to 2 (KFX_SEQUENCES_SECOND_RUN_N) that holds one of them,
// since each forks a process. KFX_SEQUENCES_ONLY replays one sequence
// (codes separated by spaces) and prints what each run said and left.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "booking_files.h"
#include "captured_console.h"
#include "fake_database.h"
#include "fault_file_system.h"
#include "file_system.h"
#include "lookup_answers.h"
#include "platform.h"
#include "run/run_driver.h"
#include "run_state.h"
#include "scoped_temp_dir.h"
#include "stop_request.h"

namespace {

constexpr size_t kRecord = 29;
constexpr size_t kHalf = 14;
constexpr int kFirstBookings = 3;
constexpr int kMaxFinalRuns = 20;

enum class Kind {
  kNew,
  kAppend,
  kHalf,
  kRewrite,
  kRewriteWithRun,
  kShorter,
  kLonger,
  kSameBytes,
  kCumulative,
  kRun,
  kBusyFile,
  kBusyName,
  kKillAtBooking,
  kKillAtWrite,
  kCrash,
  kNoDatabase,
  kInsertOnly,
  kOtherAccount,
  kDuringRun,
  kOperator,
  kBackupPutBack,
  kRecordRemoved,
  kAnswerOfTheMoment,
  kAnswerOfTheSetUp,
};

struct Event {
  Kind kind;
  int k = 0;               // kKillAtBooking, kKillAtWrite: which
  bool committed = false;  // kKillAtBooking
  std::string code;
  Kind during = Kind::kRun;  // kDuringRun: what the terminal does
};

// A booking: its record's bytes. Bookings that are the same bookings (a
// cumulative export repeats them) share an index; a booking of another
// export with the same bytes has an index of its own.
struct Terminal {
  std::vector<std::string> records;  // by booking index
  std::vector<int> file;             // the bookings of the file, in order
  bool half = false;                 // the last one only half written
  int next_badge = 1;

  int Fresh() {
    char badge[16];
    std::snprintf(badge, sizeof badge, "Q%04d", next_badge++);
    records.push_back(
        Booking(badge, "150306", "073015", "01", "1GA27"[records.size() % 5]));
    return static_cast<int>(records.size()) - 1;
  }
  // Another booking with the bytes of booking `of`.
  int Twin(int of) {
    records.push_back(records[static_cast<size_t>(of)]);
    return static_cast<int>(records.size()) - 1;
  }
  int whole() const { return static_cast<int>(file.size()) - (half ? 1 : 0); }
  std::string Bytes() const {
    std::string bytes;
    for (int id : file)
      bytes += records[static_cast<size_t>(id)];
    if (half)
      bytes.resize(bytes.size() - (kRecord - kHalf));
    return bytes;
  }
};

std::vector<Event> Alphabet(int write_deaths, bool second_runs) {
  std::vector<Event> events = {
      {Kind::kNew, 0, false, "N"},
      {Kind::kAppend, 0, false, "A"},
      {Kind::kHalf, 0, false, "H"},
      {Kind::kRewrite, 0, false, "W"},
      {Kind::kRewriteWithRun, 0, false, "M"},
      {Kind::kShorter, 0, false, "S"},
      {Kind::kLonger, 0, false, "L"},
      {Kind::kSameBytes, 0, false, "Y"},
      {Kind::kCumulative, 0, false, "U"},
      {Kind::kRun, 0, false, "R"},
      {Kind::kBusyFile, 0, false, "B"},
      {Kind::kBusyName, 0, false, "Bn"},
  };
  for (int k = 1; k <= kFirstBookings; ++k) {
    events.push_back({Kind::kKillAtBooking, k, false, "K" + std::to_string(k)});
    events.push_back(
        {Kind::kKillAtBooking, k, true, "K" + std::to_string(k) + "c"});
  }
  for (int k = 1; k <= write_deaths + 3; ++k)
    events.push_back({Kind::kKillAtWrite, k, false, "F" + std::to_string(k)});
  if (second_runs) {
    events.push_back({Kind::kDuringRun, 0, false, "Pa", Kind::kAppend});
    events.push_back({Kind::kDuringRun, 0, false, "Pl", Kind::kLonger});
    events.push_back({Kind::kDuringRun, 0, false, "Pn", Kind::kNew});
  }
  events.push_back({Kind::kCrash, 0, false, "X"});
  events.push_back({Kind::kNoDatabase, 0, false, "D"});
  events.push_back({Kind::kInsertOnly, 0, false, "I"});
  events.push_back({Kind::kOtherAccount, 0, false, "G"});
  events.push_back({Kind::kOperator, 0, false, "O"});
  // What the runs keep is a cache: a backup of it put back over it, and the
  // record removed.
  events.push_back({Kind::kBackupPutBack, 0, false, "Rb"});
  events.push_back({Kind::kRecordRemoved, 0, false, "Rp"});
  // The database's answers: a deadlock at every try of the first booking
  // the run sends, and a refusal of the right to insert for every booking.
  events.push_back({Kind::kAnswerOfTheMoment, 0, false, "Am"});
  events.push_back({Kind::kAnswerOfTheSetUp, 0, false, "As"});
  return events;
}

// What one sequence came to.
struct Outcome {
  bool pruned = false;  // an event changed nothing
  std::vector<std::string> problems;
  std::string history;  // exit code of each run, by event
  int runs = 0;
};

class World {
 public:
  World() {
    // Answers of the moment are tried again at once here.
    dir_.Write("DHWEB05S.TXT",
               SettingsFile("ZUTDB", "ORACLE") + ";S;\n5;RETRY_WAIT_MS;0\n");
    for (int i = 0; i < kFirstBookings; ++i)
      terminal_.file.push_back(terminal_.Fresh());
    WriteInPlace(terminal_.Bytes());
    answers_ = std::make_shared<std::vector<FakeDatabase::Answer>>();
    Learn(terminal_.Bytes());
    database_.AnswerQueries(SelectAnswers());
  }

  std::string Path() const { return dir_.File("in.txt"); }

  // Runs the tool once; the exit code, or -1 where it was killed.
  int RunOnce(bool trace) {
    const std::vector<int> standing = StandingWhole();
    const std::string record = RecordContent();
    const std::string copy = CopyContent();
    renamed_since_run_ = false;
    std::vector<std::string> args = {"Kfx28M4RBV", "DHWEB71S", "ZutCtrl",
                                     Path()};
    std::vector<char*> argv;
    for (std::string& arg : args)
      argv.push_back(arg.data());
    argv.push_back(nullptr);
    ClearStopRequest();
    RunHooks hooks;
    hooks.files = &files_;
    console_.err.clear();
    const size_t rows = database_.Table().size();
    int exit_code;
    try {
      exit_code = Run(4, argv.data(), database_.NewConnection(), hooks);
    } catch (const SimulatedDeath&) {
      exit_code = -1;
    }
    ++runs_;
    // The bookings at the name are the runs' from now on, unless this run
    // was killed before its first record.
    if (exit_code != -1 || RecordContent() != record || CopyContent() != copy)
      seen_.insert(standing.begin(), standing.end());
    if (trace) {
      std::printf("    run %d: exit %d\n%s", runs_, exit_code,
                  console_.err.c_str());
      std::printf("    table:");
      for (const Text& row : database_.Table()) {
        const size_t at = row.find("', '");
        std::printf(" %s", row.substr(at + 4, 5).c_str());
      }
      std::printf("\n");
      for (const std::string& fault : files_.faults())
        std::printf("    (%s)\n", fault.c_str());
      for (const auto& entry :
           std::filesystem::directory_iterator(dir_.path())) {
        std::printf("    %s %ju\n", entry.path().filename().c_str(),
                    entry.is_directory()
                        ? std::uintmax_t{0}
                        : static_cast<std::uintmax_t>(
                              std::filesystem::file_size(entry.path())));
      }
    }
    if (exit_code == 6 && database_.Table().size() != rows) {
      problems_.push_back("sent-while-waiting: a run that ended 6 sent " +
                          std::to_string(database_.Table().size() - rows));
    }
    last_exit_ = exit_code;
    last_err_ = console_.err;
    return exit_code;
  }

  // The row of the state table the next run finds (`--status`).
  std::string StatusRow() {
    std::vector<std::string> args = {"Kfx28M4RBV", "--status", Path()};
    std::vector<char*> argv;
    for (std::string& arg : args)
      argv.push_back(arg.data());
    argv.push_back(nullptr);
    RunHooks hooks;
    hooks.files = &files_;
    console_.out.clear();
    Run(3, argv.data(), database_.NewConnection(), hooks);
    const size_t at = console_.out.find("state: ");
    if (at == std::string::npos)
      return "?";
    const size_t end = console_.out.find('\n', at);
    return console_.out.substr(at + 7, end - at - 7);
  }

  // Takes the step the last run's warning names, as an operator would;
  // false where it names none this world knows (`*step` says which).
  // `--status` must show the state with the same step.
  bool TakeStep(std::string* step) {
    const std::string row = StatusRow();
    struct Known {
      const char* warning;  // a piece of the warning
      const char* step;
      const char* row;  // the row --status shows
    };
    const Known kKnown[] = {
        {"kann von diesem Benutzer nicht fortgeschrieben werden",
         "give the files to the account", "record-not-writable"},
        {"kann von diesem Benutzer nicht geoeffnet werden",
         "give the files to the account", "record-not-writable"},
        {"beiseite legen", "move FILE.kfx/pos aside", "shorter-unknown"},
        {"SELECT auf VORKALIN", "grant SELECT", "behind-look-up-refused"},
        // The answers were the database's of that run, mended since. Only
        // the database's answers tell refused-everything: --status shows
        // the row the run starts in.
        {"Datenbank weist jede Buchung gleich ab", "grant INSERT", nullptr},
        {"Laeufen nacheinander nicht gespeichert", "mend the cause",
         "stops-in-a-row"},
    };
    const Known* known = nullptr;
    for (const Known& each : kKnown) {
      if (last_err_.find(each.warning) != std::string::npos)
        known = &each;
    }
    if (known == nullptr) {
      *step = "no step known (--status: " + row + ")";
      return false;
    }
    *step = known->step;
    if (known->row != nullptr && row != known->row) {
      problems_.push_back("status-differs: the run waits for '" + *step +
                          "', --status shows " + row);
    }
    if (known->row == nullptr) {
      // Mended: the answers were that run's.
    } else if (known->row == std::string("record-not-writable")) {
      files_.AllowWrites();
    } else if (known->row == std::string("shorter-unknown")) {
      // The terminal's export is another one: the record goes aside.
      std::filesystem::rename(dir_.File("in.txt.kfx/pos"),
                              dir_.File("in.txt.kfx/pos.aside"));
    }
    // SELECT: the role of I is the run's own; it has it again.
    return true;
  }

  // What the runs keep beside the file, as a backup of the folder takes it.
  static constexpr const char* kKept[] = {"in.txt.kfx", "in.txt.bad",
                                          "in.txt.doubt"};

  void TakeBackup() {
    namespace fs = std::filesystem;
    const fs::path backup = dir_.File("backup");
    fs::remove_all(backup);
    fs::create_directory(backup);
    for (const char* name : kKept) {
      if (fs::exists(dir_.File(name))) {
        fs::copy(dir_.File(name), backup / name, fs::copy_options::recursive);
      }
    }
    has_backup_ = true;
  }

  // Puts back what the backup taken before the last event holds, over
  // what stands there now, as a restore does; what it did not hold stays.
  bool PutBackBackup() {
    namespace fs = std::filesystem;
    if (!has_backup_)
      return false;
    const fs::path backup = dir_.File("backup");
    bool any = false;
    for (const char* name : kKept) {
      if (fs::exists(backup / name)) {
        fs::copy(
            backup / name, dir_.File(name),
            fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        any = true;
      }
    }
    cache_tampered_ = cache_tampered_ || any;
    return any;
  }

  // Carries out `event`; false where it changed nothing.
  bool Apply(const Event& event, bool trace) {
    if (event.kind != Kind::kCrash)
      files_.WriteBack();
    if (event.kind != Kind::kBackupPutBack &&
        event.kind != Kind::kRecordRemoved && event.kind != Kind::kCrash) {
      TakeBackup();
    }
    switch (event.kind) {
      case Kind::kNew:
        terminal_.file.clear();
        terminal_.half = false;
        for (int i = 0; i < kFirstBookings; ++i)
          terminal_.file.push_back(terminal_.Fresh());
        WriteByRename(terminal_.Bytes());
        break;
      case Kind::kAppend: {
        const size_t before = terminal_.Bytes().size();
        terminal_.half = false;
        terminal_.file.push_back(terminal_.Fresh());
        AppendInPlace(terminal_.Bytes().substr(before));
        break;
      }
      case Kind::kHalf: {
        const size_t before = terminal_.Bytes().size();
        terminal_.file.push_back(terminal_.Fresh());
        terminal_.half = true;
        AppendInPlace(terminal_.Bytes().substr(before));
        break;
      }
      case Kind::kRewrite:
        WriteInPlace(terminal_.Bytes());
        break;
      case Kind::kRewriteWithRun: {
        if (terminal_.whole() < 2)
          return false;
        const std::string bytes = terminal_.Bytes();
        WriteInPlace(bytes.substr(0, kRecord));
        RunEvent(trace);
        AppendInPlace(bytes.substr(kRecord));
        break;
      }
      case Kind::kShorter:
      case Kind::kLonger: {
        const int whole = terminal_.whole();
        if (whole < 1 || (event.kind == Kind::kShorter && whole < 2))
          return false;
        const int count = event.kind == Kind::kShorter ? whole - 1 : whole + 1;
        std::vector<int> file = {terminal_.Twin(terminal_.file[0])};
        while (static_cast<int>(file.size()) < count)
          file.push_back(terminal_.Fresh());
        terminal_.file = file;
        terminal_.half = false;
        WriteInPlace(terminal_.Bytes());
        break;
      }
      case Kind::kSameBytes:
        WriteByRename(terminal_.Bytes());
        break;
      case Kind::kCumulative:
        terminal_.half = false;
        terminal_.file.push_back(terminal_.Fresh());
        WriteByRename(terminal_.Bytes());
        break;
      case Kind::kRun:
        RunEvent(trace);
        break;
      case Kind::kBusyFile: {
        FilePtr held = OpenForReading(Path());
        if (!held || TryLockFile(held.get()) != LockResult::kLocked)
          return false;
        RunEvent(trace);
        break;
      }
      case Kind::kBusyName: {
        // A run that holds the lock of the files at the name and not the
        // file's: it began on the export before the one there now.
        if (!renamed_since_run_)
          return false;
        std::unique_ptr<OpenedFile> held =
            DefaultFileSystem()->OpenForUpdate(dir_.File("in.txt.kfx/lock"));
        if (!held || held->TryLock() != LockResult::kLocked)
          return false;
        RunEvent(trace);
        break;
      }
      case Kind::kDuringRun: {
        bool acted = false;
        database_.ActAt(At::Insert(2), [&] {
          acted = true;
          Apply(Event{event.during, 0, false, "", Kind::kRun}, trace);
          SecondRun(trace);
        });
        RunEvent(trace);
        if (!acted)
          return false;
        break;
      }
      case Kind::kKillAtBooking:
        database_.DieAt(At::Insert(event.k), event.committed);
        if (RunEvent(trace) != -1)
          return false;
        break;
      case Kind::kKillAtWrite:
        files_.TearWrite(event.k, 0);
        if (RunEvent(trace) != -1)
          return false;
        break;
      case Kind::kCrash:
        if (last_exit_ != -1 || crashed_)
          return false;
        files_.Crash();
        files_.Revive();
        crashed_ = true;
        return true;
      case Kind::kNoDatabase:
        database_.RefuseOpens(1000);
        RunEvent(trace);
        break;
      case Kind::kInsertOnly:
        // What a user that may not read the table leaves open: a record
        // older than the table is taken at its word.
        unproven_ = unproven_ || cache_tampered_;
        database_.AnswerQueries(nullptr);
        RunEvent(trace);
        database_.AnswerQueries(SelectAnswers());
        break;
      case Kind::kOtherAccount: {
        bool any = false;
        for (const auto& entry :
             std::filesystem::directory_iterator(dir_.path())) {
          const std::string name = entry.path().filename().string();
          if (name.starts_with("in.txt.")) {
            files_.DenyWrites(entry.path().string());
            any = true;
          }
        }
        if (!any)
          return false;
        break;
      }
      case Kind::kBackupPutBack:
        if (!PutBackBackup())
          return false;
        break;
      case Kind::kAnswerOfTheMoment:
        for (int attempt = 1; attempt <= kDefaultRetryAttempts + 1; ++attempt) {
          database_.FailStatement(At::Insert(attempt),
                                  "SQLSTATE 40P01: deadlock detected");
        }
        RunEvent(trace);
        break;
      case Kind::kAnswerOfTheSetUp:
        for (int booking = 1; booking <= 20; ++booking) {
          database_.FailStatement(
              At::Insert(booking),
              "SQLSTATE 42501: permission denied for table vrk402zpk");
        }
        RunEvent(trace);
        break;
      case Kind::kRecordRemoved:
        // The operator removes the record, as the steps say is safe.
        if (!std::filesystem::remove(dir_.File("in.txt.kfx/pos")))
          return false;
        cache_tampered_ = true;
        break;
      case Kind::kOperator: {
        if (last_exit_ != 6)
          return false;
        std::string step;
        if (!TakeStep(&step))
          return false;
        break;
      }
    }
    crashed_ = false;
    return true;
  }

  // The same command until it ends with 0 or 2, the step taken where a run
  // waits for the operator.
  void Finish(bool trace) {
    files_.WriteBack();
    history_ += " |";
    for (int run = 0; run < kMaxFinalRuns; ++run) {
      history_ += " R";
      const int exit_code = RunEvent(trace);
      if (exit_code == 0 || exit_code == 2)
        return;
      if (exit_code == 6) {
        std::string step;
        if (!TakeStep(&step)) {
          problems_.push_back("stuck: ends 6 with " + step);
          return;
        }
        history_ += " O(" + step + ")";
      } else if (exit_code != 4) {
        problems_.push_back("exit code " + std::to_string(exit_code));
        return;
      }
    }
    problems_.push_back("stuck: not done after " +
                        std::to_string(kMaxFinalRuns) + " runs");
  }

  // Every booking a run saw once in the table, the reject file or the doubt
  // file.
  void Check() {
    std::map<std::string, int> in_table;
    for (const Text& row : database_.Table()) {
      // VALUES('terminal', 'badge', ...
      const size_t at = row.find("', '");
      const size_t end = row.find('\'', at + 4);
      ++in_table[row.substr(at + 4, end - at - 4)];
    }
    const std::map<std::string, int> rejected = RecordsIn("in.txt.bad");
    const std::map<std::string, int> doubtful = RecordsIn("in.txt.doubt");
    // Bookings a run saw, by their bytes: more than one where other
    // bookings have the same bytes.
    std::map<std::string, int> seen;
    for (int id : seen_)
      ++seen[terminal_.records[static_cast<size_t>(id)]];
    for (const auto& [record, bookings] : seen) {
      std::string badge = record.substr(0, 13);
      badge.erase(badge.find_last_not_of(' ') + 1);
      const int table = in_table[badge];
      in_table.erase(badge);
      const int bad = rejected.contains(record) ? rejected.at(record) : 0;
      const int doubt = doubtful.contains(record) ? doubtful.at(record) : 0;
      bool settled;
      if (bookings == 1) {
        settled = (table == 1 && bad + doubt == 0) ||
                  (table == 0 && bad == 1 && doubt == 0) ||
                  (doubt == 1 && table <= 1 && bad == 0);
      } else {
        // Bookings with the same bytes may be taken for each other: at
        // least one of them, and no more than there are.
        settled = table + bad + doubt >= 1 && table + bad <= bookings;
      }
      if (!settled && unproven_ && table + bad + doubt > 0)
        settled = true;
      if (!settled) {
        problems_.push_back(
            std::string(table + bad + doubt == 0 ? "lost" : "twice") + " " +
            badge +
            (bookings > 1 ? " (x" + std::to_string(bookings) + ")"
                          : std::string()) +
            ": table " + std::to_string(table) + ", bad " +
            std::to_string(bad) + ", doubt " + std::to_string(doubt));
      }
    }
    for (const auto& [badge, rows] : in_table) {
      if (rows > 0)
        problems_.push_back("in the table, seen by no run: " + badge);
    }
  }

  int RunEvent(bool trace) {
    const int exit_code = RunOnce(trace);
    history_ += "=" + std::to_string(exit_code);
    database_.ClearFaults();
    files_.ClearFaults();
    files_.Revive();
    return exit_code;
  }

  // A second run, while the run on this thread waits for the database: in
  // a process of its own, as the runs share the process's state.
  void SecondRun(bool trace) {
    const std::vector<int> standing = StandingWhole();
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
      const size_t rows = database_.Table().size();
      const int exit_code = RunOnce(trace);
      std::fflush(stdout);
      // What it sent would be lost with this process.
      _exit(database_.Table().size() != rows ? 99
            : exit_code < 0                  ? 98
                                             : exit_code);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const int exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 97;
    ++runs_;
    history_ += "(second run " + std::to_string(exit_code) + ")";
    if (exit_code == 99)
      problems_.push_back("second-run-sent: while another run worked");
    else if (exit_code > 90)
      problems_.push_back("second-run-died: " + std::to_string(exit_code));
    else
      seen_.insert(standing.begin(), standing.end());
  }

  std::vector<std::string>& problems() { return problems_; }
  std::string& history() { return history_; }
  int runs() const { return runs_; }
  int writes() const { return files_.writes(); }

 private:
  // Every booking standing whole at the name is seen by the run that
  // starts now.
  std::string RecordContent() const {
    const std::string path = dir_.File("in.txt.kfx/pos");
    return std::filesystem::exists(path) ? FileContent(path) : "";
  }
  // The copy a run makes of the file before its first record: made, the
  // file is the runs' to send, as the record's removal does not undo.
  std::string CopyContent() const {
    const std::string path = dir_.File("in.txt.kfx/rest");
    return std::filesystem::exists(path) ? FileContent(path) : "";
  }

  std::vector<int> StandingWhole() const {
    // What stands there is a beginning of the terminal's export (all of
    // it, but while M writes it).
    const std::int64_t size = FileSizeAt(Path());
    const int whole =
        std::min(terminal_.whole(),
                 static_cast<int>(std::max<std::int64_t>(size, 0) / kRecord));
    return std::vector<int>(terminal_.file.begin(),
                            terminal_.file.begin() + whole);
  }

  // A look-up is answered from every content that stood at the name.
  void Learn(const std::string& content) {
    answers_->push_back(LookupAnswers(content, "ZutCtrl", "ORACLE"));
  }
  FakeDatabase::Answer SelectAnswers() {
    return [answers = answers_](
               std::string_view query,
               const std::vector<Text>& table) -> std::optional<std::int64_t> {
      std::int64_t rows = 0;
      for (const FakeDatabase::Answer& answer : *answers)
        rows = std::max(rows, answer(query, table).value_or(0));
      return rows;
    };
  }

  void WriteInPlace(const std::string& bytes) {
    // Truncated and written through the same file: the same inode.
    std::ofstream(Path(), std::ios::binary | std::ios::trunc) << bytes;
    if (answers_)
      Learn(bytes);
  }
  void AppendInPlace(const std::string& bytes) {
    std::ofstream(Path(), std::ios::binary | std::ios::app) << bytes;
    Learn(terminal_.Bytes());
  }
  void WriteByRename(const std::string& bytes) {
    renamed_since_run_ = true;
    dir_.Write("export.tmp", bytes);
    std::filesystem::rename(dir_.File("export.tmp"), Path());
    Learn(bytes);
  }

  std::map<std::string, int> RecordsIn(const std::string& name) {
    std::map<std::string, int> records;
    const std::string path = dir_.File(name);
    if (!std::filesystem::exists(path))
      return records;
    const std::string content = FileContent(path);
    if (content.size() % kRecord != 0) {
      problems_.push_back(name + " holds " + std::to_string(content.size()) +
                          " bytes");
    }
    for (size_t at = 0; at + kRecord <= content.size(); at += kRecord)
      ++records[content.substr(at, kRecord)];
    return records;
  }

  ScopedTempDir dir_;
  FakeDatabase database_;
  FaultFileSystem files_;
  CapturedConsole console_;
  Terminal terminal_;
  std::shared_ptr<std::vector<FakeDatabase::Answer>> answers_;
  std::set<int> seen_;
  std::vector<std::string> problems_;
  std::string history_;
  int runs_ = 0;
  int last_exit_ = 0;
  bool crashed_ = false;
  std::string last_err_;
  // A new export was put at the name by rename since the last run: a run
  // that began before may still work on the one before it.
  bool has_backup_ = false;
  // A backup was put back or the record removed; and then a run could not
  // look the table up: bookings sent twice are the documented limit.
  bool cache_tampered_ = false;
  bool unproven_ = false;
  bool renamed_since_run_ = false;
};

std::string Codes(const std::vector<Event>& events,
                  const std::vector<size_t>& sequence) {
  std::string codes;
  for (size_t i : sequence)
    codes += (codes.empty() ? "" : " ") + events[i].code;
  return codes;
}

// Plays `sequence`; `pruned_at` is where an event changed nothing.
Outcome Play(const std::vector<Event>& events,
             const std::vector<size_t>& sequence, bool trace,
             size_t* pruned_at) {
  Outcome outcome;
  World world;
  for (size_t i = 0; i < sequence.size(); ++i) {
    const Event& event = events[sequence[i]];
    if (trace)
      std::printf("  %s\n", event.code.c_str());
    world.history() += " " + event.code;
    if (!world.Apply(event, trace)) {
      outcome.pruned = true;
      *pruned_at = i;
      return outcome;
    }
  }
  if (trace)
    std::printf("  then the same command until it ends:\n");
  world.Finish(trace);
  world.Check();
  outcome.problems = world.problems();
  outcome.history = world.history();
  outcome.runs = world.runs();
  return outcome;
}

int WriteDeathPoints() {
  // The writes of the files a run keeps in the first run of the first
  // export: each one is a death point.
  World world;
  world.RunEvent(false);
  return world.writes();
}

// A failing sequence, its events with kills at any point as one.
struct Minimal {
  std::vector<std::string> shape;
  std::string example;
};

// Whether `part`'s events occur in `whole` in their order.
bool Contains(const std::vector<std::string>& whole,
              const std::vector<std::string>& part) {
  size_t next = 0;
  for (const std::string& event : whole) {
    if (next < part.size() && event == part[next])
      ++next;
  }
  return next == part.size();
}

// What the check finds in the tool as it is, each by the shortest sequences
// that show it (K: a kill at any booking or write). A sequence that fails
// in one of these ways and holds one of these sequences (its events in
// order, others between) is counted and printed, and does not fail the
// test; each must still be found while its events are in the alphabet and
// N reaches its length, so that a fix shows here and its entries go. Every
// other failure fails the test.
struct Known {
  const char* kind;
  const char* shape;
};
// None now. (The last, "M B S" and "M B L", a waiting export that grew
// from the finished record's file and was passed over for the file at the
// name, went when exports waiting came first for a record that goes on.)
constexpr std::array<Known, 0> kKnownFailures{};

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;)
    words.push_back(word);
  return words;
}

// The index of the known failure `kind` after `shape` is; -1 for none.
int KnownFailure(const std::string& kind,
                 const std::vector<std::string>& shape) {
  for (size_t k = 0; k < std::size(kKnownFailures); ++k) {
    if (kind == kKnownFailures[k].kind &&
        Contains(shape, Words(kKnownFailures[k].shape))) {
      return static_cast<int>(k);
    }
  }
  return -1;
}

void CheckEverySequence(const char* n_variable, int n_default,
                        bool second_runs) {
  // The side files are synced often: on a file system in memory that costs
  // nothing.
  if (std::filesystem::is_directory("/dev/shm"))
    setenv("TMPDIR", "/dev/shm", 1);
  const char* n_text = std::getenv(n_variable);
  const int n = n_text ? std::atoi(n_text) : n_default;
  const std::vector<Event> events = Alphabet(WriteDeathPoints(), second_runs);
  const auto start = std::chrono::steady_clock::now();

  if (const char* only = std::getenv("KFX_SEQUENCES_ONLY")) {
    std::vector<size_t> sequence;
    std::istringstream codes(only);
    for (std::string code; codes >> code;) {
      size_t i = 0;
      while (i < events.size() && events[i].code != code)
        ++i;
      ASSERT_LT(i, events.size()) << "no event " << code;
      sequence.push_back(i);
    }
    size_t pruned_at = 0;
    const Outcome outcome = Play(events, sequence, true, &pruned_at);
    if (outcome.pruned)
      std::printf("event %zu changes nothing\n", pruned_at + 1);
    for (const std::string& problem : outcome.problems)
      ADD_FAILURE() << problem;
    return;
  }

  long long checked = 0;
  long long pruned = 0;
  long long runs = 0;
  // Failures by kind ("lost", "twice", "stuck: ..."), the first (shortest)
  // sequences of each.
  std::map<std::string, std::vector<Minimal>> failures;  // by kind
  std::map<std::string, int> failure_counts;
  std::map<int, int> known_counts;  // by index in kKnownFailures
  std::vector<size_t> sequence;
  for (int length = 0; length <= n; ++length) {
    sequence.assign(static_cast<size_t>(length), 0);
    while (true) {
      size_t pruned_at = 0;
      // The second test plays only the sequences the first does not.
      const bool played =
          !second_runs ||
          std::any_of(sequence.begin(), sequence.end(), [&](size_t i) {
            return events[i].kind == Kind::kDuringRun;
          });
      const Outcome outcome =
          played ? Play(events, sequence, false, &pruned_at) : Outcome();
      size_t advance_at = sequence.size();
      if (!played) {
        // Left to the first test.
      } else if (outcome.pruned) {
        ++pruned;
        // Every sequence that begins the same way changes nothing there
        // either.
        advance_at = pruned_at + 1;
      } else {
        ++checked;
        runs += outcome.runs;
        std::set<std::string> kinds;
        for (const std::string& problem : outcome.problems)
          kinds.insert(problem.substr(0, problem.find_first_of(" :")));
        for (const std::string& kind : kinds) {
          ++failure_counts[kind];
          // Only the failures that contain no shorter one of their kind:
          // the rest follow from those. Kills at any booking or write are
          // one event here.
          std::vector<std::string> shape;
          for (size_t i : sequence) {
            const Kind event = events[i].kind;
            shape.push_back(event == Kind::kKillAtBooking ||
                                    event == Kind::kKillAtWrite
                                ? std::string("K")
                                : events[i].code);
          }
          const int known = KnownFailure(kind, shape);
          if (known >= 0) {
            ++known_counts[known];
            continue;
          }
          std::vector<Minimal>& minimal = failures[kind];
          if (std::any_of(
                  minimal.begin(), minimal.end(),
                  [&](const Minimal& m) { return Contains(shape, m.shape); })) {
            continue;
          }
          std::string example =
              Codes(events, sequence) + "  (runs:" + outcome.history + "):";
          for (const std::string& problem : outcome.problems)
            example += " " + problem + ";";
          minimal.push_back({shape, example});
        }
      }
      // The next sequence of this length, past every one that begins with
      // a prefix that changed nothing.
      if (sequence.empty())
        break;
      size_t p = advance_at - 1;
      for (size_t j = p + 1; j < sequence.size(); ++j)
        sequence[j] = 0;
      bool more = true;
      while (++sequence[p] == events.size()) {
        sequence[p] = 0;
        if (p == 0) {
          more = false;
          break;
        }
        --p;
      }
      if (!more)
        break;
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  std::string alphabet;
  for (const Event& event : events)
    alphabet += " " + event.code;
  std::printf(
      "N = %d; alphabet (%zu):%s\n%lld sequences checked (%lld more change "
      "nothing and were left out), %lld runs, %.1f s\n",
      n, events.size(), alphabet.c_str(), checked, pruned, runs, seconds);
  std::string report;
  for (const auto& [kind, minimal] : failures) {
    report += kind + ": " + std::to_string(failure_counts[kind]) +
              " sequences; those that contain no shorter one:\n";
    for (const Minimal& m : minimal)
      report += "  " + m.example + "\n";
  }
  EXPECT_TRUE(failures.empty()) << report;
  // The known failures this alphabet and N can show, with how many
  // sequences show each; one that none shows any more is fixed.
  for (size_t k = 0; k < std::size(kKnownFailures); ++k) {
    const std::vector<std::string> shape = Words(kKnownFailures[k].shape);
    const bool has_second_run =
        std::any_of(shape.begin(), shape.end(),
                    [](const std::string& e) { return e.starts_with("P"); });
    // The second test plays only the sequences with a second run.
    if (static_cast<int>(shape.size()) > n ||
        (second_runs && !has_second_run) ||
        !std::all_of(shape.begin(), shape.end(), [&](const std::string& e) {
          return e == "K" ||
                 std::any_of(events.begin(), events.end(),
                             [&](const Event& each) { return each.code == e; });
        })) {
      continue;
    }
    const int count = known_counts[static_cast<int>(k)];
    std::printf("known failure, %d sequences: %s after %s\n", count,
                kKnownFailures[k].kind, kKnownFailures[k].shape);
    EXPECT_GT(count, 0) << "fixed, take it off kKnownFailures: "
                        << kKnownFailures[k].kind << " after "
                        << kKnownFailures[k].shape;
  }
}

// N = 3 (2 in a sanitizer build, which runs several times slower).
#ifdef KFX_SANITIZE
constexpr int kDefaultN = 2;
#else
constexpr int kDefaultN = 3;
#endif

TEST(SequencesTest, EveryBookingOnceAfterEverySequenceOfEvents) {
  CheckEverySequence("KFX_SEQUENCES_N", kDefaultN, /*second_runs=*/false);
}

// With the runs during which a second run starts (Pa, Pl, Pn), each in a
// process of its own: N = 2 (KFX_SEQUENCES_SECOND_RUN_N), as each costs a
// fork.
TEST(SequencesTest, EveryBookingOnceWithASecondRunDuringARun) {
#ifdef KFX_SANITIZE
  // A fork while the run's watchdog thread lives may leave the child
  // waiting on a lock of the sanitizer's runtime that thread held; the
  // plain build runs these sequences.
  GTEST_SKIP() << "forks a process with threads: not under the sanitizers";
#endif
  CheckEverySequence("KFX_SEQUENCES_SECOND_RUN_N", 2, /*second_runs=*/true);
}

}  // namespace
