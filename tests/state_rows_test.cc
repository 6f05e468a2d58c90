// Every row of the state table, made for real: the built tool on the real
// file system against a PostgreSQL cluster of these tests' own. For each
// row, `--status FILE` names the row and the code of the run it predicts,
// the run ends with the row's code, and the row's step, taken as worded (as
// the account the runs use where the row says so), leaves each booking of
// the file in the table once or in its reject or doubt file.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "fault_support.h"

namespace {

namespace fs = std::filesystem;

constexpr int kBookings = 800;
const std::string kTerminal = "Rows";

// Runs a command as the account the runs use, as the packaged service does:
// an account of its own, not root.
const std::string kAsServiceAccount =
    "setpriv --reuid=nobody --regid=nogroup --clear-groups ";

// `count` bookings whose badges begin with `prefix`: each export of a row
// has its own, so that the table tells them apart.
std::string Numbered(const std::string& prefix, int count) {
  std::string records;
  for (int i = 1; i <= count; ++i) {
    char number[8];
    std::snprintf(number, sizeof number, "%05d", i);
    records += Booking(prefix + number, "150306", "073015", "03", '1');
  }
  return records;
}

// One row's folder and what was done in it.
struct Scene {
  ScopedTempDir dir;
  std::string file = "in.txt";  // the name the commands are given
  std::string odbc_ini;         // replaces the cluster's data sources when set
  std::string wrapper;          // put before the tool's command
  bool as_service_account = false;
  std::string sent;  // every booking that is to end up once
  std::vector<fs::path> names = {dir.path() / "in.txt"};
  std::unique_ptr<TableLock> lock;
  std::unique_ptr<ToolProcess> working;  // a run that holds the file
  // Ends what only lasts a moment (a run that holds the file, a server that
  // is down) once the run under test has found it.
  std::function<void()> settle;
  std::vector<std::function<void()>> undo;  // puts the cluster back

