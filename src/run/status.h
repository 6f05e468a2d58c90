#ifndef KFX_RUN_STATUS_H_
#define KFX_RUN_STATUS_H_

#include <string>

#include "file_system.h"
#include "text.h"

// `Kfx28M4RBV --status FILE`: what the next run on FILE will find, read
// without changing anything and without taking any lock: the state
// table's row, the bookings that wait and where, the target the file was
// sent to, and the operator's step where there is one. Returns the exit
// code a run would start from: 0 nothing to send, 4 work waits, 6 the
// operator must act first.
int ShowStatus(FileSystem* files, const std::string& path,
               const Text& shown_name);

#endif  // KFX_RUN_STATUS_H_
