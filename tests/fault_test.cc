// The built tool while the database fails under it: a server that is down,
// restarted or killed in the middle of a run, a server that never answers,
// many runs at once, and logins and statements the database refuses. In each
// case every booking is in the table once or reported and kept in the reject
// file. These tests stop and kill their own cluster, not the one of the
// end-to-end tests.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fault_support.h"

namespace {

namespace fs = std::filesystem;

const std::string kFailure = "Exception bei Datenbank Open\n";

class FaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The cluster is these tests' own: each starts from an empty table.
    Sql("delete from vorkalin.vrk402zpk");
    dir_.Write("DHWEB05S.TXT", SettingsFile("KFX_PG", "ORACLE"));
  }
  fs::path Input() const { return dir_.path() / "in.txt"; }

  ScopedTempDir dir_;
};

TEST_F(FaultTest, ServerDownForTheWholeRun) {
  const std::string input = NumberedBookings(3);
  dir_.Write("in.txt", input);
  TestDb("down");
  ToolRun run = RunTool(dir_.path(), {"S", "Down", "in.txt"});
  TestDb("up");
  // Each booking tried is reported; none is a reject, as no database saw
  // it, and the same command sends them all once the server is back.
  EXPECT_EQ(4, run.exit_code) << run.err;
  EXPECT_EQ(3u, Occurrences(run.out, "\r\nSQLSTATE 08001: ")) << run.out;
  EXPECT_FALSE(fs::exists(Input().string() + ".bad"));
  ToolRun again = RunTool(dir_.path(), {"S", "Down", "in.txt"});
  EXPECT_EQ(0u, ExpectEveryBookingAccountedFor(input, Input(), "Down", again));
}

// Runs `bookings` bookings. Once they are under way, the tool is held while
// `outage` takes the server away, goes on against no server for a moment,
// and is held again while the server comes back; then it finishes.
ToolRun RunThroughOutage(const ScopedTempDir& dir, const std::string& terminal,
                         int bookings, const std::function<void()>& outage) {
  ToolProcess tool(dir.path(), {"S", terminal, "in.txt"});
  EXPECT_TRUE(WaitForRows(terminal, 200, 60)) << "the run did not start";
  tool.Pause();
  // The statement in flight finishes first: a statement cut off after its
  // commit cannot be told from one that failed, by any client.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  outage();
  tool.Resume();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  tool.Pause();
  TestDb("up");
  const int rows_before = CountOf(terminal);
  EXPECT_LT(rows_before, bookings) << "the run ended during the outage";
  tool.Resume();
  return tool.Wait();
}

// The outage stops the run at the booking it meets (no answer, or no
// connection) and puts none into the reject file; the same command, with
// the server back, finishes the file, each booking once.
void ExpectRecoveryAndCompleteRerun(const ScopedTempDir& dir,
                                    const std::string& terminal,
                                    const std::string& input,
                                    const ToolRun& run) {
  EXPECT_EQ(4, run.exit_code) << run.err;
  EXPECT_GE(Occurrences(run.out, kFailure), 1u)
      << "the outage met no booking: not inside the run";
  EXPECT_FALSE(fs::exists(dir.path() / "in.txt.bad"));
  ToolRun rerun = RunTool(dir.path(), {"S", terminal, "in.txt"});
  EXPECT_EQ(0, rerun.exit_code) << rerun.err;
  EXPECT_FALSE(fs::exists(dir.path() / "in.txt.bad"));
  EXPECT_EQ(input.size() / 29, static_cast<size_t>(CountOf(terminal)));
  EXPECT_EQ("10000|10000\n", Sql("select count(*), count(distinct zpkasw) from "
                                 "vorkalin.vrk402zpk where zpktrm = '" +
                                 terminal + "'"));
}

TEST_F(FaultTest, ServerRestartedMidRun) {
  const std::string input = NumberedBookings(10000);
  dir_.Write("in.txt", input);
  // Every booking tries the server: the outage costs the bookings it meets.
  dir_.Write("DHWEB05S.TXT",
             SettingsFile("KFX_PG", "ORACLE") + ";S;\n5;CONNECT_ATTEMPTS;0\n");
  ToolRun run =
      RunThroughOutage(dir_, "Restart", 10000, [] { TestDb("down"); });
  ExpectRecoveryAndCompleteRerun(dir_, "Restart", input, run);
}

