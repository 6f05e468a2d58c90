#ifndef KFX_STATE_FILE_STATE_H_
#define KFX_STATE_FILE_STATE_H_

// Every state a run can find at a booking file's name, and what it does in
// each: one table, and the one function that picks its row from what the
// run found. The operator's page shows the same table (a test holds them
// together), and `--status` prints the row the next run will find.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

enum class FileState {
  kNoSettings,            // the settings beside the file lack a connection
                          // setting
  kNoFile,                // nothing stands at the name
  kUnreadable,            // a file stands there that the run may not read
  kBusy,                  // another run works on the file
  kBusyOtherExport,       // another run works on the files at the name, and
                          // another export stands there
  kStateFolderForeign,    // FILE.kfx is a link, no folder, or another
                          // account's folder
  kLoginRefused,          // no connection opens: the data source is unknown
                          // or the login refused
  kRecordUnusable,        // the progress record is damaged or of another kind
  kRecordNotOpened,       // the progress record could not be opened just
                          // now, though its permissions allow it
  kRecordNotWritable,     // the progress record cannot be continued by this
                          // account
  kRecordNoAccess,        // ... though it is this account's own: its access
                          // was taken away (a restore, a chmod)
  kRecordElsewhere,       // the file's record is under another name of it
  kRecordNotMovable,      // ... and cannot be moved here
  kOldStateDiffers,       // a file an earlier version kept beside the file
                          // and the one of the same kind in its folder differ
  kWaitingExportDamaged,  // an export kept as FILE.kfx/next.N is damaged
  kOtherTarget,           // the record was made for another target
  kTargetUntold,          // ... for one the database reported, and the
                          // database the run reached does not say who it is
  kEarlierFirst,          // an earlier file under the name is not finished; its
                          // content is kept
  kEarlierLost,           // ... and its content is gone
  kExportsWaiting,        // exports wait before the file at the name
  kNew,                   // no record: the file has not been sent
  kCutOff,                // a run was cut off
  kCutOffMayBeBehind,     // ... and the record may be behind the table
  kGrown,                 // the file was sent and has grown since
  kDone,                  // the file was sent, and nothing has come since
  kPrefixOfSent,          // the file is, byte for byte, a beginning of what
                          // was sent: nothing new in it
  kShorterUnknown,        // the same file, shorter than its sent part and
                          // beginning like it, with nothing kept to compare
  kBehindNoDatabase,      // the record may be behind, and the table cannot be
                          // reached to look
  kBehindLookUpRefused,   // ... and the database refuses the look-up
  kRefusedEverything,     // the database refuses every booking alike: an
                          // answer about the set-up, not about a booking
  kStopsInARow,           // the runs stop at the same booking for the same
                          // cause, run after run
};

// What the run does in a state.
enum class StateAction {
  kNothing,           // sends nothing; the exit code is the row's
  kKeepForNextRun,    // another run works there: what stands at the name is
                      // kept for the next run (FILE.kfx/next.N); exit 4
  kStartOver,         // sends the file from its first booking; a finished
                      // record of another file at the name gives way
  kSend,              // goes on from the record: the rest is sent, the
                      // booking in flight looked up first
  kLookUpFirst,       // looks up how far the table is, then sends the rest
  kProveFromStart,    // keeps a record that tells nothing aside, then sends
                      // the file from its first booking, each looked up
                      // while the table has it
  kSendEarlierFirst,  // sends what waits before the file (an earlier file's
                      // rest, waiting exports), then decides again
  kSetAside,          // keeps the earlier record aside, then sends the file
  kMoveRecord,        // takes the record over from the file's other name, then
                      // decides again
  kWait,              // sends nothing; the same command again goes on (exit 4)
  kOperator,          // sends nothing and waits for the operator (exit 6)
};

struct StateRow {
  FileState state;
  std::string_view name;  // as `--status` and the operator's page show it
  StateAction action;
  // The exit code of a run that finds the state and does only what the row
  // says; -1 where the bookings it sends decide it (0, 2 or 4).
  int exit_code;
  std::string_view meaning;  // for the operator, in English
  // What ends the state without losing or doubling a booking, where the
  // run cannot; empty where running the same command again does.
  std::string_view step;
};

// The whole table, in the order of FileState.
std::span<const StateRow> StateTable();
const StateRow& RowOf(FileState state);

