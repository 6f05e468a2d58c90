#ifndef KFX_TESTS_RUN_FIXTURE_H_
#define KFX_TESTS_RUN_FIXTURE_H_

// Whole runs in the test process: a folder with a settings file and the
// booking file in.txt, the fake database, and the console caught.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "booking_files.h"
#include "captured_console.h"
#include "fake_database.h"
#include "fault_file_system.h"
#include "lookup_answers.h"
#include "run/run_driver.h"
#include "run_state.h"
#include "scoped_temp_dir.h"
#include "state/progress_file.h"
#include "stop_request.h"

class RunFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearStopRequest();
    // Answers of the moment are tried again at once here.
    temp_.Write("DHWEB05S.TXT",
                SettingsFile("ZUTDB", "ORACLE") + ";S;\n5;RETRY_WAIT_MS;0\n");
    // The table answers a run's look-ups as a real one would, for the
    // bookings of the file at the name as it stands when asked; a test of a
    // user that may only insert refuses them itself.
    database_.AnswerQueries(
        [this](std::string_view query, const std::vector<Text>& table) {
          return LookupAnswers(Content(input_name_), TerminalName, DbSystem)(
              query, table);
        });
  }
  void TearDown() override { ClearStopRequest(); }

  void WriteBookings(const std::vector<std::string>& records) {
    std::string content;
    for (const std::string& record : records)
      content += record;
    temp_.Write("in.txt", content);
  }

  // Runs the tool on in.txt with the fake database; extra arguments after
  // the file.
  int RunTool(const std::vector<std::string>& extra = {},
              const RunHooks& hooks = {}) {
    std::vector<std::string> args = {"Kfx28M4RBV", "DHWEB71S", "ZutCtrl",
                                     input_path()};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (std::string& arg : args)
      argv.push_back(arg.data());
    argv.push_back(nullptr);
    return ::Run(static_cast<int>(args.size()), argv.data(),
                 database_.NewConnection(), hooks);
  }

  // The booking file the runs are given; in.txt unless a test renames it.
  std::string input_path() const { return temp_.File(input_name_); }
  std::string CountLine(int count) const {
    return std::to_string(count) + " Saetze kopiert aus Datei " + input_path() +
           " \n";
  }
  // The progress file says the booking file is done.
  bool RecordSaysFinished() const {
    const std::string name = input_name_ + ".kfx/pos";
    const StoredProgress stored =
        ProgressFile(DefaultFileSystem(), temp_.File(name), name).Read();
    return stored.kind == StoredProgress::Kind::kFound &&
           stored.position.finished;
  }

  std::string Content(const std::string& name) const {
    return FileContent(temp_.File(name));
  }
  bool Exists(const std::string& name) const {
    return std::filesystem::exists(temp_.File(name));
  }

  std::string input_name_ = "in.txt";
  ScopedTempDir temp_;
  FakeDatabase database_;
  CapturedConsole console_;
};

// Whole runs through the fault file system, which fails, tears or crashes
// on cue.
class FaultRunFixture : public RunFixture {
 protected:
  // A run; -1 when the process "died".
  int RunOrDie() {
    RunHooks hooks;
    hooks.files = &files_;
    try {
      return RunTool({}, hooks);
    } catch (const SimulatedDeath&) {
      return -1;
    }
  }

  // `--status` on the booking file (or with `args` after it); its exit
  // code, and its output in *out.
  int Status(std::string* out, std::vector<std::string> args = {}) {
    if (args.empty())
      args = {input_path()};
    args.insert(args.begin(), {"Kfx28M4RBV", "--status"});
    std::vector<char*> argv;
    for (std::string& arg : args)
      argv.push_back(arg.data());
    argv.push_back(nullptr);
    RunHooks hooks;
    hooks.files = &files_;
    console_.out.clear();
    const int code = ::Run(static_cast<int>(args.size()), argv.data(),
                           database_.NewConnection(), hooks);
    *out = console_.out;
    return code;
  }

  FaultFileSystem files_;
};

#endif  // KFX_TESTS_RUN_FIXTURE_H_