TEST_F(FaultTest, ServerKilledMidRun) {
  const std::string input = NumberedBookings(10000);
  dir_.Write("in.txt", input);
  dir_.Write("DHWEB05S.TXT",
             SettingsFile("KFX_PG", "ORACLE") + ";S;\n5;CONNECT_ATTEMPTS;0\n");
  ToolRun run = RunThroughOutage(dir_, "Killed", 10000, [] { KillServer(); });
  ExpectRecoveryAndCompleteRerun(dir_, "Killed", input, run);
}

// Takes TCP connections on a loopback port and never sends a byte.
class SilentServer {
 public:
  SilentServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(0, ::bind(listener_, reinterpret_cast<sockaddr*>(&address),
                        sizeof address));
    EXPECT_EQ(0, ::listen(listener_, 16));
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { AcceptUntilStopped(); });
  }
  ~SilentServer() {
    stop_ = true;
    thread_.join();
    for (int fd : accepted_)
      ::close(fd);
    ::close(listener_);
  }
  int port() const { return port_; }

 private:
  void AcceptUntilStopped() {
    while (!stop_) {
      pollfd wait_for{listener_, POLLIN, 0};
      if (::poll(&wait_for, 1, 100) > 0) {
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd >= 0)
          accepted_.push_back(fd);
      }
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::vector<int> accepted_;
  std::thread thread_;
};

TEST_F(FaultTest, ServerThatNeverAnswersStopsTheRunAfterTheAttemptBound) {
  // Five bookings, two attempts of 15 s each: the run ends after 30 s, not
  // 75 s, and leaves three bookings for the next run.
  std::string input = NumberedBookings(5);
  dir_.Write("in.txt", input);
  {
    SilentServer server;
    dir_.Write("odbc.ini",
               "[KFX_SILENT]\nDriver=FreeTDS\nServer=127.0.0.1\n"
               "Port=" +
                   std::to_string(server.port()) + "\nTDS_Version=7.4\n");
    dir_.Write("DHWEB05S.TXT", SettingsFile("KFX_SILENT", "ORACLE") +
                                   ";S;\n5;CONNECT_ATTEMPTS;2\n");
    const auto start = std::chrono::steady_clock::now();
    ToolProcess tool(dir_.path(), {"S", "Silent", "in.txt"}, "run",
                     (dir_.path() / "odbc.ini").string());
    ToolRun run = tool.Wait();
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::seconds(45));
    EXPECT_EQ(4, run.exit_code);
    EXPECT_EQ(2u, Occurrences(run.out, "\r\nSQLSTATE HYT00: ")) << run.out;
    EXPECT_NE(std::string::npos,
              run.err.find("Warnung: Datenbank nach 2 Verbindungsversuchen "
                           "nicht erreichbar: Lauf angehalten\n"));
    EXPECT_FALSE(fs::exists(Input().string() + ".bad"));
  }
  // No run reached a database: the record names no target, and the data
  // source mended in the settings (another one, which names the cluster)
  // sends the whole file, each booking once.
  dir_.Write("DHWEB05S.TXT", SettingsFile("KFX_PG", "ORACLE"));
  ToolRun fixed = RunTool(dir_.path(), {"S", "Silent", "in.txt"});
  EXPECT_EQ(0, fixed.exit_code) << fixed.out << fixed.err;
  EXPECT_EQ("5 Saetze kopiert aus Datei in.txt \n", fixed.out);
  EXPECT_FALSE(fs::exists(Input().string() + ".bad"));
  EXPECT_EQ("B00001 001|B00002 002|B00003 003|B00004 004|B00005 005|\n",
            Sql("select string_agg(zpkasw || ' ' || zpklfd, '|' order by "
                "zpkasw) || '|' from vorkalin.vrk402zpk where zpktrm = "
                "'Silent'"));
  // Once sent there, the file is that database's: the data source pointed
  // back at the silent server sends nothing more.
  dir_.Write("DHWEB05S.TXT", SettingsFile("KFX_SILENT", "ORACLE"));
  ToolRun again = RunTool(dir_.path(), {"S", "Silent", "in.txt"});
  EXPECT_EQ(0, again.exit_code) << again.out << again.err;
  EXPECT_EQ(5, CountOf("Silent"));
}

