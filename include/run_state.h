#ifndef KFX_RUN_STATE_H_
#define KFX_RUN_STATE_H_

// Process-wide state of the one run this process makes. Set by the run
// driver and the connection setup; read by the statement builder.

#include <string>

#include "text.h"

extern bool DebugMode;             // "/D" given as fourth argument, in any case
extern Text SectionName;           // first argument; kept, never read
extern Text TerminalName;          // second argument, written into every row
extern Text InputFileName;         // third argument, as shown on the console
extern std::string InputFilePath;  // third argument in the platform's form
extern Text DbSystem;              // "ORACLE" or "MSSQL" selects the dialect
// Failed connection attempts in a row after which the run stops (exit 4) and
// leaves the rest of the file for the next run; 0: no limit.
extern int ConnectAttempts;
inline constexpr int kDefaultConnectAttempts = 3;
// How often a booking the database cannot take just now (a deadlock, a
// lock, resources, a read-only standby) is tried again before the run stops
// (exit 4) and leaves it to the next run, and the wait before the first
// try again, doubled before each further one.
extern int RetryAttempts;
inline constexpr int kDefaultRetryAttempts = 3;
extern int RetryWaitMilliseconds;
inline constexpr int kDefaultRetryWaitMilliseconds = 500;
// The same answer about the set-up for this many bookings in a row is a
// refusal of every booking: the run stops at the first (exit 6) and keeps
// none of them as a reject; 0: never.
extern int RefusalsInARow;
inline constexpr int kDefaultRefusalsInARow = 3;
// The same stop (no connection, no answer in time, the database not taking
// the booking) at the same booking in this many runs in a row is the
// operator's: the run ends 6 with the step, not 4 forever; 0: never.
extern int StopsInARow;
inline constexpr int kDefaultStopsInARow = 3;
// TIMEOUTS_IN_A_ROW, still read so that settings that name it keep their
// meaning for the check of its value; a statement that times out now stops
// the run at once (exit 4), since the database never answered about it.
extern int TimeoutsInARow;
inline constexpr int kDefaultTimeoutsInARow = 3;

#endif  // KFX_RUN_STATE_H_