  fs::path In(const std::string& name) const { return dir.path() / name; }
};

ToolRun Tool(const Scene& s, const std::vector<std::string>& args) {
  std::string command = "cd " + ShellQuoted(s.dir.path().string()) + " && ";
  if (!s.odbc_ini.empty())
    command += "ODBCINI=" + ShellQuoted(s.odbc_ini) + " ";
  command += s.wrapper;
  if (s.as_service_account)
    command += kAsServiceAccount;
  command += ShellQuoted(KFX_TOOL);
  for (const std::string& arg : args)
    command += " " + ShellQuoted(arg);
  return RunCaptured(s.dir.path(), command);
}

ToolRun RunFile(const Scene& s) {
  return Tool(s, {"S", kTerminal, s.file});
}

// A shell command in the row's folder, as root or as the runs' account.
int Shell(const Scene& s, const std::string& command, bool as_service) {
  const std::string full = "cd " + ShellQuoted(s.dir.path().string()) + " && " +
                           (as_service ? kAsServiceAccount : "") + "sh -c " +
                           ShellQuoted(command);
  return RunCaptured(s.dir.path(), full).exit_code;
}

// Runs one SQL command as the cluster's superuser.
void SuperuserSql(const std::string& command) {
  const std::string psql =
      "psql -X -q -U postgres -v ON_ERROR_STOP=1 -o /dev/null -c " +
      ShellQuoted(command);
  ASSERT_EQ(0, std::system(psql.c_str())) << command;
}

// The terminal writes a new export at the name: a new file, not the old one
// written over.
void Export(Scene& s, const std::string& content) {
  fs::remove(s.In(s.file));
  s.dir.Write(s.file, content);
  s.sent += content;
}

// The terminal writes the file anew in place: the same file, new bytes.
void Rewrite(const Scene& s, const std::string& content) {
  std::ofstream(s.In(s.file), std::ios::binary | std::ios::trunc) << content;
}

void Settings(const Scene& s, const std::string& settings) {
  s.dir.Write("DHWEB05S.TXT", settings);
}

// A run of the file, killed once `rows` of its bookings are in the table.
void KillAfter(const Scene& s, int rows) {
  ToolProcess tool(s.dir.path(), {"S", kTerminal, s.file}, "killed",
                   s.odbc_ini);
  EXPECT_TRUE(WaitForRows(kTerminal, rows, 30)) << "the run did not start";
  tool.Signal(SIGKILL);
  tool.Wait();
  EXPECT_LT(CountOf(kTerminal), static_cast<int>(s.sent.size() / kRecord))
      << "the run was not cut off";
}

// Runs of the file that stop at the same booking for the same cause, as
// the runs of a scheduler do.
void Stops(const Scene& s, int runs) {
  for (int run = 0; run < runs; ++run) {
    const ToolRun stopped = RunFile(s);
    EXPECT_EQ(4, stopped.exit_code) << stopped.err;
  }
}

// A file half sent by a run that was killed.
void HalfSent(Scene& s) {
  Export(s, Numbered("A", kBookings));
  KillAfter(s, 100);
}

// The file sent by a run to its end.
void Sent(Scene& s, const std::string& content, int exit_code) {
  Export(s, content);
  const ToolRun run = RunFile(s);
  EXPECT_EQ(exit_code, run.exit_code) << run.err;
}

// The record's next slot torn, as a power cut in its write leaves it: the
// slot read may be behind what the table holds.
void TearNextSlot(const Scene& s) {
  const fs::path record = s.In(s.file + ".kfx/pos");
  const Recorded newest = ReadRecorded(record);
  ASSERT_GT(newest.generation, 1u);
  std::fstream slots(record, std::ios::in | std::ios::out | std::ios::binary);
  slots.seekp(static_cast<std::streamoff>(
      ((newest.generation + 1) % 2) * kSlotSize + 20));
  slots << "#torn#";
}

// A run that holds the file: the table is locked, and its first INSERT
// waits. `settle` lets it finish.
void StartWorkingRun(Scene& s) {
  s.lock = std::make_unique<TableLock>();
  s.working = std::make_unique<ToolProcess>(
      s.dir.path(), std::vector<std::string>{"S", kTerminal, s.file}, "working",
      s.odbc_ini);
  bool waits = false;
  for (int wait = 0; wait < 3000 && !waits; ++wait) {
    waits = Sql("select count(*) from pg_stat_activity where "
                "wait_event_type = 'Lock'") != "0\n";
    if (!waits)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(waits) << "the working run did not reach the table";
  s.settle = [&s] {
    s.lock.reset();
    const ToolRun run = s.working->Wait();
    EXPECT_TRUE(run.exit_code == 0 || run.exit_code == 4) << run.err;
  };
}

uid_t ServiceUid() {
  const passwd* account = ::getpwnam("nobody");
  return account == nullptr ? 0 : account->pw_uid;
}

// The row's folder open to the runs' account, as the service's folder is.
void OpenToServiceAccount(Scene& s) {
  fs::permissions(s.dir.path(), fs::perms::all);
  s.as_service_account = true;
}

// Gives `name` (and what is in it) to the runs' account, where it exists.
void GiveToServiceAccount(const Scene& s, const std::string& name) {
  if (fs::exists(s.In(name))) {
    EXPECT_EQ(0, Shell(s, "chown -R nobody:nogroup " + ShellQuoted(name),
                       /*as_service=*/false));
  }
}

// A backup of what the runs keep beside the file (the folder, the reject
// and doubt files), as a nightly backup of the terminal's folder holds it.
void TakeBackup(const Scene& s, const std::string& name) {
  EXPECT_EQ(0, Shell(s,
                     "mkdir " + name +
                         " && for f in in.txt.kfx in.txt.bad "
                         "in.txt.doubt; do ! test -e $f || cp -a $f " +
                         name + "/; done",
                     /*as_service=*/false));
}

// That backup put back over what the runs keep now; the booking file, which
// the terminal writes, stays as it is.
void PutBackBackup(const Scene& s, const std::string& name) {
  EXPECT_EQ(0, Shell(s,
                     "rm -rf in.txt.kfx in.txt.bad in.txt.doubt && cp -a " +
                         name + "/. .",
                     /*as_service=*/false));
}

// A trigger that holds the booking of `badge` for a while, then refuses it
// as the database refuses a booking's own values: while it waits, the run
// has it in flight.
void RefuseSlowly(Scene& s, const std::string& badge) {
  Sql("create or replace function vorkalin.refuse_slowly() returns trigger "
      "language plpgsql as $$ begin if new.zpkasw = '" +
      badge +
      "' then perform pg_sleep(2); raise exception 'refused' using errcode = "
      "'23514'; end if; return new; end $$");
  Sql("create trigger refuse_slowly before insert on vorkalin.vrk402zpk "
      "for each row execute function vorkalin.refuse_slowly()");
  s.undo.push_back([] {
    Sql("drop trigger if exists refuse_slowly on vorkalin.vrk402zpk");
  });
}

// Waits until a run's statement sleeps in the trigger.
bool WaitForSleepingInsert() {
  for (int wait = 0; wait < 3000; ++wait) {
    if (Sql("select count(*) from pg_stat_activity where wait_event = "
            "'PgSleep'") != "0\n") {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A first export whose run has its booking A00300 in flight, held by the
// database and then refused (RefuseSlowly): `then` acts while it is.
void WithRefusedBookingInFlight(Scene& s,
                                const std::function<void(ToolProcess&)>& then) {
  RefuseSlowly(s, "A00300");
  Export(s, Numbered("A", kBookings));
  ToolProcess tool(s.dir.path(), {"S", kTerminal, s.file}, "refused",
                   s.odbc_ini);
  EXPECT_TRUE(WaitForSleepingInsert()) << "the run did not get there";
  then(tool);
}

std::string ClusterSources() {
  return FileContent(fs::path(KFX_TESTDB_DIR) / "odbc" / "odbc.ini");
}

std::string Source(const std::string& name, const std::string& database) {
  return "\n[" + name + "]\nDriver=PostgreSQL Unicode\nServername=" +
         std::string(KFX_TESTDB_DIR) + "\nPort=54329\nDatabase=" + database +
         "\n";
}

struct Row {
  const char* state;  // the row's name in the state table
  const char* made;   // how it is made here (the test's name)
  int status_code;    // what `--status` ends with: the run's code, or 4
                      // where the bookings the run sends decide it
  int run_code;
  std::function<void(Scene&)> make;
  // The row's step, taken as worded; empty where the row names none.
  std::function<void(Scene&)> step;
  bool other_account = false;  // needs root to run as another account
  // The row `--status` shows, where the run's comes from what the database
  // answers it: the row the run starts in, and a line that says what the
  // run will ask. Null: the run's own.
  const char* status_state = nullptr;
  // Why the case cannot be made, or end as it should, here; it is skipped
  // with that.
  const char* skipped_because = nullptr;
};

void PrintTo(const Row& row, std::ostream* out) {
  *out << row.state << " (" << row.made << ")";
}

const std::string kSettings = SettingsFile("KFX_PG", "ORACLE");

const Row kRows[] = {
    {"no-file", "NothingAtTheName", 0, 0, [](Scene&) {}, {}},
    {"unreadable", "FileOfRoot", 6, 6,
     [](Scene& s) {
       Export(s, Numbered("A", kBookings));
       fs::permissions(s.In(s.file),
                       fs::perms::owner_read | fs::perms::owner_write);
       OpenToServiceAccount(s);
     },
     // "Give the account the runs use read access to the file (and write
     // access to its folder)."
     [](Scene& s) {
       EXPECT_EQ(0, ::chown(s.In(s.file).c_str(), ServiceUid(), -1));
       EXPECT_EQ(0, ::chown(s.dir.path().c_str(), ServiceUid(), -1));
     },
     true},
    {"busy",
     "RunWaitingForTheTable",
     4,
     4,
     [](Scene& s) {
       Export(s, Numbered("A", kBookings));
       StartWorkingRun(s);
     },
     {}},
    {"busy-other-export",
     "NewExportWhileARunWorks",
     4,
     4,
     [](Scene& s) {
       Export(s, Numbered("A", kBookings));
       StartWorkingRun(s);
       Export(s, Numbered("B", 50));
     },
     {}},
    // Another account points the state folder elsewhere: nothing of the
    // file is kept there, nothing waiting there is sent.
    {"state-folder-foreign", "LinkMadeByAnotherAccount", 6, 6,
     [](Scene& s) {
       HalfSent(s);
       fs::rename(s.In("in.txt.kfx"), s.In("kept"));
       fs::create_directory_symlink(s.In("kept"), s.In("in.txt.kfx"));
     },
     // "Anything else: move it away, make the folder with an empty record
     // in its place (mkdir FILE.kfx; : > FILE.kfx/pos) ..."
     [](Scene& s) {
       fs::rename(s.In("in.txt.kfx"), s.In("link-moved"));
       fs::create_directory(s.In("in.txt.kfx"));
       s.dir.Write("in.txt.kfx/pos", "");
     }},
    {"state-folder-foreign", "FolderOfAnotherAccountWithAForgedExport", 6, 6,
     [](Scene& s) {
       Export(s, Numbered("A", kBookings));
       fs::create_directory(s.In("in.txt.kfx"));
       s.dir.Write("in.txt.kfx/next.1", Numbered("F", 50));
       EXPECT_EQ(0, Shell(s, "chown -R nobody:nogroup in.txt.kfx",
                          /*as_service=*/false));
     },
     // "Anything else: move it away, make the folder with an empty record
     // in its place ..."
     [](Scene& s) {
       fs::rename(s.In("in.txt.kfx"), s.In("forged"));
       EXPECT_EQ(0, CountOf(kTerminal)) << "the forged export was sent";
       fs::create_directory(s.In("in.txt.kfx"));
       s.dir.Write("in.txt.kfx/pos", "");
     }},
    // A folder of the runs' own account that everyone may write to: a
    // forged export could be put there as well.
    {"state-folder-foreign", "FolderEveryoneMayWriteTo", 6, 6,
     [](Scene& s) {
       HalfSent(s);
       fs::permissions(s.In("in.txt.kfx"), fs::perms::all);
     },
     // "A folder whose content is right: give it to the account the runs
     // use (chown -R) and take the others' write access away (chmod go-w)."
     [](Scene& s) {
       EXPECT_EQ(0, Shell(s, "chmod go-w in.txt.kfx", /*as_service=*/false));
     }},
    // A lock that is a link: the runs would go on without one.
    {"state-folder-foreign", "LockThatIsALink", 6, 6,
     [](Scene& s) {
       HalfSent(s);
       fs::remove(s.In("in.txt.kfx/lock"));
       fs::create_symlink("/dev/null", s.In("in.txt.kfx/lock"));
     },
     // "... and remove a FILE.kfx/lock that is no plain file."
     [](Scene& s) { fs::remove(s.In("in.txt.kfx/lock")); }},
    {"login-refused", "UnknownDataSourceNewFile", 4, 6,
     [](Scene& s) {
       Export(s, Numbered("A", kBookings));
       Settings(s, SettingsFile("NO_SUCH_DSN", "ORACLE"));
     },
     // "Fix DATABASE, LOGIN or PASS in DHWEB05S.TXT, or the data source in
     // odbc.ini."
     [](Scene& s) { Settings(s, kSettings); }, false, "new"},
    {"login-refused", "UnknownDataSourceHalfSent", 4, 6,
     [](Scene& s) {
       HalfSent(s);
       Settings(s, SettingsFile("NO_SUCH_DSN", "ORACLE"));
     },
     [](Scene& s) { Settings(s, kSettings); }, false, "cut-off"},
    // psqlODBC reports a wrong password as 08001, as it does a server that
    // is down: each run stops with 4, until the same stop in
    // STOPS_IN_A_ROW runs waits for the operator.
    {"stops-in-a-row", "WrongPassword", 4, 6,
     [](Scene& s) {
       Export(s, Numbered("A", kBookings));
       Settings(s, SettingsWithLogin("vrkpw", "wrong", "KFX_PG", "ORACLE"));
       Stops(s, 2);
     },
     // "Mend what the warning's answer names (... LOGIN or PASS in
     // DHWEB05S.TXT ...), then run the same command again."
     [](Scene& s) {
       Settings(s,
                SettingsWithLogin("vrkpw", "vrkpw-secret", "KFX_PG", "ORACLE"));
     },
     false, "cut-off"},
    {"stops-in-a-row", "PasswordChangedWhileARunWorks", 4, 6,
     [](Scene& s) {
       Settings(s,
                SettingsWithLogin("vrkpw", "vrkpw-secret", "KFX_PG", "ORACLE"));
       Export(s, Numbered("A", kBookings));
       ToolProcess tool(s.dir.path(), {"S", kTerminal, s.file}, "cut",
                        s.odbc_ini);
       EXPECT_TRUE(WaitForRows(kTerminal, 100, 30)) << "the run did not start";
       tool.Pause();
       s.undo.push_back(
           [] { SuperuserSql("alter role vrkpw password 'vrkpw-secret'"); });
       SuperuserSql(
           "alter role vrkpw password 'rotated'; select "
           "pg_terminate_backend(pid) from pg_stat_activity where usename = "
           "'vrkpw'");
       tool.Resume();
       // It opens a new connection to look the booking up, and is refused:
       // the first of the stops.
       EXPECT_EQ(4, tool.Wait().exit_code);
       EXPECT_LT(CountOf(kTerminal), kBookings) << "the run was not cut off";
       Stops(s, 1);
     },
     [](Scene& s) {
       Settings(s, SettingsWithLogin("vrkpw", "rotated", "KFX_PG", "ORACLE"));
     },
     false, "cut-off"},
    // A lock held past QUERY_TIMEOUT: the first booking is never stored.
    {"stops-in-a-row", "TableLockedPastQueryTimeout", 4, 6,
     [](Scene& s) {
       Export(s, Numbered("A", kBookings));
       Settings(s, kSettings + ";S;\n5;QUERY_TIMEOUT;1\n");
       s.lock = std::make_unique<TableLock>();
       Stops(s, 2);
     },
     // "... a lock held on VORKALIN.Vrk402Zpk past QUERY_TIMEOUT), then run
     // the same command again."
     [](Scene& s) { s.lock.reset(); }, false, "cut-off"},
    {"no-settings", "SettingsFileMissing", 5, 5,
     [](Scene& s) {
       Export(s, Numbered("A", kBookings));
       fs::remove(s.In("DHWEB05S.TXT"));
     },
     // "Fill in LOGIN, PASS, DATABASE and DB_SYSTEM in DHWEB05S.TXT beside
     // the booking file, saved as ANSI / Windows-1252."
     [](Scene& s) { Settings(s, kSettings); }},
    // Nothing in the record tells what was sent: the table does.
    {"record-unusable",
     "RecordCutShort",
     4,
     0,
     [](Scene& s) {
       HalfSent(s);
       fs::resize_file(s.In(s.file + ".kfx/pos"), 100);
     },
     {}},
    {"record-not-opened",
     "NoFileHandlesLeft",
     4,
     4,
     [](Scene& s) {
       HalfSent(s);
       // Standard input, output, error and the booking file: nothing left
       // for the record. What the test itself was handed (by CTest, say) is
       // not passed on to the runs.
       for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
         const int fd = std::stoi(entry.path().filename().string());
         if (fd > 2)
           ::fcntl(fd, F_SETFD, FD_CLOEXEC);
       }
       s.wrapper = "prlimit --nofile=4 ";
       s.settle = [&s] { s.wrapper.clear(); };
     },
     {},
     false,
     nullptr,
#ifdef KFX_SANITIZE
     "the sanitizers' runtime needs file handles of its own: made in the "
     "plain build"
#else
     nullptr
#endif
    },
    {"record-not-writable", "HalfSentByRoot", 6, 6,
     [](Scene& s) {
       fs::permissions(s.dir.path(), fs::perms::all);
       HalfSent(s);
       s.as_service_account = true;
     },
     // "Give the folder FILE.kfx, everything in it, FILE.bad and FILE.doubt
     // to the account the runs use."
     [](Scene& s) {
       for (const char* side : {".kfx", ".bad", ".doubt"})
         GiveToServiceAccount(s, s.file + side);
     },
     true},
    {"record-no-access", "OwnRecordLeftWithoutPermissions", 6, 6,
     [](Scene& s) {
       HalfSent(s);
       for (const char* side : {".kfx", ".bad", ".doubt"})
         GiveToServiceAccount(s, s.file + side);
       OpenToServiceAccount(s);
       // As a restore may leave it.
       fs::permissions(s.In(s.file + ".kfx/pos"), fs::perms::none);
     },
     // "Give the account back read and write access to its own files:
     // chmod -R u+rwX FILE.kfx, and chmod u+rw FILE.bad FILE.doubt where
     // they stand."
     [](Scene& s) {
       EXPECT_EQ(0, Shell(s,
                          "chmod -R u+rwX in.txt.kfx && for f in in.txt.bad "
                          "in.txt.doubt; do ! test -e $f || chmod u+rw $f; "
                          "done",
                          /*as_service=*/true));
     },
     true},
    {"record-no-access", "OwnFolderLeftWithoutPermissions", 6, 6,
     [](Scene& s) {
       HalfSent(s);
       for (const char* side : {".kfx", ".bad", ".doubt"})
         GiveToServiceAccount(s, s.file + side);
       OpenToServiceAccount(s);
       fs::permissions(s.In(s.file + ".kfx"), fs::perms::none);
     },
     // "Give the account back read and write access to its own files:
     // chmod -R u+rwX FILE.kfx, ..."
     [](Scene& s) {
       EXPECT_EQ(0, Shell(s, "chmod -R u+rwX in.txt.kfx", /*as_service=*/true));
     },
     true},
    // What waits in a folder that cannot be listed is not "nothing".
    {"record-no-access", "OwnFolderThatCannotBeListed", 6, 6,
     [](Scene& s) {
       HalfSent(s);
       for (const char* side : {".kfx", ".bad", ".doubt"})
         GiveToServiceAccount(s, s.file + side);
       OpenToServiceAccount(s);
       fs::permissions(s.In(s.file + ".kfx"),
                       fs::perms::owner_write | fs::perms::owner_exec);
     },
     [](Scene& s) {
       EXPECT_EQ(0, Shell(s, "chmod -R u+rwX in.txt.kfx", /*as_service=*/true));
     },
     true},
    {"record-elsewhere",
     "RenamedAfterAKill",
     4,
     0,
     [](Scene& s) {
       HalfSent(s);
       fs::rename(s.In("in.txt"), s.In("in.txt.run"));
       s.file = "in.txt.run";
       s.names.push_back(s.In(s.file));
     },
     {}},
    {"record-not-movable", "HalfSentByRootThenRenamed", 6, 6,
     [](Scene& s) {
       fs::permissions(s.dir.path(), fs::perms::all);
       HalfSent(s);
       OpenToServiceAccount(s);
       // The wrapper's rename, by the runs' account.
       EXPECT_EQ(0, Shell(s, "mv in.txt in.txt.run", /*as_service=*/true));
       s.file = "in.txt.run";
       s.names.push_back(s.In(s.file));
     },
     // "Give the folder OTHER.kfx, everything in it, OTHER.bad and
     // OTHER.doubt to the account the runs use; the next run moves them to
     // this file's names itself."
     [](Scene& s) {
       for (const char* side : {".kfx", ".bad", ".doubt"})
         GiveToServiceAccount(s, std::string("in.txt") + side);
     },
     true},
    {"old-state-differs", "RecordOfAnEarlierVersionBeside", 6, 6,
     [](Scene& s) {
       HalfSent(s);
       // What an earlier version's run kept then; a run of this version
       // went on since.
       const std::string earlier = FileContent(s.In("in.txt.kfx/pos"));
       KillAfter(s, CountOf(kTerminal) + 100);
       s.dir.Write("in.txt.pos", earlier);
     },
     // "Check which bookings of the file are in the table; keep the right
     // one of the two (FILE.kfx/pos for FILE.pos, ...) and move the other
     // one elsewhere."
     [](Scene& s) {
       const std::uint64_t in_table = CountOf(kTerminal) * kRecord;
       const auto off = [&](const fs::path& record) {
         const std::uint64_t done = ReadRecorded(record).done;
         return done > in_table ? done - in_table : in_table - done;
       };
       const fs::path folder_record = s.In("in.txt.kfx/pos");
       const fs::path beside = s.In("in.txt.pos");
       const fs::path wrong =
           off(folder_record) <= off(beside) ? beside : folder_record;
       fs::create_directory(s.In("elsewhere"));
       fs::rename(wrong, s.In("elsewhere/pos"));
     }},
    {"other-target", "DataSourcePointedAtAnotherDatabase", 4, 6,
     [](Scene& s) {
       s.odbc_ini = s.In("odbc.ini").string();
       s.dir.Write("odbc.ini", ClusterSources() + Source("KFX_HOME", "vrkdb"));
       Settings(s, SettingsFile("KFX_HOME", "ORACLE"));
       HalfSent(s);
       s.dir.Write("odbc.ini", ClusterSources() + Source("KFX_HOME", "vrkdb2"));
     },
     // "Finish it against the old database with the old settings."
     [](Scene& s) {
       EXPECT_EQ("0\n",
                 RunCaptured(s.dir.path(),
                             "cd " + ShellQuoted(s.dir.path().string()) +
                                 " && psql -X -q -At -d vrkdb2 -c 'select "
                                 "count(*) from vorkalin.vrk402zpk'")
                     .out);
       s.dir.Write("odbc.ini", ClusterSources() + Source("KFX_HOME", "vrkdb"));
     },
     false, "cut-off"},
    {"target-untold", "IdentityRightRevoked", 4, 6,
     [](Scene& s) {
       HalfSent(s);
       SuperuserSql(
           "revoke execute on function pg_control_system() from "
           "public");
       s.undo.push_back([] {
         SuperuserSql(
             "grant execute on function pg_control_system() to "
             "public");
       });
     },
     // "Give the database user back what it needs to say who it is
     // (PostgreSQL: EXECUTE on pg_control_system())."
     [](Scene&) {
       SuperuserSql("grant execute on function pg_control_system() to vrk");
     },
     false, "cut-off"},
    {"earlier-first",
     "NewExportAfterAKill",
     4,
     0,
     [](Scene& s) {
       HalfSent(s);
       Export(s, Numbered("B", 50));
     },
     {}},
    {"earlier-lost", "NewExportAfterAKillCopyGone", 4, 2,
     [](Scene& s) {
       HalfSent(s);
       fs::remove(s.In("in.txt.kfx/rest"));
       Export(s, Numbered("B", 50));
     },
     // "Put the earlier export back beside the file under a name of its own
     // (EARLIER) with an empty record (mkdir EARLIER.kfx; : > EARLIER.kfx/pos)
     // and run the same command on EARLIER: its bookings found in the table
     // are passed over, the rest sent." The operator still has the export.
     [](Scene& s) {
       s.dir.Write("earlier.txt", s.sent.substr(0, kBookings * kRecord));
       fs::create_directory(s.In("earlier.txt.kfx"));
       s.dir.Write("earlier.txt.kfx/pos", "");
       s.names.push_back(s.In("earlier.txt"));
       ToolRun run;
       for (int runs = 0; runs < 5 && (runs == 0 || run.exit_code == 4);
            ++runs) {
         run = Tool(s, {"S", kTerminal, "earlier.txt"});
       }
       EXPECT_EQ(0, run.exit_code) << run.err;
     }},
    {"exports-waiting",
     "ExportKeptWhileARunWorked",
     4,
     0,
     [](Scene& s) {
       Export(s, Numbered("A", kBookings));
       StartWorkingRun(s);
       Export(s, Numbered("B", 50));
       const ToolRun turned_away = RunFile(s);
       EXPECT_EQ(4, turned_away.exit_code) << turned_away.err;
       s.settle();
       s.settle = nullptr;
       Export(s, Numbered("C", 50));
     },
     {}},
    // A byte of the copy changed in the part not yet sent: the copy checks
    // itself, and the file at the name, which the record proves the same
    // export, goes on; nothing is taken for a new export.
    {"cut-off",
     "ByteOfTheCopyChangedInTheUnsentPart",
     4,
     0,
     [](Scene& s) {
       HalfSent(s);
       std::fstream copy(s.In("in.txt.kfx/rest"),
                         std::ios::in | std::ios::out | std::ios::binary);
       copy.seekg(-100, std::ios::end);
       const char byte = static_cast<char>(copy.get() ^ 4);
       copy.seekp(-100, std::ios::end);
       copy.put(byte);
     },
     {}},
    // A waiting export with one bit changed is not another export.
    {"waiting-export-damaged", "BitOfAWaitingExportChanged", 6, 6,
     [](Scene& s) {
       Export(s, Numbered("A", kBookings));
       StartWorkingRun(s);
       Export(s, Numbered("B", 50));
       const ToolRun turned_away = RunFile(s);
       EXPECT_EQ(4, turned_away.exit_code) << turned_away.err;
       s.settle();
       s.settle = nullptr;
       std::fstream kept(s.In("in.txt.kfx/next.1"),
                         std::ios::in | std::ios::out | std::ios::binary);
       kept.seekg(-20, std::ios::end);
       const char byte = static_cast<char>(kept.get() ^ 1);
       kept.seekp(-20, std::ios::end);
       kept.put(byte);
       kept.close();
       Export(s, Numbered("C", 50));
     },
     // "Get the export it held from the terminal again, put it beside the
     // file under a name of its own (EXPORT) and run the same command on
     // EXPORT ...; then move FILE.kfx/next.N out of the folder."
     [](Scene& s) {
       s.dir.Write("export.txt", Numbered("B", 50));
       s.names.push_back(s.In("export.txt"));
       const ToolRun export_run = Tool(s, {"S", kTerminal, "export.txt"});
       EXPECT_EQ(0, export_run.exit_code) << export_run.err;
       fs::rename(s.In("in.txt.kfx/next.1"), s.In("next.1.damaged"));
     }},
    // What the runs keep is a cache: a backup put back, a record removed,
    // a folder copied make it older than the table, which the first
    // look-up of a run finds.
    {"new",
     "BackupPutBackAfterTheNextExport",
     4,
     0,
     [](Scene& s) {
       Sent(s, Numbered("A", kBookings), 0);
       TakeBackup(s, "backup");
       Sent(s, Numbered("B", kBookings), 0);
       PutBackBackup(s, "backup");
     },
     {}},
    {"earlier-first",
     "BackupMidFilePutBackAfterTheNextExport",
     4,
     0,
     [](Scene& s) {
       HalfSent(s);
       TakeBackup(s, "backup");
       EXPECT_EQ(0, RunFile(s).exit_code);
       Sent(s, Numbered("B", kBookings), 0);
       PutBackBackup(s, "backup");
     },
     {}},
    {"cut-off",
     "BackupWithARefusedBookingInFlightPutBackAfterItGrew",
     4,
     2,
     [](Scene& s) {
       WithRefusedBookingInFlight(s, [&s](ToolProcess& tool) {
         TakeBackup(s, "backup");
         EXPECT_EQ(2, tool.Wait().exit_code);
       });
       const std::string more = Numbered("B", 100);
       std::ofstream(s.In(s.file), std::ios::binary | std::ios::app) << more;
       s.sent += more;
       EXPECT_EQ(2, RunFile(s).exit_code);
       PutBackBackup(s, "backup");
     },
     {}},
    {"new",
     "RecordRemovedAfterTheFileWasSent",
     4,
     0,
     [](Scene& s) {
       Sent(s, Numbered("A", kBookings), 0);
       fs::remove(s.In("in.txt.kfx/pos"));
     },
     {}},
    {"new",
     "RecordRemovedMidFile",
     4,
     0,
     [](Scene& s) {
       HalfSent(s);
       fs::remove(s.In("in.txt.kfx/pos"));
     },
     {}},
    {"new",
     "FolderRemovedWhileARunWorks",
     4,
     0,
     [](Scene& s) {
       Export(s, Numbered("A", kBookings));
       ToolProcess tool(s.dir.path(), {"S", kTerminal, s.file}, "working",
                        s.odbc_ini);
       EXPECT_TRUE(WaitForRows(kTerminal, 100, 30)) << "the run did not start";
       fs::remove_all(s.In("in.txt.kfx"));
       tool.Wait();
     },
     {}},
    {"cut-off",
     "FolderCopiedAndRunInBothPlaces",
     4,
     2,
     [](Scene& s) {
       WithRefusedBookingInFlight(s, [](ToolProcess& tool) {
         tool.Signal(SIGKILL);
         tool.Wait();
       });
       // Moved to a new place as it stood, and run there to its end; then
       // the same command in the old place.
       EXPECT_EQ(0, Shell(s,
                          "mkdir copy && cp -a in.txt in.txt.kfx "
                          "DHWEB05S.TXT copy/ && for f in in.txt.bad "
                          "in.txt.doubt; do ! test -e $f || cp -a $f copy/; "
                          "done",
                          /*as_service=*/false));
       const ToolRun there = RunCaptured(
           s.dir.path(), "cd " + ShellQuoted(s.In("copy").string()) + " && " +
                             ShellQuoted(KFX_TOOL) + " S " + kTerminal +
                             " in.txt");
       EXPECT_EQ(2, there.exit_code) << there.err;
       // The copy's reject file holds the refused booking; the old place
       // is the one the test counts.
       fs::remove(s.In("copy/in.txt.bad"));
     },
     {}},
    {"new",
     "NewExport",
     4,
     0,
     [](Scene& s) { Export(s, Numbered("A", kBookings)); },
     {}},
    {"cut-off", "Killed", 4, 0, HalfSent, {}},
    {"cut-off-may-be-behind",
     "KilledAndRecordTorn",
     4,
     0,
     [](Scene& s) {
       HalfSent(s);
       TearNextSlot(s);
     },
     {}},
    {"grown",
     "BookingsAppended",
     4,
     0,
     [](Scene& s) {
       Sent(s, Numbered("A", kBookings), 0);
       const std::string more = Numbered("B", 50);
       std::ofstream(s.In(s.file), std::ios::binary | std::ios::app) << more;
       s.sent += more;
     },
     {}},
    {"done",
     "SentWhole",
     0,
     0,
     [](Scene& s) { Sent(s, Numbered("A", kBookings), 0); },
     {}},
    {"done",
     "SentWithAReject",
     2,
     2,
     [](Scene& s) {
       std::string content = Numbered("A", kBookings);
       content.replace(kRecord, kRecord,
                       Booking("R00002", "311306", "073015", "03", '1'));
       Sent(s, content, 2);
     },
     {}},
    {"prefix-of-sent",
     "WrittenAnewNotYetWhole",
     0,
     0,
     [](Scene& s) {
       Sent(s, Numbered("A", kBookings), 0);
       // Caught within a block of the sums kept of what was sent: the same
       // file, its whole blocks proven.
       Rewrite(s, s.sent.substr(0, 2 * kRecord));
     },
     {}},
    {"shorter-unknown", "WrittenAnewNothingKept", 6, 6,
     [](Scene& s) {
       Sent(s, Numbered("A", kBookings), 0);
       fs::remove(s.In("in.txt.kfx/rest"));
       Rewrite(s, s.sent.substr(0, 2 * kRecord));
     },
     // "If the terminal writes the file anew, let it finish; if it is a new
     // export, move FILE.kfx/pos aside." The terminal finishes.
     [](Scene& s) { Rewrite(s, s.sent); }},
    // The terminal, reset, writes a new export over the file in place; it
    // begins with the bookings the sent one began with.
    {"shorter-unknown", "NewExportInPlaceNothingKept", 6, 6,
     [](Scene& s) {
       Sent(s, Numbered("A", kBookings), 0);
       fs::remove(s.In("in.txt.kfx/rest"));
       const std::string fresh = Numbered("B", 50);
       Rewrite(s, s.sent.substr(0, 2 * kRecord) + fresh);
       s.sent += fresh;
     },
     // "... if it is a new export, empty FILE.kfx/pos (: > FILE.kfx/pos): the
     // next run looks the file up in the table from its first booking."
     [](Scene& s) { s.dir.Write("in.txt.kfx/pos", ""); }},
    {"behind-no-database",
     "KilledRecordTornServerDown",
     4,
     4,
     [](Scene& s) {
       HalfSent(s);
       TearNextSlot(s);
       TestDb("down");
       s.settle = [] { TestDb("up"); };
     },
     {},
     false,
     "cut-off-may-be-behind"},
    {"behind-look-up-refused", "KilledRecordTornInsertOnlyUser", 4, 6,
     [](Scene& s) {
       Settings(s, SettingsWithLogin("vrkins", "any", "KFX_PG", "ORACLE"));
       HalfSent(s);
       TearNextSlot(s);
       s.undo.push_back(
           [] { Sql("revoke select on vorkalin.vrk402zpk from vrkins"); });
     },
     // "Grant the database user SELECT on VORKALIN.Vrk402Zpk."
     [](Scene&) { Sql("grant select on vorkalin.vrk402zpk to vrkins"); }, false,
     "cut-off-may-be-behind"},
    {"refused-everything", "InsertNotGranted", 4, 6,
     [](Scene& s) {
       Settings(s, SettingsWithLogin("vrkro", "any", "KFX_PG", "ORACLE"));
       Export(s, Numbered("A", kBookings));
       s.undo.push_back(
           [] { Sql("revoke insert on vorkalin.vrk402zpk from vrkro"); });
     },
     // "Mend what the warning's answer names (grant INSERT on
     // VORKALIN.Vrk402Zpk, ...), then run the same command again."
     [](Scene&) { Sql("grant insert on vorkalin.vrk402zpk to vrkro"); }, false,
     "new"},
};

class StateRowTest : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    Sql("delete from vorkalin.vrk402zpk");
    Settings(scene_, kSettings);
  }
  void TearDown() override {
    if (scene_.settle)
      scene_.settle();
    for (auto undo = scene_.undo.rbegin(); undo != scene_.undo.rend(); ++undo)
      (*undo)();
  }

  Scene scene_;
};

TEST_P(StateRowTest, StatusNamesTheRowTheRunTakesAndItsStepFinishesTheFile) {
  const Row& row = GetParam();
  if (row.other_account && ::geteuid() != 0) {
    GTEST_SKIP() << row.state
                 << " needs a file of another account: runs only as root";
  }
  if (row.skipped_because != nullptr)
    GTEST_SKIP() << row.skipped_because;
  Scene& s = scene_;
  row.make(s);
  if (HasFatalFailure())
    return;

  const ToolRun status = Tool(s, {"--status", s.file});
  const std::string shown = row.status_state ? row.status_state : row.state;
  EXPECT_NE(std::string::npos, status.out.find("state: " + shown + "\n"))
      << status.out << status.err;
  if (row.status_state != nullptr) {
    // It says plainly that the run asks the database, and what makes the
    // run's row.
    const size_t asks = status.out.find("the next run asks: ");
    ASSERT_NE(std::string::npos, asks) << status.out;
    EXPECT_NE(std::string::npos, status.out.find(row.state, asks))
        << status.out;
  }
  EXPECT_EQ(row.status_code, status.exit_code) << status.out;
  EXPECT_NE(
      std::string::npos,
      status.out.find("exit code: " + std::to_string(status.exit_code) + "\n"))
      << status.out;
  if (row.status_state == nullptr) {
    EXPECT_EQ(static_cast<bool>(row.step),
              status.out.find("\nstep: ") != std::string::npos)
        << status.out;
  }

  const ToolRun run = RunFile(s);
  EXPECT_EQ(row.run_code, run.exit_code) << run.out << run.err;
  if (s.settle)
    s.settle();
  s.settle = nullptr;
  s.working.reset();
  ToolRun last = run;
  if (row.step) {
    row.step(s);
    last = RunFile(s);
  }

  // The same command until it ends, and once more: nothing sent then.
  for (int runs = 0; runs < 5 && last.exit_code != 0 && last.exit_code != 2;
       ++runs) {
    last = RunFile(s);
  }
  EXPECT_TRUE(last.exit_code == 0 || last.exit_code == 2)
      << last.exit_code << "\n"
      << last.out << last.err;
  const ToolRun again = RunFile(s);
  EXPECT_EQ(last.exit_code, again.exit_code) << again.err;
  EXPECT_EQ(0, Written(again)) << again.out;
  const Kept kept = KeptOf(s.sent, kTerminal, s.names);
  ExpectEachOnce(kept, static_cast<int>(s.sent.size() / kRecord));
  RecordProperty("lost", kept.lost);
  RecordProperty("twice", kept.twice);
}

INSTANTIATE_TEST_SUITE_P(EveryRow, StateRowTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           std::string name;
                           for (const char* c = info.param.state; *c != '\0';
                                ++c) {
                             if (*c != '-')
                               name += *c;
                           }
                           return name + "_" + info.param.made;
                         });

}  // namespace
