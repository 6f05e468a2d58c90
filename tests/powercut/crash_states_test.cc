// Every state a power cut can leave behind during a few short runs of the
// built tool, not only the ones random cuts happen to hit.
//
// A scenario (the terminal's exports and the runs on them) is played once on
// powercut_fs, which logs every operation that changes what the disk holds,
// with the bytes written, and holds each one while the test reads the table;
// the tool runs with writeback_shim, so that the pages of its mapping reach
// the file system, not synced, before each statement, as the kernel may.
// Then, for every prefix of that log (a cut after operation k, anywhere in a
// run or between runs), and for the ways the operations not yet synced at k
// may have reached the disk or not (every subset where there are at most six;
// a fixed sample where there are more), the state of the folder is built from
// the log, the table is set to what was committed by then (every count the
// table passed through between operation k and the next), and the machine
// starts anew (the tool sees a boot id of its own): the same command runs
// until it ends with 0 or 2, the terminal's later exports come as they
// came, and every booking must be once in the table, the reject files or the
// doubt files. The database is the other machine: it keeps what was
// committed.
//
// What a disk may keep: a file's writes and truncations since its last fsync
// or fdatasync, each on its own; names made, renamed, linked or removed since
// the last fsync of their folder, each on its own (a link only while its file
// still has a name); a folder made or removed since the last fsync of the
// folder above it, and a folder not kept takes everything in it along. Each
// write as the file system got it is kept whole or not at all (by hand, sector
// by sector). States alike are run once.
//
// The scenarios: a handful of bookings, one reject, an export replaced, one
// appended to, and an unfinished one (its run killed) replaced. By hand,
// KFX_CRASH_STATES_BOOKINGS=N gives each export N bookings (longer runs,
// more operations not yet synced at a cut), KFX_CRASH_STATES_TORN=1 lets
// each 512-byte sector of a write reach the disk on its own;
// KFX_CRASH_STATES_VERBOSE=1 shows the log and each state run. The figures
// go to standard output.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "powercut_mount.h"
#include "state/side_files.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr size_t kRecord = 29;
const char kFile[] = "in.txt";
const char kTerminal[] = "CrashStates";
// Up to this many operations not yet synced, every subset of them is a
// state; beyond, a fixed sample of this many subsets.
constexpr int kAllSubsetsUpTo = 6;
constexpr size_t kSample = 64;
// KFX_CRASH_STATES_TORN=1: a write may reach the disk in part, sector by
// sector of the file.
constexpr std::uint64_t kSector = 512;

bool EnvSet(const char* name) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' && std::string(text) != "0";
}

// One line of powercut_fs's log.
struct Op {
  enum class Kind {
    kCreate,
    kWrite,
    kTruncate,
    kUnlink,
    kRename,
    kLink,
    kMkdir,
    kRmdir,
    kSync,
    kSyncFolder,
    kOther,
  };
  Kind kind = Kind::kOther;
  // A path from the top folder: kCreate, kUnlink, kLink, kMkdir, kRmdir;
  // kRename: from; kSyncFolder: the folder ("" the top one).
  std::string name;
  std::string to;  // kRename
  std::uint64_t ino = 0;
  std::uint64_t offset = 0;  // kWrite; kTruncate: the size
  std::string bytes;         // kWrite
  std::string shown;         // the line without the bytes

  bool OnData() const {
    return kind == Kind::kWrite || kind == Kind::kTruncate;
  }
  bool OnNames() const {
    return kind == Kind::kCreate || kind == Kind::kUnlink ||
           kind == Kind::kRename || kind == Kind::kLink ||
           kind == Kind::kMkdir || kind == Kind::kRmdir;
  }
};

// The folder a path from the top folder is in ("" the top one).
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Whether the change of names `op` is on the disk once the folder syncs
// in `later` were done: each folder it changes synced after it.
bool NamesSynced(const Op& op, const std::vector<const Op*>& later) {
  std::set<std::string> folders = {FolderOf(op.name)};
  if (op.kind == Op::Kind::kRename)
    folders.insert(FolderOf(op.to));
  for (const Op* sync : later) {
    if (sync->kind == Op::Kind::kSyncFolder)
      folders.erase(sync->name);
  }
  return folders.empty();
}

