#ifndef KFX_RUN_RUN_DRIVER_H_
#define KFX_RUN_RUN_DRIVER_H_

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "db/connection.h"
#include "file_system.h"

// What a test may put in place of the run's own reaction to a database call
// that never returns, and of the file system.
struct RunHooks {
  // Called once, from the watchdog's thread, with the warning to give. By
  // default it gives it, prints the count line and ends the process with
  // exit code 4.
  std::function<void(std::string_view warning)> on_hang;
  // Without on_hang: what ends the process once the hung run has said so and
  // closed its log (std::_Exit by default). Called from the watchdog's
  // thread with the console held (HoldConsole); the run's thread cannot
  // print until it returns.
  std::function<void(int exit_code)> end_process;
  // How long a call may take before that; zero: the query timeout plus the
  // login timeout plus 30 s, or never when the query timeout is 0.
  std::chrono::milliseconds hang_limit{0};
  // Where the files the run keeps (progress, reject and doubt files, the
  // run log) are opened; null: the platform's own.
  FileSystem* files = nullptr;
};

// The whole run, after InitPlatform: arguments, connection settings, argument
// check, the bookings of the input file, the summary. Returns the exit code.
// The bookings go to the database through `connection` (the program passes
// NewOdbcConnection()). A process may run more than once: each run starts
// from nothing the last one left.
int Run(int argc, char** argv, std::unique_ptr<Connection> connection,
        const RunHooks& hooks = {});

// 0 when at least three arguments were given; otherwise prints the argument
// error and returns 1.
int CheckParameters(int argument_count);

#endif  // KFX_RUN_RUN_DRIVER_H_