TEST_F(FaultTest, TableLockedForLongStopsTheRunAtTheFirstTimeout) {
  const std::string input = NumberedBookings(10);
  dir_.Write("in.txt", input);
  dir_.Write("DHWEB05S.TXT",
             SettingsFile("KFX_PG", "ORACLE") + ";S;\n5;QUERY_TIMEOUT;1\n");
  {
    TableLock lock;
    const auto start = std::chrono::steady_clock::now();
    ToolRun run = RunTool(dir_.path(), {"S", "Locked", "in.txt"});
    // One booking of a second, not ten, nor the watchdog's 46 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::seconds(15));
    EXPECT_EQ(4, run.exit_code) << run.out << run.err;
    EXPECT_EQ(1u, Occurrences(run.out, kFailure)) << run.out;
    EXPECT_EQ(1u, Occurrences(run.out, "\r\nSQLSTATE 57014: ")) << run.out;
    EXPECT_NE(std::string::npos,
              run.err.find("Warnung: keine Antwort der Datenbank auf Satz 1: "
                           "Lauf angehalten"))
        << run.err;
    EXPECT_FALSE(fs::exists(Input().string() + ".bad"));
  }
  EXPECT_EQ(0, CountOf("Locked"));
  // The lock is gone: the same command looks the first booking up and
  // sends all ten, once each.
  ToolRun rerun = RunTool(dir_.path(), {"S", "Locked", "in.txt"});
  EXPECT_EQ(0, rerun.exit_code) << rerun.out << rerun.err;
  EXPECT_EQ("10 Saetze kopiert aus Datei in.txt \n", rerun.out);
  EXPECT_EQ(
      "B00001 001|B00002 002|B00003 003|B00004 004|B00005 005|B00006 006|"
      "B00007 007|B00008 008|B00009 009|B00010 010|\n",
      Sql("select string_agg(zpkasw || ' ' || zpklfd, '|' order by zpkasw) "
          "|| '|' from vorkalin.vrk402zpk where zpktrm = 'Locked'"));
  EXPECT_FALSE(fs::exists(Input().string() + ".bad"));
}

TEST_F(FaultTest, EightRunsAtOnceWriteEveryBookingOnce) {
  constexpr int kRuns = 8;
  const std::string input = NumberedBookings(5000);
  std::vector<std::unique_ptr<ToolProcess>> tools;
  for (int i = 0; i < kRuns; ++i) {
    const std::string name = "in" + std::to_string(i) + ".txt";
    dir_.Write(name, input);
    tools.push_back(std::make_unique<ToolProcess>(
        dir_.path(),
        std::vector<std::string>{"S", "Load" + std::to_string(i), name},
        "run" + std::to_string(i)));
  }
  for (int i = 0; i < kRuns; ++i) {
    ToolRun run = tools[i]->Wait();
    EXPECT_EQ(0, run.exit_code) << run.out << run.err;
    EXPECT_EQ(
        "5000 Saetze kopiert aus Datei in" + std::to_string(i) + ".txt \n",
        run.out);
  }
  EXPECT_EQ("40000|40000\n",
            Sql("select count(*), count(distinct (zpktrm, zpkasw)) from "
                "vorkalin.vrk402zpk where zpktrm like 'Load%'"));
}