std::string Unhex(const std::string& hex) {
  std::string bytes(hex.size() / 2, '\0');
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  return bytes;
}

Op ParseOp(const std::string& line) {
  std::istringstream words(line);
  std::string word;
  words >> word;
  Op op;
  op.shown = line;
  if (word == "create") {
    op.kind = Op::Kind::kCreate;
    words >> op.name >> op.ino;
  } else if (word == "write") {
    op.kind = Op::Kind::kWrite;
    std::uint64_t length = 0;
    std::string hex;
    words >> op.ino >> op.offset >> length >> hex;
    op.bytes = Unhex(hex);
    EXPECT_EQ(length, op.bytes.size()) << "no data logged: " << line;
    op.shown = line.substr(0, line.size() - hex.size());
    if (!op.shown.empty() && op.shown.back() == ' ')
      op.shown.pop_back();
  } else if (word == "truncate") {
    op.kind = Op::Kind::kTruncate;
    words >> op.ino >> op.offset;
  } else if (word == "unlink") {
    op.kind = Op::Kind::kUnlink;
    words >> op.name;
  } else if (word == "rename") {
    op.kind = Op::Kind::kRename;
    words >> op.name >> op.to;
  } else if (word == "link") {
    op.kind = Op::Kind::kLink;
    words >> op.ino >> op.name;
  } else if (word == "fsync" || word == "fdatasync") {
    op.kind = Op::Kind::kSync;
    words >> op.ino;
  } else if (word == "mkdir") {
    op.kind = Op::Kind::kMkdir;
    words >> op.name;
  } else if (word == "rmdir") {
    op.kind = Op::Kind::kRmdir;
    words >> op.name;
  } else if (word == "fsyncdir") {
    op.kind = Op::Kind::kSyncFolder;
    words >> op.name;
  } else {
    ADD_FAILURE() << "unknown operation: " << line;
  }
  return op;
}

// What a disk holds: the names in each folder, the folders below the top
// one, and the files' bytes. A name whose folder is not there is lost.
struct Disk {
  std::map<std::string, std::uint64_t> names;
  std::set<std::string> folders;
  std::map<std::uint64_t, std::string> files;

  bool Reachable(const std::string& path) const {
    const std::string folder = FolderOf(path);
    return folder.empty() || (folders.count(folder) != 0 && Reachable(folder));
  }

  void Apply(const Op& op) {
    switch (op.kind) {
      case Op::Kind::kCreate:
        names[op.name] = op.ino;
        files.try_emplace(op.ino);
        break;
      case Op::Kind::kWrite: {
        std::string& data = files[op.ino];
        if (data.size() < op.offset + op.bytes.size())
          data.resize(op.offset + op.bytes.size(), '\0');
        data.replace(op.offset, op.bytes.size(), op.bytes);
        break;
      }
      case Op::Kind::kTruncate:
        files[op.ino].resize(op.offset, '\0');
        break;
      case Op::Kind::kUnlink:
        names.erase(op.name);
        break;
      case Op::Kind::kRename: {
        const auto from = names.find(op.name);
        if (from == names.end())
          break;
        const std::uint64_t ino = from->second;
        names.erase(from);
        names[op.to] = ino;
        break;
      }
      case Op::Kind::kLink:
        for (const auto& [name, ino] : names) {
          if (ino == op.ino) {
            names[op.name] = op.ino;
            break;
          }
        }
        break;
      case Op::Kind::kMkdir:
        folders.insert(op.name);
        break;
      case Op::Kind::kRmdir:
        // Empty when it was removed: what is still named in it was removed
        // too, on a disk that did not keep that.
        folders.erase(op.name);
        std::erase_if(names, [&op](const auto& entry) {
          return entry.first.starts_with(op.name + "/");
        });
        break;
      default:
        break;
    }
  }

