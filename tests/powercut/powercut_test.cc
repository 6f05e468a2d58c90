// The built tool on powercut_fs against the real server: killed at random
// moments and the power cut under it, exports replaced and appended to
// between the cuts, then the same command run until it ends with 0 or 2.
// Every booking must then be once in the table, the reject files or the
// doubt files. The server is not cut: it is the other machine. After a cut
// the tool runs with a boot id of its own, as on a machine started anew
// (where a mount namespace can be had: as root).
//
// KFX_POWERCUT_CUTS (default 8), KFX_POWERCUT_BOOKINGS (a new export's,
// default 300) and KFX_POWERCUT_SEED set the run; KFX_POWERCUT_VERBOSE=1
// shows each cut, KFX_POWERCUT_KILL_ONLY=1 kills without cutting,
// KFX_POWERCUT_CHANGE_WHILE_WAITING=0 changes no export while one waits. The
// figures go to standard output.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "powercut_mount.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr size_t kRecord = 29;
const char kFile[] = "in.txt";

int EnvNumber(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text == nullptr || *text == '\0' ? fallback : std::atoi(text);
}

// Trailing blanks removed.
std::string BadgeOf(const std::string& record) {
  std::string badge = record.substr(0, 13);
  while (!badge.empty() && badge.back() == ' ')
    badge.pop_back();
  return badge;
}

// One word of a cut's answer, the booking file's name and a side file's
// time stamp made general: "data:FILE.kfx/pos", "new:FILE.bad.T".
std::string Kind(std::string word) {
  word = std::regex_replace(word, std::regex("in\\.txt"), "FILE");
  word =
      std::regex_replace(word, std::regex("\\.[0-9]{8}-[0-9]{6}[-0-9]*"), ".T");
  return std::regex_replace(word, std::regex("/next\\.[0-9]+"), "/next.N");
}

class PowercutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mount_.mounted());
    char name[] = "/tmp/kfx-powercut-out-XXXXXX";
    out_ = ::mkdtemp(name);
    Sql("delete from vorkalin.vrk402zpk where zpktrm = '" + terminal_ + "'");
    WriteDurably(mount_.path(), "DHWEB05S.TXT",
                 SettingsFile("KFX_PG", "ORACLE"));
  }

  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(out_, ignored);
  }

  // `count` new bookings, each with a badge of its own; about one in
  // twenty-five the database refuses (no 13th month), one in a hundred the
  // tool refuses to send (a quote in the reader).
  std::string NewBookings(int count) {
    std::string bookings;
    for (int i = 0; i < count; ++i) {
      char badge[16];
      std::snprintf(badge, sizeof badge, "P%07d", ++badges_);
      const int dice = std::uniform_int_distribution<int>(0, 99)(random_);
      std::string record = badge;
      record.resize(13, ' ');
      if (dice < 4)
        record += "311306073015003" + std::string("1");
      else if (dice == 4)
        record += "150306073015" + std::string("00'1");
      else
        record += "150306073015003" + std::string("1");
      EXPECT_EQ(kRecord, record.size());
      bookings += record;
    }
    issued_ += count;
    return bookings;
  }

  pid_t Start() {
    const fs::path out = out_ / "run.out";
    const fs::path err = out_ / "run.err";
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::chdir(mount_.path().c_str()) != 0)
        ::_exit(120);
      if (boots_ > 0 && !ShowBootId(out_ / "boot_id"))
        ::_exit(121);
      const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(o, 1);
      ::dup2(e, 2);
      ::execl(KFX_TOOL, KFX_TOOL, "S", terminal_.c_str(), kFile, nullptr);
      ::_exit(127);
    }
    return pid;
  }

  ToolRun Wait(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ToolRun run;
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = FileContent(out_ / "run.out");
    run.err = FileContent(out_ / "run.err");
    return run;
  }

  // The power goes, and the machine starts anew.
  std::string CutPower() {
    const std::string dropped = mount_.Cut();
    if (new_boot_) {
      WriteDurably(out_, "boot_id",
                   "powercut-" + std::to_string(++boots_) + "\n");
    }
    return dropped;
  }

  // How often each badge is in the table, the reject files and the doubt
  // files together, and which of them are in the reject files.
  void Tally(std::map<std::string, int>* seen,
             std::set<std::string>* rejected) {
    std::istringstream rows(
        Sql("select zpkasw from vorkalin.vrk402zpk "
            "where zpktrm = '" +
            terminal_ + "'"));
    std::string row;
    while (std::getline(rows, row))
      ++(*seen)[row];
    const std::regex side("in\\.txt\\.(bad|doubt)(\\.[0-9]{8}-[0-9]{6}.*)?");
    for (const auto& entry : fs::directory_iterator(mount_.path())) {
      const std::string name = entry.path().filename().string();
      if (!std::regex_match(name, side))
        continue;
      const std::string content = FileContent(entry.path());
      EXPECT_EQ(0u, content.size() % kRecord) << name;
      for (size_t at = 0; at + kRecord <= content.size(); at += kRecord) {
        const std::string badge = BadgeOf(content.substr(at, kRecord));
        ++(*seen)[badge];
        rejected->insert(badge);
      }
    }
  }

  // Whether a booking from badge number `first` on is in the table.
  bool SentSince(int first) {
    char badge[16];
    std::snprintf(badge, sizeof badge, "P%07d", first);
    return Sql("select count(*) > 0 from vorkalin.vrk402zpk where zpktrm = '" +
               terminal_ + "' and zpkasw >= '" + badge + "'") == "t\n";
  }

  // Whether an export waits as FILE.kfx/next.N.
  bool Waiting() {
    std::error_code none;
    for (const auto& entry :
         fs::directory_iterator(mount_.path() / "in.txt.kfx", none)) {
      if (entry.path().filename().string().starts_with("next."))
        return true;
    }
    return false;
  }

  PowercutMount mount_;
  fs::path out_;
  const std::string terminal_ = "Powercut";
  const bool new_boot_ = NewBootMissing().empty();
  std::mt19937 random_;
  int badges_ = 0;
  int issued_ = 0;
  // The machine's starts since the test began: after a cut the tool runs
  // with a boot id of its own, as on a machine started anew.
  int boots_ = 0;
};

