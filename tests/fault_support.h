#ifndef KFX_TESTS_FAULT_SUPPORT_H_
#define KFX_TESTS_FAULT_SUPPORT_H_

// What the fault tests do beside the tool: run it in the background, act on
// the server under it, and check that every booking is accounted for.

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "e2e_support.h"

// The length of a booking record.
constexpr size_t kRecord = 29;

// A run of the tool that goes on while the test acts on the server. Its
// standard output and error go to files in `dir` named after `tag`.
class ToolProcess {
 public:
  // `odbc_ini`, when not empty, replaces the data sources of the cluster.
  ToolProcess(const std::filesystem::path& dir,
              const std::vector<std::string>& args,
              const std::string& tag = "run", const std::string& odbc_ini = "");
  ~ToolProcess();
  ToolProcess(const ToolProcess&) = delete;
  ToolProcess& operator=(const ToolProcess&) = delete;

  // Stops and continues the process (SIGSTOP, SIGCONT).
  void Pause() const;
  void Resume() const;
  // Sends it `signal`.
  void Signal(int signal) const;
  // Waits for the end of the run.
  ToolRun Wait();

 private:
  std::filesystem::path dir_;
  std::string tag_;
  pid_t pid_ = -1;
};

// Holds a lock on the booking table from a psql session of its own, as a
// long maintenance job would, until dropped: INSERTs wait, reads do not.
class TableLock {
 public:
  TableLock();
  ~TableLock();
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;

 private:
  std::FILE* session_ = nullptr;
};

// Runs `scripts/testdb ACTION` on the test cluster (down, up).
void TestDb(const std::string& action);

// Kills the cluster's server process with SIGKILL, as a crash would.
void KillServer();

// Waits until the terminal has at least `rows` rows, or `seconds` passed.
bool WaitForRows(const std::string& terminal, int rows, int seconds);

// `count` bookings with the badges B00001, B00002, ...
std::string NumberedBookings(int count);

// A record's badge, trailing blanks removed: how the bookings of a file are
// told apart in the table and the side files.
std::string Badge(std::string_view record);

// Settings pairs for the four keys with the given login.
std::string SettingsWithLogin(const std::string& login,
                              const std::string& password,
                              const std::string& data_source,
                              const std::string& system);

// The promise of a run: each booking of `input` is in the table of
// `terminal` once, or else reported on standard output and in the reject
// file beside the input, never both; the exit code says whether any was not
// written. Returns the number of bookings reported.
size_t ExpectEveryBookingAccountedFor(const std::string& input,
                                      const std::filesystem::path& input_path,
                                      const std::string& terminal,
                                      const ToolRun& run);

// Where the bookings of a file ended up.
struct Kept {
  int lost = 0;   // neither a row nor in a file
  int twice = 0;  // in more than one place, or a row twice
  int rows = 0;
  int in_files = 0;  // records in the reject and doubt files
};

// Counts each booking of `input` (its badge tells it) among the rows of
// `terminal` and the records of the reject and doubt files of every name in
// `names` (the booking file's paths).
Kept KeptOf(const std::string& input, const std::string& terminal,
            const std::vector<std::filesystem::path>& names);

// Each of `bookings` bookings once: a row, or a record in a side file.
void ExpectEachOnce(const Kept& kept, int bookings);

// The number the count line of a run gives; -1 without one.
int Written(const ToolRun& run);

// What the newest slot of a progress record says. Read only to act at a
// chosen moment of a run, or where an operator's step names the position:
// the record's form is checked by the tool's own tests.
struct Recorded {
  std::uint64_t generation = 0;  // 0: no slot could be read
  std::uint64_t done = 0;
  bool in_flight = false;
  bool finished = false;
};
Recorded ReadRecorded(const std::filesystem::path& record);

// The size of a slot of the progress record; the slot of generation G lies
// at (G % 2) slots.
constexpr size_t kSlotSize = 256;

#endif  // KFX_TESTS_FAULT_SUPPORT_H_