  // Names and contents: two disks with the same key are the same state.
  std::string Key() const {
    std::string key;
    for (const std::string& folder : folders) {
      if (Reachable(folder))
        key += folder + "/\0";
    }
    for (const auto& [name, ino] : names) {
      if (!Reachable(name))
        continue;
      const auto file = files.find(ino);
      key += name + '\0' + std::to_string(ino) + '\0' +
             (file == files.end() ? std::string() : file->second) + '\0';
    }
    return key;
  }

  // Makes `folder` hold this disk; names of one file are links.
  void WriteTo(const fs::path& folder) const {
    for (const std::string& below : folders) {
      if (Reachable(below))
        fs::create_directory(folder / below);
    }
    std::map<std::uint64_t, fs::path> first;
    for (const auto& [name, ino] : names) {
      if (!Reachable(name))
        continue;
      const fs::path path = folder / name;
      const auto made = first.find(ino);
      if (made != first.end()) {
        fs::create_hard_link(made->second, path);
        continue;
      }
      first[ino] = path;
      const auto file = files.find(ino);
      const int fd =
          ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      ASSERT_LE(0, fd) << path;
      if (file != files.end() && !file->second.empty()) {
        ASSERT_EQ(static_cast<ssize_t>(file->second.size()),
                  ::write(fd, file->second.data(), file->second.size()));
      }
      ::close(fd);
    }
  }
};

// What the terminal does, and the runs on what it did.
struct Step {
  enum class Kind { kExport, kAppend, kRun } kind = Kind::kRun;
  std::string bookings;  // kExport, kAppend
  // kRun: killed once this many bookings are in the table.
  int kill_at = -1;
};

struct Scenario {
  std::string name;
  std::vector<Step> steps;
  int bookings = 0;
  int rejects = 0;
};

// Where the log of a scenario belongs: ops [begin, end) are the step's.
struct Span {
  size_t begin = 0;
  size_t end = 0;
};

// A part of an operation not yet synced: a write's bytes [from, from +
// length), the whole of any other.
struct Unit {
  size_t op = 0;
  size_t from = 0;
  size_t length = 0;
};

struct Figures {
  int cut_points = 0;
  int states = 0;  // folder states (subsets) times table states
  int distinct = 0;
  int prefixes_all_subsets = 0;
  int prefixes_sampled = 0;
  int most_unsynced = 0;
  int runs = 0;
  int failed = 0;
  std::map<int, int> exit_codes;
  double seconds = 0;
};

// The subsets of `n` operations not yet synced that a state keeps: every
// one for a few; otherwise all, none, each one dropped, each one alone,
// each beginning in order, and seeded random ones up to kSample.
std::vector<std::vector<bool>> Subsets(int n) {
  std::vector<std::vector<bool>> subsets;
  if (n <= kAllSubsetsUpTo) {
    for (unsigned mask = 0; mask < (1u << n); ++mask) {
      std::vector<bool> keep(n);
      for (int i = 0; i < n; ++i)
        keep[i] = (mask >> i) & 1;
      subsets.push_back(keep);
    }
    return subsets;
  }
  std::set<std::vector<bool>> seen;
  const auto add = [&](const std::vector<bool>& keep) {
    if (seen.insert(keep).second)
      subsets.push_back(keep);
  };
  add(std::vector<bool>(n, true));
  add(std::vector<bool>(n, false));
  for (int i = 0; i < n; ++i) {
    std::vector<bool> dropped(n, true);
    dropped[i] = false;
    add(dropped);
    std::vector<bool> alone(n, false);
    alone[i] = true;
    add(alone);
    std::vector<bool> beginning(n, false);
    std::fill(beginning.begin(), beginning.begin() + i, true);
    add(beginning);
  }
  std::mt19937 random(static_cast<unsigned>(n));
  while (subsets.size() < std::max(kSample, seen.size())) {
    std::vector<bool> keep(n);
    for (int i = 0; i < n; ++i)
      keep[i] = random() & 1;
    add(keep);
    if (seen.size() >= kSample)
      break;
  }
  return subsets;
}