// What a finished run reported is on the disk: its rejects too, with the
// reject file's name.
TEST_F(PowercutTest, RejectsOfAFinishedRunOutliveTheCut) {
  random_.seed(7);
  WriteDurably(mount_.path(), kFile, NewBookings(100));
  const ToolRun run = Wait(Start());
  ASSERT_EQ(2, run.exit_code) << run.err;
  const std::string dropped = CutPower();
  std::map<std::string, int> seen;
  std::set<std::string> rejected;
  Tally(&seen, &rejected);
  EXPECT_EQ(100u, seen.size()) << dropped;
  EXPECT_FALSE(rejected.empty());
  const ToolRun again = Wait(Start());
  EXPECT_EQ(2, again.exit_code) << again.err;
  EXPECT_NE(std::string::npos, again.err.find("schon uebertragen"))
      << again.err;
}

// A run killed half way through an export, the terminal's next export put
// at the name, the next run sends both to the end, then the power goes:
// nothing the runs took off their lists comes back to be sent again.
TEST_F(PowercutTest, ExportsFinishedBeforeTheCutAreNotSentAgain) {
  random_.seed(11);
  WriteDurably(mount_.path(), kFile, NewBookings(300));
  const pid_t pid = Start();
  while (!SentSince(50))
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ::kill(pid, SIGKILL);
  Wait(pid);
  WriteDurably(mount_.path(), kFile, NewBookings(100));
  ASSERT_EQ(2, Wait(Start()).exit_code);
  const std::string dropped = CutPower();
  // The copy and the waiting export, removed, stay removed.
  EXPECT_EQ(std::string::npos, dropped.find("gone:")) << dropped;
  ToolRun again = Wait(Start());
  EXPECT_EQ(2, again.exit_code) << again.err;
  std::map<std::string, int> seen;
  std::set<std::string> rejected;
  Tally(&seen, &rejected);
  int twice = 0;
  for (const auto& [badge, times] : seen)
    twice += times > 1;
  EXPECT_EQ(0, twice) << dropped << "\n" << again.err;
  EXPECT_EQ(400u, seen.size());
}