// A data source pointed at another database under the same name between a
// kill and the next run: nothing goes there, the run waits for the
// operator, and finishing with the old database (here under another data
// source name) writes every booking once.
TEST_F(FaultTest, DataSourcePointedElsewhereSendsNothingThere) {
  const std::string kTerminal = "Elsewhere";
  const fs::path odbc_ini = dir_.path() / "odbc.ini";
  const std::string cluster =
      FileContent(fs::path(KFX_TESTDB_DIR) / "odbc" / "odbc.ini");
  const auto source = [](const std::string& name, const std::string& db) {
    return "\n[" + name + "]\nDriver=PostgreSQL Unicode\nServername=" +
           std::string(KFX_TESTDB_DIR) + "\nPort=54329\nDatabase=" + db + "\n";
  };
  const auto rows_in_other = [&] {
    return RunCaptured(
               dir_.path(),
               "cd " + ShellQuoted(dir_.path().string()) +
                   " && psql -X -q -At -d vrkdb2 -c \"select count(*) from "
                   "vorkalin.vrk402zpk where zpktrm = '" +
                   kTerminal + "'\"")
        .out;
  };
  const auto run = [&] {
    return ToolProcess(dir_.path(), {"S", kTerminal, "in.txt"}, "run",
                       odbc_ini.string())
        .Wait();
  };
  constexpr int kBookings = 20000;
  dir_.Write("in.txt", NumberedBookings(kBookings));
  dir_.Write("odbc.ini", cluster + source("KFX_HOME", "vrkdb"));
  dir_.Write("DHWEB05S.TXT", SettingsFile("KFX_HOME", "ORACLE"));
  {
    ToolProcess first(dir_.path(), {"S", kTerminal, "in.txt"}, "run",
                      odbc_ini.string());
    EXPECT_TRUE(WaitForRows(kTerminal, 100, 60));
    first.Signal(SIGKILL);
    first.Wait();
  }
  const int sent = CountOf(kTerminal);
  ASSERT_LT(sent, kBookings);

  dir_.Write("odbc.ini", cluster + source("KFX_HOME", "vrkdb2"));
  const ToolRun elsewhere = run();
  EXPECT_EQ(6, elsewhere.exit_code) << elsewhere.err;
  EXPECT_NE(std::string::npos,
            elsewhere.err.find("Warnung: Eingabedatei wurde an ein anderes "
                               "Ziel gesendet (Server "))
      << elsewhere.err;
  EXPECT_NE(std::string::npos, elsewhere.err.find("Datenbank vrkdb2"))
      << elsewhere.err;
  EXPECT_EQ("0\n", rows_in_other());
  EXPECT_EQ(sent, CountOf(kTerminal));
  EXPECT_FALSE(fs::exists(dir_.path() / "in.txt.bad"));
  EXPECT_FALSE(fs::exists(dir_.path() / "in.txt.doubt"));

  dir_.Write("odbc.ini", cluster + source("KFX_ALIAS", "vrkdb"));
  dir_.Write("DHWEB05S.TXT", SettingsFile("KFX_ALIAS", "ORACLE"));
  const ToolRun home = run();
  EXPECT_EQ(0, home.exit_code) << home.err;
  EXPECT_EQ(std::to_string(kBookings) + "|" + std::to_string(kBookings) + "\n",
            Sql("select count(*), count(distinct zpkasw) from "
                "vorkalin.vrk402zpk where zpktrm = '" +
                kTerminal + "'"));
  EXPECT_EQ("0\n", rows_in_other());
}

TEST_F(FaultTest, TwoRunsOfTheSameFileAtOnceWriteItOnce) {
  // A scheduler's next tick while the last run still works.
  dir_.Write("in.txt", NumberedBookings(1000));
  ToolProcess first(dir_.path(), {"S", "Twice", "in.txt"}, "first");
  // The second starts once the first holds the file.
  for (int wait = 0; wait < 3000 && CountOf("Twice") == 0; ++wait)
    ::usleep(10000);
  ToolRun second = RunTool(dir_.path(), {"S", "Twice", "in.txt"});
  EXPECT_EQ(4, second.exit_code);
  EXPECT_EQ("", second.out);
  // What stands at the name waits, should the terminal replace it.
  EXPECT_EQ(
      "Warnung: Eingabedatei 'in.txt' wird schon von einem anderen "
      "Lauf uebertragen: nichts gesendet\n"
      "Warnung: Eingabedatei 'in.txt' wartet als 'in.txt.kfx/next.1' auf den "
      "naechsten Lauf\n",
      second.err);
  ToolRun run = first.Wait();
  EXPECT_EQ(0, run.exit_code) << run.err;
  // The same command again sends nothing, and takes it off the list.
  ToolRun third = RunTool(dir_.path(), {"S", "Twice", "in.txt"});
  EXPECT_EQ(0, third.exit_code) << third.err;
  EXPECT_FALSE(fs::exists(dir_.path() / "in.txt.kfx/next.1"));
  EXPECT_EQ("1000|1000\n", Sql("select count(*), count(distinct zpkasw) from "
                               "vorkalin.vrk402zpk where zpktrm = 'Twice'"));
}

