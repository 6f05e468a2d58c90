/*
 * Defines the run's shared settings: the flags and names start false or empty, and the connection
 * and retry limits start at their default constants.
 */
#include "run_state.h"

bool DebugMode = false;
Text SectionName;
Text TerminalName;
Text InputFileName;
std::string InputFilePath;
Text DbSystem;
int ConnectAttempts = kDefaultConnectAttempts;
int RetryAttempts = kDefaultRetryAttempts;
int RetryWaitMilliseconds = kDefaultRetryWaitMilliseconds;
int RefusalsInARow = kDefaultRefusalsInARow;
int StopsInARow = kDefaultStopsInARow;
int TimeoutsInARow = kDefaultTimeoutsInARow;