// The terminal's next export waits as FILE.kfx/next.1 while a run sends the
// earlier file's rest, the run is killed, the terminal appends to the
// export at the name: the next runs send every booking once.
TEST_F(PowercutTest, ExportThatGrowsWhileItWaitsIsSentOnce) {
  random_.seed(13);
  WriteDurably(mount_.path(), kFile, NewBookings(600));
  pid_t pid = Start();
  while (!SentSince(50))
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ::kill(pid, SIGKILL);
  Wait(pid);
  WriteDurably(mount_.path(), kFile, NewBookings(100));
  pid = Start();
  while (!Waiting())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ::kill(pid, SIGKILL);
  Wait(pid);
  ASSERT_FALSE(SentSince(601));
  AppendDurably(mount_.path() / kFile, NewBookings(100));
  ToolRun last;
  for (int runs = 0; runs < 5; ++runs) {
    last = Wait(Start());
    if (last.exit_code != 4)
      break;
  }
  EXPECT_EQ(2, last.exit_code) << last.err;
  std::map<std::string, int> seen;
  std::set<std::string> rejected;
  Tally(&seen, &rejected);
  int twice = 0;
  for (const auto& [badge, times] : seen)
    twice += times > 1;
  EXPECT_EQ(0, twice);
  EXPECT_EQ(800u, seen.size());
}

// A run killed between making FILE.kfx and syncing the folder above it
// leaves FILE.kfx that a cut still takes away. The next run finds it and
// keeps its record in it; the cut after that run must not take the record.
// (No rejects: a new reject file syncs the folder above and hides this.)
TEST_F(PowercutTest, AStateFolderFoundNotYetOnTheDiskIsPutThere) {
  std::string bookings;
  for (int i = 0; i < 20; ++i) {
    char badge[16];
    std::snprintf(badge, sizeof badge, "P%07d", ++badges_);
    bookings += std::string(badge) + std::string(13 - std::strlen(badge), ' ') +
                "150306073015003" + "1";
  }
  WriteDurably(mount_.path(), kFile, bookings);
  ASSERT_EQ(0, ::mkdir((mount_.path() / "in.txt.kfx").c_str(), 0777));
  const ToolRun run = Wait(Start());
  ASSERT_EQ(0, run.exit_code) << run.err;
  const std::string dropped = CutPower();
  const ToolRun again = Wait(Start());
  EXPECT_EQ(0, again.exit_code) << again.err;
  EXPECT_NE(std::string::npos, again.err.find("schon uebertragen"))
      << dropped << "\n"
      << again.err;
  std::map<std::string, int> seen;
  std::set<std::string> rejected;
  Tally(&seen, &rejected);
  EXPECT_EQ(20u, seen.size());
  for (const auto& [badge, times] : seen)
    EXPECT_EQ(1, times) << badge << "; " << dropped;
}