TEST_F(FaultTest, RefusedLoginsAndStatementsAreReportedForEveryBooking) {
  // The role vrk is at home in vrkdb; in the database postgres the booking
  // table does not exist.
  dir_.Write("odbc.ini",
             FileContent(fs::path(KFX_TESTDB_DIR) / "odbc" / "odbc.ini") +
                 "\n[KFX_NO_TABLE]\nDriver=PostgreSQL Unicode\nServername=" +
                 std::string(KFX_TESTDB_DIR) +
                 "\nPort=54329\nDatabase=postgres\n");
  const struct {
    const char* login;
    const char* password;
    const char* data_source;
    const char* message;  // empty: every booking is written
    // No connection opens: nothing is a reject, the run ends with this
    // code (0: one opens, and refused statements are rejects).
    int not_opened_exit;
  } kCases[] = {
      {"vrkpw", "vrkpw-secret", "KFX_PG", "", 0},
      // psqlODBC reports a wrong password as 08001, as it does a server
      // that is down: the next run tries again.
      {"vrkpw", "wrong", "KFX_PG",
       "password authentication failed for user \"vrkpw\"", 4},
      // A data source nobody knows waits for the operator.
      {"vrk", "vrk", "NO_SUCH_DSN", "SQLSTATE IM002: ", 6},
      {"vrkro", "any", "KFX_PG",
       "SQLSTATE 42501: ERROR: permission denied for table vrk402zpk", 0},
      {"vrk", "vrk", "KFX_NO_TABLE",
       "SQLSTATE 42P01: ERROR: relation \"vorkalin.vrk402zpk\" does not "
       "exist",
       0},
  };
  int case_number = 0;
  for (const auto& c : kCases) {
    const std::string terminal = "Refused" + std::to_string(++case_number);
    SCOPED_TRACE(terminal + " " + c.login + " " + c.data_source);
    dir_.Write("DHWEB05S.TXT",
               SettingsWithLogin(c.login, c.password, c.data_source, "ORACLE"));
    // A file of its own for each case: a finished file is not sent again.
    const std::string input = NumberedBookings(2);
    const std::string file = terminal + ".txt";
    dir_.Write(file, input);
    ToolProcess tool(dir_.path(), {"S", terminal, file}, "run",
                     (dir_.path() / "odbc.ini").string());
    ToolRun run = tool.Wait();
    if (c.not_opened_exit != 0) {
      // Each booking tried is reported; none reached a database.
      EXPECT_EQ(c.not_opened_exit, run.exit_code) << run.err;
      EXPECT_EQ(2u, Occurrences(run.out, c.message)) << run.out;
      EXPECT_FALSE(fs::exists(dir_.path() / (file + ".bad")));
      EXPECT_EQ("0\n", Sql("select count(*) from vorkalin.vrk402zpk where "
                           "zpktrm = '" +
                           terminal + "'"));
      continue;
    }
    const size_t reported = ExpectEveryBookingAccountedFor(
        input, dir_.path() / file, terminal, run);
    if (*c.message == '\0') {
      EXPECT_EQ(0u, reported) << run.out;
    } else {
      EXPECT_EQ(2u, reported);
      EXPECT_EQ(2u, Occurrences(run.out, c.message)) << run.out;
    }
  }
}

}  // namespace
