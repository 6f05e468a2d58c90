#ifndef KFX_RUN_STATUS_H_
#define KFX_RUN_STATUS_H_

#include <string>
#include <vector>

#include "file_system.h"
#include "text.h"

// `Kfx28M4RBV --status [--json] FILE...`: what the next run on each FILE
// will find, read without changing anything and without taking any lock:
// the same look and the same decision as a run's, up to its first
// statement. The state table's row, the bookings that the next run sends
// and where they wait, the target the file was sent to, the operator's step
// where there is one, and the exit code the row gives (0 nothing to send,
// 2 sent with bookings not written, 4 work waits, 5 settings missing, 6 the
// operator must act first). `--json`: one JSON object per file, in an
// array, for monitoring. Returns the highest exit code of the files.
int ShowStatus(FileSystem* files, const std::vector<std::string>& paths,
               const std::vector<Text>& shown_names, bool json);

// Whether the arguments (argv[1] on) ask for `--status`; *error is set
// where they do in a form that is refused.
bool AsksForStatus(int argc, char** argv, bool* json,
                   std::vector<int>* file_arguments, bool* refused);

#endif  // KFX_RUN_STATUS_H_