TEST_F(PowercutTest, EveryBookingOnceAfterCutsAtRandomMoments) {
  const int cuts = EnvNumber("KFX_POWERCUT_CUTS", 8);
  const int per_export = EnvNumber("KFX_POWERCUT_BOOKINGS", 300);
  const bool verbose = EnvNumber("KFX_POWERCUT_VERBOSE", 0) != 0;
  // The terminal exports on its own clock, not when the tool is done: the
  // export at the name is also replaced or appended to while an earlier one
  // waits as FILE.kfx/next.N, where a run must tell the waiting export, the
  // file at the name and the record apart after every cut.
  // KFX_POWERCUT_CHANGE_WHILE_WAITING=0 leaves the name alone while an
  // export waits, to see whether a fault needs that.
  const bool change_while_waiting =
      EnvNumber("KFX_POWERCUT_CHANGE_WHILE_WAITING", 1) != 0;
  const unsigned seed = static_cast<unsigned>(
      EnvNumber("KFX_POWERCUT_SEED", static_cast<int>(std::random_device()())));
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::printf("power cuts: seed %u, %d cuts\n", seed, cuts);
  random_.seed(seed);
  const fs::path file = mount_.path() / kFile;
  // The first badge of the last change to the export at the name: it is
  // replaced only once a booking from there on is in the table.
  int export_first = 1;
  WriteDurably(mount_.path(), kFile, NewBookings(per_export));

  std::map<std::string, int> landed;  // what the cuts dropped, by kind
  std::map<std::string, int> moments;
  std::map<int, int> exit_codes;
  double longest = 0.3;  // seconds, of a run that ended before its kill
  int killed_in_a_row = 0;
  for (int cut = 0; cut < cuts; ++cut) {
    const int change = std::uniform_int_distribution<int>(0, 9)(random_);
    // The terminal replaces its export only once the tool has taken on its
    // last change: bookings replaced before any run read them are lost by
    // the terminal, not by the tool.
    const bool waiting = Waiting();
    const bool may_change = change_while_waiting || !waiting;
    const std::string one_waits = waiting ? ", one waiting" : "";
    if (change < 2 && SentSince(export_first) && may_change) {
      export_first = badges_ + 1;
      WriteDurably(mount_.path(), kFile, NewBookings(per_export));
      ++moments["export replaced before the run" + one_waits];
    } else if (change < 4 && may_change) {
      export_first = badges_ + 1;
      AppendDurably(file, NewBookings(per_export / 3));
      ++moments["export appended to before the run" + one_waits];
    }
    const double delay =
        std::uniform_real_distribution<double>(0.0, longest * 1.2)(random_);
    const auto start = Clock::now();
    const pid_t pid = Start();
    while (Clock::now() - start < std::chrono::duration<double>(delay)) {
      int status;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        // Ended by itself: the cut comes after the end of the run.
        const double took =
            std::chrono::duration<double>(Clock::now() - start).count();
        longest = std::max(longest, took);
        killed_in_a_row = 0;
        ++moments["after the run ended"];
        ++exit_codes[WIFEXITED(status) ? WEXITSTATUS(status) : -1];
        goto cut_now;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::kill(pid, SIGKILL);
    Wait(pid);
    ++moments["while the run worked"];
    // Runs that never get to their end: the next kill may come later.
    if (++killed_in_a_row >= 4) {
      longest *= 1.25;
      killed_in_a_row = 0;
    }
  cut_now:
    const std::string dropped =
        EnvNumber("KFX_POWERCUT_KILL_ONLY", 0) ? "kill only" : CutPower();
    if (verbose) {
      std::printf("cut %d: change %d, after %.3fs: %s\n%s", cut, change, delay,
                  dropped.c_str(), FileContent(out_ / "run.err").c_str());
    }
    std::istringstream words(dropped);
    std::string word;
    words >> word;  // "cut"
    while (words >> word)
      ++landed[Kind(word)];
  }

  // The same command until it ends with 0 or 2.
  ToolRun last;
  int runs = 0;
  for (; runs < 10; ++runs) {
    last = Wait(Start());
    ++exit_codes[last.exit_code];
    if (last.exit_code != 4)
      break;
  }
  EXPECT_TRUE(last.exit_code == 0 || last.exit_code == 2)
      << "exit " << last.exit_code << " after " << runs + 1 << " runs\n"
      << last.out << last.err;

  std::map<std::string, int> seen;
  std::set<std::string> rejected;
  Tally(&seen, &rejected);
  int lost = 0;
  int twice = 0;
  std::string examples;
  for (int n = 1; n <= badges_; ++n) {
    char badge[16];
    std::snprintf(badge, sizeof badge, "P%07d", n);
    const int times = seen.count(badge) ? seen[badge] : 0;
    if (times != 1 && examples.size() < 400)
      examples += std::string(" ") + badge + "x" + std::to_string(times);
    lost += times == 0;
    twice += times > 1;
  }
  std::printf(
      "power cuts: %d bookings, %zu in reject/doubt files, "
      "%d lost, %d more than once;%s\n",
      issued_, rejected.size(), lost, twice, examples.c_str());
  for (const auto& [moment, count] : moments)
    std::printf("  cut %s: %d\n", moment.c_str(), count);
  for (const auto& [kind, count] : landed)
    std::printf("  dropped %s: %d\n", kind.c_str(), count);
  for (const auto& [code, count] : exit_codes)
    std::printf("  exit %d: %d runs\n", code, count);
  std::printf("  runs to finish after the last cut: %d\n", runs + 1);
  EXPECT_EQ(0, lost) << examples;
  EXPECT_EQ(0, twice) << examples;
  EXPECT_EQ(static_cast<size_t>(badges_), seen.size());
}

}  // namespace
