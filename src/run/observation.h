#ifndef KFX_RUN_OBSERVATION_H_
#define KFX_RUN_OBSERVATION_H_

// The one look at a booking file before anything is sent: the run and
// `--status` both take it, in the same order, and decide the state from
// the same facts (Decide). A run meets the files as it finds them: it takes
// the locks it meets, and moves what an earlier version kept beside the
// file into its folder; nothing is sent or recorded. `--status` only tests
// the locks, and reads the earlier version's files where the run would
// find them once moved.

#include <memory>
#include <optional>
#include <string>

#include "file_system.h"
#include "platform.h"
#include "state/file_state.h"
#include "state/old_layout.h"
#include "state/progress_file.h"
#include "state/record_facts.h"
#include "state/side_lock.h"
#include "text.h"

enum class LockMode {
  kTake,   // a run: the locks are taken and held while the run works
  kProbe,  // `--status`: whether another holds them, keeping no run out
};

struct Observation {
  Findings found;
  // Where the run keeps its files (kTake), or a view of them as the run
  // will find them (kProbe).
  FileSystem* files = nullptr;
  std::unique_ptr<FileSystem> view;
  // The booking file: open where it could be opened, and locked (kTake).
  FilePtr booking_file;
  // kTake: the system refused the file's lock (the run goes on without it).
  bool file_lock_failed = false;
  Text input;
  // The side files lie beside the file itself, not beside a link to it.
  std::string base_path;
  Text base_name;
  SideLock side_lock;
  OldState old;
  std::unique_ptr<ProgressFile> progress;
  RecordFacts record;
  // record_elsewhere: the file's other name, under which its record stands.
  std::string other_name;
};

// Looks at the booking file at `path` (`shown_name` as the console shows
// it) up to the first fact that keeps a run from going on. `settings_ready`:
// the settings beside it name a connection (SettingsReady).
Observation Observe(FileSystem* files, const std::string& path,
                    const Text& shown_name, LockMode mode, bool settings_ready);

// For a run: the facts of the record again, once the run moved it here
// from the file's other name, or sent what waited before the file.
void ObserveRecordAgain(Observation* seen);

#endif  // KFX_RUN_OBSERVATION_H_