std::string BadgeOf(const std::string& record) {
  std::string badge = record.substr(0, 13);
  while (!badge.empty() && badge.back() == ' ')
    badge.pop_back();
  return badge;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty())
      lines.push_back(line);
  }
  return lines;
}

// One psql session for the whole test: a new one for each command would
// cost more than the tool's runs.
class PsqlSession {
 public:
  PsqlSession() {
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
      return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::execlp("psql", "psql", "-X", "-q", "-At", nullptr);
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = ::fdopen(in[1], "w");
    from_ = ::fdopen(out[0], "r");
  }
  ~PsqlSession() {
    if (to_ != nullptr)
      std::fclose(to_);
    if (from_ != nullptr)
      std::fclose(from_);
    if (pid_ > 0)
      ::waitpid(pid_, nullptr, 0);
  }

  // The rows of `command`, one a line.
  std::string Run(const std::string& command) {
    static const char kEnd[] = "-- end of answer --";
    std::fprintf(to_, "%s\n\\echo '%s'\n", command.c_str(), kEnd);
    std::fflush(to_);
    std::string rows;
    char line[4096];
    while (std::fgets(line, sizeof line, from_) != nullptr) {
      if (std::string(line) == std::string(kEnd) + "\n")
        return rows;
      rows += line;
    }
    ADD_FAILURE() << "psql ended: " << command;
    return rows;
  }

 private:
  pid_t pid_ = -1;
  std::FILE* to_ = nullptr;
  std::FILE* from_ = nullptr;
};

class CrashStatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mount_.mounted());
    const std::string missing = NewBootMissing();
    if (!missing.empty()) {
      const char* ci = std::getenv("CI");
      if (ci != nullptr && std::string(ci) == "true")
        FAIL() << missing;
      GTEST_SKIP() << missing;
    }
    char name[] = "/tmp/kfx-crashstates-XXXXXX";
    base_ = ::mkdtemp(name);
    rows_ = "public.kfx_crash_rows_" + std::to_string(::getpid());
    Sql("delete from vorkalin.vrk402zpk where zpktrm = '" +
        std::string(kTerminal) + "'");
  }

  void TearDown() override {
    if (!rows_.empty())
      Sql("drop table if exists " + rows_);
    std::error_code ignored;
    if (!base_.empty())
      fs::remove_all(base_, ignored);
  }

  // `count` bookings with badges of their own; the database refuses those
  // at the places in `refused` (no 13th month).
  std::string Bookings(int count, std::set<int> refused = {}) {
    std::string bookings;
    for (int i = 0; i < count; ++i) {
      char badge[16];
      std::snprintf(badge, sizeof badge, "C%07d", ++badges_);
      bookings += Booking(badge, refused.count(i) ? "311306" : "150306",
                          "073015", "00", '1');
    }
    return bookings;
  }

  // Bookings of an export: `fallback`, or KFX_CRASH_STATES_BOOKINGS.
  static int Count(int fallback) {
    const char* text = std::getenv("KFX_CRASH_STATES_BOOKINGS");
    return text == nullptr || std::atoi(text) <= 0 ? fallback : std::atoi(text);
  }
  static Step Export(std::string bookings) {
    return {Step::Kind::kExport, std::move(bookings)};
  }
  static Step Run(int kill_at = -1) { return {Step::Kind::kRun, "", kill_at}; }

  Scenario Handful() {
    const std::vector<Step> steps = {Export(Bookings(Count(5))), Run()};
    return {"a handful of bookings", steps, badges_};
  }
  Scenario OneReject() {
    const std::vector<Step> steps = {Export(Bookings(Count(5), {2})), Run()};
    return {"one reject", steps, badges_, 1};
  }
  Scenario Replaced() {
    std::vector<Step> steps = {Export(Bookings(Count(3))), Run()};
    steps.push_back(Export(Bookings(Count(3))));
    steps.push_back(Run());
    return {"one export replaced", steps, badges_};
  }
  Scenario Appended() {
    std::vector<Step> steps = {Export(Bookings(Count(3))), Run()};
    steps.push_back({Step::Kind::kAppend, Bookings(std::max(1, Count(4) / 2))});
    steps.push_back(Run());
    return {"one export appended to", steps, badges_};
  }
  // The run on the first export killed with two bookings in the table, the
  // export replaced before the next run.
  Scenario ReplacedUnfinished() {
    std::vector<Step> steps = {Export(Bookings(Count(5))), Run(2)};
    steps.push_back(Export(Bookings(Count(3))));
    steps.push_back(Run());
    return {"an unfinished export replaced", steps, badges_};
  }

  // The badges in the table, in order.
  std::vector<std::string> TableBadges() {
    return Lines(
        psql_.Run("select zpkasw from vorkalin.vrk402zpk where zpktrm = '" +
                  std::string(kTerminal) + "' order by zpkasw;"));
  }

  // Takes the table's badges as they are now: new ones are committed after
  // those seen before. Answers how many are committed.
  int Observe() {
    for (const std::string& badge : TableBadges()) {
      if (std::find(committed_.begin(), committed_.end(), badge) ==
          committed_.end())
        committed_.push_back(badge);
    }
    return static_cast<int>(committed_.size());
  }

  void DoTerminal(const Step& step, const fs::path& folder) {
    if (step.kind == Step::Kind::kExport)
      WriteDurably(folder, kFile, step.bookings);
    else
      AppendDurably(folder / kFile, step.bookings);
  }

  // Takes what the file system logged since the last time, and the table's
  // count as each operation was done: the one read while it was held, else
  // `otherwise` (`all_held`: a run's, each one held).
  void TakeLog(const std::map<size_t, int>& held_at, int otherwise,
               bool all_held = false) {
    const std::vector<std::string> lines = Lines(mount_.Send("log"));
    for (size_t i = 0; i < lines.size(); ++i) {
      ops_.push_back(ParseOp(lines[i]));
      const auto held = held_at.find(i);
      // Each of a run's operations was held while the table was read.
      EXPECT_TRUE(!all_held || held != held_at.end()) << lines[i];
      table_at_.push_back(held == held_at.end() ? otherwise : held->second);
    }
  }

  // Plays the scenario on the mount, logging every operation and the
  // table's count at each.
  void Record(const Scenario& scenario) {
    ASSERT_EQ("data", mount_.Send("data"));
    WriteDurably(mount_.path(), "DHWEB05S.TXT",
                 SettingsFile("KFX_PG", "ORACLE"));
    TakeLog({}, 0);
    for (const Step& step : scenario.steps) {
      Span span;
      span.begin = ops_.size();
      if (step.kind != Step::Kind::kRun) {
        DoTerminal(step, mount_.path());
        TakeLog({}, Observe());
      } else {
        std::map<size_t, int> held_at;
        ASSERT_EQ("hold", mount_.Send("hold"));
        // Held no longer, however the run ends here.
        struct Free {
          PowercutMount* mount;
          ~Free() { mount->Send("free"); }
        } free_at_end{&mount_};
        const pid_t pid = StartTool(mount_.path(), "");
        bool killed = false;
        for (;;) {
          std::istringstream answer(mount_.Send("next"));
          std::string word;
          size_t logged = 0;
          answer >> word >> logged;
          if (word == "held") {
            held_at[logged] = Observe();
            // The held operation is done before the process ends.
            if (!killed && step.kill_at >= 0 &&
                held_at[logged] >= step.kill_at) {
              ::kill(pid, SIGKILL);
              killed = true;
            }
            continue;
          }
          ASSERT_EQ("running", word);
          int status;
          if (::waitpid(pid, &status, WNOHANG) == pid) {
            if (killed)
              break;
            ASSERT_TRUE(WIFEXITED(status));
            const int code = WEXITSTATUS(status);
            EXPECT_TRUE(code == 0 || code == 2)
                << "exit " << code << "\n"
                << FileContent(base_ / "run.err");
            break;
          }
        }
        ASSERT_EQ("free", mount_.Send("free"));
        TakeLog(held_at, Observe(), /*all_held=*/true);
      }
      span.end = ops_.size();
      spans_.push_back(span);
    }
    end_table_ = Observe();
    ASSERT_EQ(scenario.bookings - scenario.rejects, end_table_);
    Sql("drop table if exists " + rows_ + "; create table " + rows_ +
        " as select * from vorkalin.vrk402zpk where zpktrm = '" + kTerminal +
        "'");
  }

  // Starts the tool in `folder`; with `boot`, on a machine started anew
  // whose boot id is that text.
  pid_t StartTool(const fs::path& folder, const std::string& boot) {
    const fs::path out = base_ / "run.out";
    const fs::path err = base_ / "run.err";
    const fs::path boot_file = base_ / "boot_id";
    if (!boot.empty())
      WriteDurably(base_, "boot_id", boot + "\n");
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (!boot.empty() && !ShowBootId(boot_file))
        ::_exit(121);
      if (::chdir(folder.c_str()) != 0)
        ::_exit(120);
      // Played on the mount: the mapped pages are written back before each
      // statement, as the kernel may.
      if (boot.empty()) {
        ::setenv("LD_PRELOAD", KFX_WRITEBACK_SHIM, 1);
        ::setenv("KFX_WRITEBACK_DIR", folder.c_str(), 1);
      }
      const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(o, 1);
      ::dup2(e, 2);
      ::execl(KFX_TOOL, KFX_TOOL, "S", kTerminal, kFile, nullptr);
      ::_exit(127);
    }
    return pid;
  }

  ToolRun RunTool(const fs::path& folder, const std::string& boot) {
    const pid_t pid = StartTool(folder, boot);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ToolRun run;
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = FileContent(base_ / "run.out");
    run.err = FileContent(base_ / "run.err");
    return run;
  }

  // How often each badge is in the table and the reject and doubt files.
  std::map<std::string, int> Tally(const fs::path& folder) {
    std::map<std::string, int> seen;
    for (const std::string& badge : TableBadges())
      ++seen[badge];
    const auto pattern = [](SideFile side) {
      return std::regex(
          std::regex_replace(SideFileName(kFile, side),
                             std::regex("[.^$|()\\[\\]{}*+?\\\\]"), "\\$&") +
          "(\\.[0-9]{8}-[0-9]{6}(-[0-9]+)?)?");
    };
    const std::regex rejects = pattern(SideFile::kRejects);
    const std::regex doubts = pattern(SideFile::kDoubts);
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      const std::string name =
          fs::relative(entry.path(), folder).generic_string();
      if (!entry.is_regular_file() ||
          !(std::regex_match(name, rejects) || std::regex_match(name, doubts)))
        continue;
      const std::string content = FileContent(entry.path());
      for (size_t at = 0; at + kRecord <= content.size(); at += kRecord)
        ++seen[BadgeOf(content.substr(at, kRecord))];
    }
    return seen;
  }

  // The machine starts anew on `disk` with `table` bookings committed; the
  // same command runs until it ends with 0 or 2, and the terminal's steps
  // after `step` follow, each with its runs. Empty when every booking is
  // once in the table, the reject files or the doubt files.
  std::string Recover(const Scenario& scenario, const Disk& disk, int table,
                      size_t step, Figures* figures) {
    const fs::path folder = base_ / "state";
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    fs::create_directory(folder);
    disk.WriteTo(folder);
    std::string restore = "delete from vorkalin.vrk402zpk where zpktrm = '" +
                          std::string(kTerminal) + "';";
    if (table > 0) {
      restore += " insert into vorkalin.vrk402zpk select * from " + rows_ +
                 " where zpkasw in (";
      for (int i = 0; i < table; ++i)
        restore += (i ? ",'" : "'") + committed_[i] + "'";
      restore += ");";
    }
    psql_.Run(restore);
    const std::string boot = "crash-state-" + std::to_string(++boots_);
    std::string story;
    const auto finish = [&]() {
      for (int run = 0; run < 6; ++run) {
        const ToolRun done = RunTool(folder, boot);
        ++figures->runs;
        ++figures->exit_codes[done.exit_code];
        story += "  exit " + std::to_string(done.exit_code) + ": " + done.err;
        if (done.exit_code == 0 || done.exit_code == 2)
          return true;
        if (done.exit_code != 4)
          return false;
      }
      return false;
    };
    bool finished = finish();
    for (size_t next = step + 1; finished && next < scenario.steps.size();
         ++next) {
      if (scenario.steps[next].kind == Step::Kind::kRun)
        continue;
      story += "  the terminal's next export\n";
      DoTerminal(scenario.steps[next], folder);
      finished = finish();
    }
    if (!finished)
      return "no end with 0 or 2\n" + story;
    const std::map<std::string, int> seen = Tally(folder);
    std::string wrong;
    for (int n = 1; n <= scenario.bookings; ++n) {
      char badge[16];
      std::snprintf(badge, sizeof badge, "C%07d", n);
      const auto it = seen.find(badge);
      const int times = it == seen.end() ? 0 : it->second;
      if (times == 0)
        wrong += std::string(" ") + badge + " lost";
      else if (times > 1)
        wrong +=
            std::string(" ") + badge + " " + std::to_string(times) + " times";
    }
    return wrong.empty() ? "" : wrong.substr(1) + "\n" + story;
  }

  // Every crash state of the scenario recorded, each recovered.
  Figures CheckEveryState(const Scenario& scenario) {
    Figures figures;
    const auto start = Clock::now();
    const bool verbose = EnvSet("KFX_CRASH_STATES_VERBOSE");
    const bool torn = EnvSet("KFX_CRASH_STATES_TORN");
    // The step each operation belongs to; the cut points: every operation
    // of a run, and the end of each of the terminal's steps.
    std::vector<size_t> step_of(ops_.size(), 0);
    std::vector<size_t> cuts;
    for (size_t s = 0; s < spans_.size(); ++s) {
      for (size_t i = spans_[s].begin; i < spans_[s].end; ++i) {
        step_of[i] = s;
        if (scenario.steps[s].kind == Step::Kind::kRun ||
            i + 1 == spans_[s].end)
          cuts.push_back(i);
      }
    }
    if (verbose) {
      for (size_t i = 0; i < ops_.size(); ++i)
        std::printf("%3zu step %zu table %d: %s\n", i + 1, step_of[i],
                    table_at_[i], ops_[i].shown.c_str());
    }
    std::set<std::string> done;
    int shown_failures = 0;
    for (const size_t k : cuts) {
      ++figures.cut_points;
      // The operations up to k not yet synced at k: what may reach the disk
      // or not, each on its own (with torn writes, each sector of a write).
      std::vector<Unit> unsynced;
      for (size_t i = 0; i <= k; ++i) {
        const Op& op = ops_[i];
        if (!op.OnData() && !op.OnNames())
          continue;
        bool synced = false;
        std::vector<const Op*> later;
        for (size_t j = i + 1; j <= k && !synced; ++j) {
          if (op.OnData()) {
            synced = ops_[j].kind == Op::Kind::kSync && ops_[j].ino == op.ino;
          } else {
            later.push_back(&ops_[j]);
          }
        }
        if (synced || (op.OnNames() && NamesSynced(op, later)))
          continue;
        if (op.kind != Op::Kind::kWrite || !torn) {
          unsynced.push_back({i, 0, op.bytes.size()});
          continue;
        }
        for (size_t from = 0; from < op.bytes.size();) {
          const size_t end =
              std::min(op.bytes.size(), (op.offset + from) / kSector * kSector +
                                            kSector - op.offset);
          unsynced.push_back({i, from, end - from});
          from = end;
        }
      }
      const int n = static_cast<int>(unsynced.size());
      figures.most_unsynced = std::max(figures.most_unsynced, n);
      if (n <= kAllSubsetsUpTo)
        ++figures.prefixes_all_subsets;
      else
        ++figures.prefixes_sampled;
      // The table between operation k and the next.
      const int low = table_at_[k];
      const int high = k + 1 < ops_.size() ? table_at_[k + 1] : end_table_;
      for (const std::vector<bool>& keep : Subsets(n)) {
        Disk disk;
        std::string dropped;
        size_t u = 0;
        for (size_t i = 0; i <= k; ++i) {
          if (u == unsynced.size() || unsynced[u].op != i) {
            disk.Apply(ops_[i]);
            continue;
          }
          for (; u < unsynced.size() && unsynced[u].op == i; ++u) {
            const Unit& unit = unsynced[u];
            Op part = ops_[i];
            if (part.kind == Op::Kind::kWrite) {
              part.offset += unit.from;
              part.bytes = part.bytes.substr(unit.from, unit.length);
            }
            if (keep[u]) {
              disk.Apply(part);
              continue;
            }
            dropped += "    dropped: " + ops_[i].shown;
            if (part.bytes.size() != ops_[i].bytes.size())
              dropped += " (bytes " + std::to_string(part.offset) + " to " +
                         std::to_string(part.offset + part.bytes.size()) + ")";
            dropped += "\n";
          }
        }
        for (int table = low; table <= high; ++table) {
          ++figures.states;
          const std::string key = disk.Key() + '\1' + std::to_string(table) +
                                  '\1' + std::to_string(step_of[k]);
          if (!done.insert(key).second)
            continue;
          ++figures.distinct;
          const std::string where =
              "cut after operation " + std::to_string(k + 1) + " of " +
              std::to_string(ops_.size()) + " (" + ops_[k].shown + "), " +
              std::to_string(table) + " bookings in the table\n" + dropped;
          const std::string wrong =
              Recover(scenario, disk, table, step_of[k], &figures);
          if (verbose)
            std::printf("%s%s", where.c_str(), wrong.c_str());
          if (!wrong.empty()) {
            ++figures.failed;
            if (++shown_failures <= 5)
              ADD_FAILURE() << scenario.name << ": " << where << wrong;
          }
        }
      }
    }
    figures.seconds =
        std::chrono::duration<double>(Clock::now() - start).count();
    std::printf(
        "crash states, %s: %zu operations logged, %d cut points (%d with "
        "every subset of the unsynced operations, %d sampled, at most %d "
        "unsynced), %d crash states, %d distinct run, %d runs, %d failed, "
        "%.1f s\n",
        scenario.name.c_str(), ops_.size(), figures.cut_points,
        figures.prefixes_all_subsets, figures.prefixes_sampled,
        figures.most_unsynced, figures.states, figures.distinct, figures.runs,
        figures.failed, figures.seconds);
    for (const auto& [code, count] : figures.exit_codes)
      std::printf("  exit %d: %d runs\n", code, count);
    std::fflush(stdout);
    return figures;
  }

  void Check(const Scenario& scenario) {
    Record(scenario);
    if (HasFatalFailure())
      return;
    const Figures figures = CheckEveryState(scenario);
    EXPECT_EQ(0, figures.failed);
    EXPECT_LT(0, figures.distinct);
  }

  PowercutMount mount_;
  PsqlSession psql_;
  fs::path base_;
  std::string rows_;
  int badges_ = 0;
  int boots_ = 0;
  std::vector<Op> ops_;
  std::vector<int> table_at_;           // the table's count as each op was done
  std::vector<Span> spans_;             // one a step
  std::vector<std::string> committed_;  // badges in the order committed
  int end_table_ = 0;
};

TEST_F(CrashStatesTest, ARunWithAReject) {
  Check(OneReject());
}

TEST_F(CrashStatesTest, AHandfulOfBookings) {
  Check(Handful());
}

TEST_F(CrashStatesTest, AnExportReplaced) {
  Check(Replaced());
}

TEST_F(CrashStatesTest, AnUnfinishedExportReplaced) {
  Check(ReplacedUnfinished());
}

TEST_F(CrashStatesTest, AnExportAppendedTo) {
  Check(Appended());
}

}  // namespace
