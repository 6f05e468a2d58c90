/*
 * Runs the tool as a forked child whose output goes to files, holds a table lock from a live psql
 * session, and checks where each booking of a run ended up. ToolProcess starts the child in its
 * constructor; Wait reaps it and reads its .out and .err files, and the destructor kills any child
 * not yet waited for. The checking functions identify a booking by its badge and count it among
 * the table rows and the .bad and .doubt side files, so a booking that is missing or appears twice
 * fails an expectation. ReadRecorded scans a progress record slot by slot and keeps the slot with
 * the highest generation.
 */
#include "fault_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

// The parent's environment is copied from here, so the child inherits everything except a replaced
// ODBCINI.
extern char** environ;

ToolProcess::ToolProcess(const fs::path& dir,
                         const std::vector<std::string>& args,
                         const std::string& tag, const std::string& odbc_ini)
    : dir_(dir), tag_(tag) {
  // Everything the child needs is made before the fork: between fork and
  // exec only async-signal-safe calls are allowed.
  std::vector<std::string> arg_texts = {KFX_TOOL};
  // argv[0] is the tool's path itself, followed by the caller's arguments.
  arg_texts.insert(arg_texts.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : arg_texts)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_texts;
  for (char** e = environ; *e != nullptr; ++e) {
    // The prefix test drops an inherited ODBCINI only when a replacement is given, so the child
    // sees exactly one.
    if (odbc_ini.empty() || std::string_view(*e).rfind("ODBCINI=", 0) != 0)
      env_texts.push_back(*e);
  }
  if (!odbc_ini.empty())
    env_texts.push_back("ODBCINI=" + odbc_ini);
  std::vector<char*> envp;
  for (std::string& e : env_texts)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string dir_text = dir.string();
  const std::string out = (dir / (tag + ".out")).string();
  const std::string err = (dir / (tag + ".err")).string();

  pid_ = ::fork();
  // The output files are opened before chdir, so a relative dir resolves against the parent's
  // working directory. Any failed setup step or execve exits with 127, and the test sees that as
  // the run's exit code.
  if (pid_ == 0) {
    const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (::chdir(dir_text.c_str()) != 0 || out_fd < 0 || err_fd < 0 ||
        ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0) {
      ::_exit(127);
    }
    ::execve(KFX_TOOL, argv.data(), envp.data());
    ::_exit(127);
  }
  // A failed fork is recorded without stopping the test.
  EXPECT_GT(pid_, 0) << "fork failed";
}