// What a run (or `--status`) finds before it connects, as plain facts,
// gathered in the run's order: each later fact is only looked at where the
// ones before it let the run go on.
struct Findings {
  // LOGIN, PASS, DATABASE or DB_SYSTEM is missing from the settings.
  bool settings_missing = false;
  bool file_exists = true;
  bool file_readable = true;
  bool file_busy = false;   // another run holds the file's own lock
  bool names_busy = false;  // another run holds the lock of the name
  // ... a run of an earlier version, which kept its files beside the file
  bool old_version_busy = false;
  // The lock file of the name stands there and this account may not open
  // it.
  bool lock_denied = false;
  // The folder FILE.kfx stands there and cannot be listed: what waits in it
  // cannot be seen.
  bool folder_unlistable = false;
  // ... for a moment (no handles left, an I/O error).
  bool folder_not_opened = false;
  // ... either, and the folder FILE.kfx is this account's own (its
  // permissions were taken away).
  bool lock_own = false;
  // FILE.kfx is a symbolic link, not a folder, or a folder of another
  // account than root and the run's own.
  bool folder_foreign = false;
  // A file of the earlier layout beside the booking file, and the one in
  // the folder that would take it over, hold different bytes.
  bool old_state_differs = false;
  // What an earlier version kept beside the file could not be moved into
  // its folder.
  bool take_over_failed = false;
  enum class Record { kNone, kFound, kUnusable } record = Record::kNone;
  // kUnusable: the record could not be opened, nothing says it is damaged.
  bool record_not_opened = false;
  bool record_writable = true;
  // The record file is this account's own.
  bool record_own = false;
  // No record at the name; one for this file stands under another name.
  bool record_elsewhere = false;
  // ... and it could not be moved here (a try of the run that found it).
  bool record_elsewhere_movable = true;
  // The target the record names by the settings (not as a database reported
  // it) is another than the settings name now.
  bool settings_name_other_target = false;
  // The record's positions are the file's own: its hash matches the file's
  // beginning (and, where the copy is kept, the file agrees with it).
  bool belongs = false;
  bool finished = false;
  bool whole_record_after_done = false;  // the file has grown since
  // The content the record was made for is kept (the copy, or the waiting
  // export it was sent from).
  bool earlier_content_kept = false;
  // The file at the name is, byte for byte, a beginning of that content.
  bool prefix_of_kept = false;
  // The record is finished, and the content kept (a copy made by a run cut
  // off before its first position) holds whole records past it: the file
  // had grown, and was replaced before that part was sent.
  bool kept_grown = false;
  // Without kept content: the same file (identity), shorter than what the
  // record hashed, beginning with the same first record.
  bool same_file_shorter = false;
  bool exports_waiting = false;
  // One of them fails its checksums.
  bool waiting_export_damaged = false;
  // One of them begins with what the record hashed and is not a beginning
  // of the file at the name: the record's file at a later stage, kept
  // before the file at the name was written anew.
  bool grown_export_waiting = false;
  // The slot written after the record's is there but damaged.
  bool newer_slot_damaged = false;
  // The machine's start the record names (kBootUnknown, kBootNotCaughtUp of
  // progress_file.h, or an identity), and the machine's start now.
  std::uint64_t record_boot = 0;
  std::uint64_t boot_now = 0;
};

// The one decision: the state the findings make.
FileState Decide(const Findings& found);

// Whether the record may be behind the table: a run wrote it before the
// machine last started (what it wrote since its last sync may be lost),
// or its newer slot is damaged. Not so a record that says the file is done:
// that one was synced, and so was the first record of any run after it.
bool RecordMayBeBehind(const Findings& found);

// What a connection adds, once the run has reached the database: the
// second, small decision over the same table.
struct ConnectionFindings {
  // No connection opens, and the driver or the database says why for good:
  // an unknown data source or driver, a login refused.
  bool login_refused = false;
  // The database the connection reached is not the one the record was
  // begun for; `target_told`: it said who it is.
  bool other_target = false;
  bool target_told = true;
  // The record may be behind the table (the row look-up-first) and the
  // look-up failed: no answer, or the database refused it.
  enum class LookUp { kOk, kNoDatabase, kRefused } look_up = LookUp::kOk;
  // The same refusal of the set-up's kind for REFUSALS_IN_A_ROW bookings in
  // a row.
  bool refused_everything = false;
  // The runs, this one included, that stopped in a row at the same booking
  // for the same cause (no connection, no answer in time, the database not
  // taking it); 0 where this run did not stop so.
  int stops_in_a_row = 0;
};

// The state the connection turns the run to; nothing where it goes on in
// the state it was decided in.
std::optional<FileState> DecideOnConnection(const ConnectionFindings& found);

#endif  // KFX_STATE_FILE_STATE_H_
