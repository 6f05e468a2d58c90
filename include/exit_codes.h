#ifndef KFX_EXIT_CODES_H_
#define KFX_EXIT_CODES_H_

// Exit codes of a run.
inline constexpr int kExitDone = 0;            // every booking written
inline constexpr int kExitWrongArguments = 1;  // fewer than three arguments
inline constexpr int kExitNotAllWritten = 2;   // a booking was not written
inline constexpr int kExitUnexpected = 3;      // an error nobody expected
// Not finished: stopped, cut off or running already; the same command again
// goes on where it stopped.
inline constexpr int kExitNotFinished = 4;
inline constexpr int kExitNoSettings = 5;  // connection settings missing
// Nothing sent: the run waits for the operator, whose one step the warning
// names; running the same command again cannot help before it is taken.
inline constexpr int kExitWaitsForOperator = 6;

#endif  // KFX_EXIT_CODES_H_