ToolProcess::~ToolProcess() {
  // A test that failed half way must not leave its run behind.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

void ToolProcess::Pause() const {
  ::kill(pid_, SIGSTOP);
}

void ToolProcess::Resume() const {
  ::kill(pid_, SIGCONT);
}

void ToolProcess::Signal(int signal) const {
  ::kill(pid_, signal);
}

ToolRun ToolProcess::Wait() {
  ToolRun run;
  int status = 0;
  // Retries only when waitpid is interrupted by a signal.
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // Cleared so the destructor does not kill a pid that has already been reaped.
  pid_ = -1;
  // A child ended by a signal, such as the SIGKILL a test sends, gives -1.
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = FileContent(dir_ / (tag_ + ".out"));
  run.err = FileContent(dir_ / (tag_ + ".err"));
  return run;
}

namespace {

bool TableLockHeld() {
  // Exactly one granted ExclusiveLock on the booking table means the psql session holds it; Sql
  // returns the count followed by a newline.
  return Sql("select count(*) from pg_locks where relation = "
             "'vorkalin.vrk402zpk'::regclass and mode = 'ExclusiveLock' "
             "and granted") == "1\n";
}

}  // namespace

TableLock::TableLock() {
  // psql reads commands from the pipe. The transaction stays open, keeping the lock, until the
  // destructor sends commit.
  session_ = ::popen("psql -X -q -v ON_ERROR_STOP=1 >/dev/null", "w");
  std::fputs("begin;\nlock table vorkalin.vrk402zpk in exclusive mode;\n",
             session_);
  // Without the flush, the lock command would sit in the pipe buffer until pclose.
  std::fflush(session_);
  // Polls for up to 1000 × 10 ms, that is 10 s.
  for (int wait = 0; wait < 1000 && !TableLockHeld(); ++wait)
    ::usleep(10000);
  EXPECT_TRUE(TableLockHeld()) << "the lock was not taken";
}

TableLock::~TableLock() {
  // The commit releases the lock, and pclose waits for psql to exit.
  std::fputs("commit;\n", session_);
  ::pclose(session_);
}

void TestDb(const std::string& action) {
  // action is passed unquoted; both paths are shell-quoted.
  const std::string command = ShellQuoted(KFX_TESTDB_SCRIPT) + " " + action +
                              " " + ShellQuoted(KFX_TESTDB_DIR);
  ASSERT_EQ(0, std::system(command.c_str())) << command;
}

void KillServer() {
  std::ifstream pid_file(fs::path(KFX_TESTDB_DIR) / "data" / "postmaster.pid");
  pid_t pid = 0;
  // The first value in postmaster.pid is the server's pid. If the file is missing, pid stays 0 and
  // the assertion fails.
  pid_file >> pid;
  ASSERT_GT(pid, 0);
  ASSERT_EQ(0, ::kill(pid, SIGKILL));
}

bool WaitForRows(const std::string& terminal, int rows, int seconds) {
  const auto end =
      std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (CountOf(terminal) < rows) {
    // The deadline is checked only while the count is short, so reaching the count returns true
    // even after the deadline.
    if (std::chrono::steady_clock::now() > end)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::string NumberedBookings(int count) {
  std::string input;
  input.reserve(count * kRecord);
  for (int i = 1; i <= count; ++i) {
    char badge[16];
    // For example, i = 42 gives B00042; every other field is the same for all bookings.
    std::snprintf(badge, sizeof badge, "B%05d", i);
    input += Booking(badge, "150306", "073015", "03", '1');
  }
  return input;
}

std::string SettingsWithLogin(const std::string& login,
                              const std::string& password,
                              const std::string& data_source,
                              const std::string& system) {
  // Each key line is preceded by the ";DHWEB05S;" section line.
  return ";DHWEB05S;\n1;LOGIN;" + login + "\n;DHWEB05S;\n2;PASS;" + password +
         "\n;DHWEB05S;\n3;DATABASE;" + data_source +
         "\n;DHWEB05S;\n4;DB_SYSTEM;" + system + "\n";
}

size_t ExpectEveryBookingAccountedFor(const std::string& input,
                                      const fs::path& input_path,
                                      const std::string& terminal,
                                      const ToolRun& run) {
  // A multiset, so a badge stored twice is counted twice.
  std::multiset<std::string> in_table;
  std::istringstream rows(
      Sql("select zpkasw from vorkalin.vrk402zpk where zpktrm = '" + terminal +
          "'"));
  for (std::string badge; std::getline(rows, badge);)
    in_table.insert(badge);

  const std::string rejects = FileContent(input_path.string() + ".bad");
  // The file must hold whole records; the loop below ignores any partial record at the end.
  EXPECT_EQ(0u, rejects.size() % kRecord);
  std::multiset<std::string> rejected;
  for (size_t at = 0; at + kRecord <= rejects.size(); at += kRecord)
    rejected.insert(Badge(std::string_view(rejects).substr(at, kRecord)));

  // The tool prints this line once per booking it fails, so its count must equal the number of
  // rejected records.
  const size_t reported =
      Occurrences(run.out, "Exception bei Datenbank Open\n");
  EXPECT_EQ(reported, rejected.size()) << run.err;
  size_t lost = 0;
  size_t twice = 0;
  for (size_t at = 0; at + kRecord <= input.size(); at += kRecord) {
    const std::string badge =
        Badge(std::string_view(input).substr(at, kRecord));
    // For example, a badge found once in the table and once in the rejects gives 2 and counts as
    // twice.
    const size_t found = in_table.count(badge) + rejected.count(badge);
    lost += found == 0;
    twice += found > 1;
  }
  EXPECT_EQ(0u, lost) << "bookings neither in the table nor reported";
  EXPECT_EQ(0u, twice) << "bookings in the table and reported, or twice";
  EXPECT_EQ(input.size() / kRecord, in_table.size() + rejected.size());
  // Exit code 2 when any booking was rejected, otherwise 0.
  EXPECT_EQ(reported == 0 ? 0 : 2, run.exit_code) << run.err;
  EXPECT_TRUE(run.out.ends_with(std::to_string(in_table.size()) +
                                " Saetze kopiert aus Datei " +
                                input_path.filename().string() + " \n"))
      << run.out.substr(run.out.size() > 300 ? run.out.size() - 300 : 0);
  if (reported > 0) {
    EXPECT_NE(std::string::npos,
              run.err.find("Warnung: " + std::to_string(reported) +
                           " Buchungen nicht geschrieben, gesichert in '" +
                           input_path.filename().string() + ".bad'\n"))
        << run.err;
  }
  return reported;
}

std::string Badge(std::string_view record) {
  // substr clamps a record shorter than 13 characters.
  std::string badge(record.substr(0, 13));
  while (!badge.empty() && badge.back() == ' ')
    badge.pop_back();
  return badge;
}

Kept KeptOf(const std::string& input, const std::string& terminal,
            const std::vector<fs::path>& names) {
  std::map<std::string, int> places;
  Kept kept;
  std::istringstream rows(
      Sql("select zpkasw from vorkalin.vrk402zpk where zpktrm = '" + terminal +
          "'"));
  // rows counts every row, duplicates included.
  for (std::string badge; std::getline(rows, badge); ++kept.rows)
    ++places[badge];
  for (const fs::path& name : names) {
    for (const char* suffix : {".bad", ".doubt"}) {
      const std::string records = FileContent(name.string() + suffix);
      EXPECT_EQ(0u, records.size() % kRecord) << name << suffix;
      for (size_t at = 0; at + kRecord <= records.size(); at += kRecord) {
        ++places[Badge(std::string_view(records).substr(at, kRecord))];
        ++kept.in_files;
      }
    }
  }
  for (size_t at = 0; at + kRecord <= input.size(); at += kRecord) {
    // operator[] inserts 0 for a badge seen nowhere, which counts it as lost.
    const int found =
        places[Badge(std::string_view(input).substr(at, kRecord))];
    kept.lost += found == 0;
    kept.twice += found > 1;
  }
  return kept;
}

void ExpectEachOnce(const Kept& kept, int bookings) {
  EXPECT_EQ(0, kept.lost) << "bookings neither in the table nor in a file";
  EXPECT_EQ(0, kept.twice) << "bookings in the table twice, or also in a file";
  // This total also catches rows or file records that match no input booking.
  EXPECT_EQ(bookings, kept.rows + kept.in_files);
}

int Written(const ToolRun& run) {
  const size_t end = run.out.rfind(" Saetze kopiert aus Datei ");
  if (end == std::string::npos)
    return -1;
  const size_t begin = run.out.rfind('\n', end);
  // Parsing starts at the beginning of the count line: "...\n5 Saetze kopiert..." gives 5.
  return std::stoi(run.out.substr(begin == std::string::npos ? 0 : begin + 1));
}

Recorded ReadRecorded(const fs::path& record) {
  const std::string content = FileContent(record);
  Recorded newest;
  // A trailing partial slot is ignored.
  for (size_t at = 0; at + kSlotSize <= content.size(); at += kSlotSize) {
    const std::string slot = content.substr(at, kSlotSize);
    std::uint64_t generation = 0;
    std::uint64_t done = 0;
    int in_flight = 0;
    // %*d skips the position field. A slot is used only when all three fields parse and its
    // generation is higher than the best so far, so a generation of 0 never replaces the default.
    if (std::sscanf(slot.c_str(),
                    "KFX28M4RBV-POS %*d gen=%" SCNu64 " done=%" SCNu64
                    " flight=%d",
                    &generation, &done, &in_flight) == 3 &&
        generation > newest.generation) {
      newest = {generation, done, in_flight == 1,
                slot.find(" fin=1 ") != std::string::npos};
    }
  }
  return newest;
}
