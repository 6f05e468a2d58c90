#include "state/file_state.h"

#include <array>
#include <cstddef>

#include "exit_codes.h"
#include "run_state.h"
#include "state/progress_file.h"

namespace {

using enum FileState;
using enum StateAction;

// clang-format off
constexpr std::array kTable = {
  StateRow{kNoSettings, "no-settings", kNothing, kExitNoSettings,
    "The settings file DHWEB05S.TXT beside the booking file is missing, or "
    "lacks LOGIN, PASS, DATABASE or DB_SYSTEM (or was saved as Unicode): "
    "nothing is sent.",
    "Fill in LOGIN, PASS, DATABASE and DB_SYSTEM in DHWEB05S.TXT beside the "
    "booking file, saved as ANSI / Windows-1252."},
  StateRow{kNoFile, "no-file", kNothing, kExitDone,
    "No booking file stands at the name: nothing to send.", ""},
  StateRow{kUnreadable, "unreadable", kOperator, kExitWaitsForOperator,
    "A booking file stands at the name, but the run may not read it.",
    "Give the account the runs use read access to the file (and write "
    "access to its folder)."},
  StateRow{kBusy, "busy", kKeepForNextRun, kExitNotFinished,
    "Another run works on this file.", ""},
  StateRow{kBusyOtherExport, "busy-other-export", kKeepForNextRun, kExitNotFinished,
    "Another run works on the files at this name, and a newer export "
    "stands there: it is kept as FILE.kfx/next.N and sent after the earlier "
    "one.", ""},
  StateRow{kStateFolderForeign, "state-folder-foreign", kOperator,
    kExitWaitsForOperator,
    "FILE.kfx is a symbolic link, no folder, a folder of another account "
    "than the run's own and root, or one others may write to, or its lock "
    "FILE.kfx/lock is no plain file (a link): the run keeps no booking of "
    "the file there, and sends nothing that waits there, where another "
    "account decides what stands.",
    "Check what FILE.kfx is and holds. A folder whose content is right: "
    "give it to the account the runs use (chown -R), take the others' "
    "write access away (chmod go-w) and remove a FILE.kfx/lock that is no "
    "plain file. Anything else: move "
    "it away, make the folder with an empty record in its place (mkdir "
    "FILE.kfx; : > FILE.kfx/pos), and the next run looks the file up in the "
    "table from its first booking."},
  StateRow{kLoginRefused, "login-refused", kOperator, kExitWaitsForOperator,
    "No connection opens: the ODBC driver manager knows no such data source "
    "or driver, or the database refuses the login (SQLSTATE IM..., 28...). "
    "Nothing is sent and no booking is a reject.",
    "Fix DATABASE, LOGIN or PASS in DHWEB05S.TXT, or the data source in "
    "odbc.ini."},
  StateRow{kRecordUnusable, "record-unusable", kProveFromStart, -1,
    "The progress record FILE.kfx/pos is damaged, empty, of an unknown version "
    "or no plain file: nothing tells what was sent. It is set aside "
    "(FILE.kfx/pos.YYYYMMDD-HHMMSS) and the table is looked up from the "
    "file's first booking on: bookings found there are passed over.", ""},
  StateRow{kRecordNotOpened, "record-not-opened", kWait, kExitNotFinished,
    "The progress record could not be opened just now (a fault of the "
    "moment: no handles left, an I/O error), though its permissions allow "
    "it.", ""},
  StateRow{kRecordNotWritable, "record-not-writable", kOperator,
    kExitWaitsForOperator,
    "The progress record belongs to another account (a run as root, say): "
    "this account cannot continue it.",
    "Give the folder FILE.kfx, everything in it, FILE.bad and FILE.doubt "
    "to the account the runs use."},
  StateRow{kRecordNoAccess, "record-no-access", kOperator,
    kExitWaitsForOperator,
    "The progress record, or the folder FILE.kfx, is the account's own, but "
    "the account may not read, write or list it (its permissions changed, "
    "as a restore may leave them).",
    "Give the account back read and write access to its own files: "
    "chmod -R u+rwX FILE.kfx, and chmod u+rw FILE.bad FILE.doubt where they "
    "stand."},
  StateRow{kRecordElsewhere, "record-elsewhere", kMoveRecord, -1,
    "The file was renamed or linked after a run: its record, reject and "
    "doubt files, copy and waiting exports are taken over from its other "
    "name.", ""},
  StateRow{kRecordNotMovable, "record-not-movable", kOperator,
    kExitWaitsForOperator,
    "The file's record stands under another name of it and cannot be "
    "moved here.",
    "Give the folder OTHER.kfx, everything in it, OTHER.bad and OTHER.doubt "
    "to the account the runs use; the next run moves them to this file's "
    "names itself."},
  StateRow{kOldStateDiffers, "old-state-differs", kOperator,
    kExitWaitsForOperator,
    "A file an earlier version kept beside the booking file (FILE.pos, "
    "FILE.rest, FILE.next.N) and the file of the same name in the folder "
    "FILE.kfx hold different bytes (or the old one is no plain file): a "
    "run of each version worked on the file, and nothing tells which is "
    "right.",
    "Check which bookings of the file are in the table; keep the right one "
    "of the two (FILE.kfx/pos for FILE.pos, FILE.kfx/rest for FILE.rest, "
    "FILE.kfx/next.N for FILE.next.N) and move the other one elsewhere."},
  StateRow{kWaitingExportDamaged, "waiting-export-damaged", kOperator,
    kExitWaitsForOperator,
    "An export kept as FILE.kfx/next.N fails its checksums: it is no other "
    "export, and nothing that came after it is sent before it.",
    "Get the export it held from the terminal again, put it beside the "
    "file under a name of its own (EXPORT) and run the same command on "
    "EXPORT (its bookings found in the table are passed over); then move "
    "FILE.kfx/next.N out of the folder."},
  StateRow{kOtherTarget, "other-target", kOperator, kExitWaitsForOperator,
    "The file was begun for another target (database and user as the "
    "database reports them, dialect, terminal).",
    "Finish it against the old database with the old settings; or, if its "
    "bookings belong in the new target, remove FILE.kfx/pos."},
  StateRow{kTargetUntold, "target-untold", kOperator, kExitWaitsForOperator,
    "The file was begun where the database said who it is (server, "
    "database, user), and the database the run reached does not say it now "
    "(a right revoked, another driver): nothing tells whether it is the "
    "same.",
    "Give the database user back what it needs to say who it is (PostgreSQL: "
    "EXECUTE on pg_control_system()); or point the data source at the old "
    "database."},
  StateRow{kEarlierFirst, "earlier-first", kSendEarlierFirst, -1,
    "An earlier export at this name was not finished, and its content is "
    "kept: its rest is sent first, then the waiting exports, then this "
    "file.", ""},
  StateRow{kEarlierLost, "earlier-lost", kSetAside, -1,
    "An earlier export at this name was not finished, and nothing of it is "
    "kept: its record is set aside (FILE.kfx/pos.YYYYMMDD-HHMMSS) and this "
    "file is sent, after any exports waiting as FILE.kfx/next.N; the run "
    "ends with "
    "2.",
    "Put the earlier export back beside the file under a name of its own "
    "(EARLIER) with an empty record (mkdir EARLIER.kfx; : > EARLIER.kfx/pos) "
    "and run the same command on EARLIER: its bookings found in the table "
    "are passed over, the rest sent."},
  StateRow{kExportsWaiting, "exports-waiting", kSendEarlierFirst, -1,
    "Exports wait as FILE.kfx/next.N: they are sent first, oldest first, "
    "then "
    "this file.", ""},
  StateRow{kNew, "new", kStartOver, -1,
    "No record (a new file, or FILE.kfx/pos removed): its first "
    "booking is looked up in the table; what the table holds is passed "
    "over, the rest sent.", ""},
  StateRow{kCutOff, "cut-off", kSend, -1,
    "A run was cut off: the rest is sent, the booking it had in flight "
    "looked up first.", ""},
  StateRow{kCutOffMayBeBehind, "cut-off-may-be-behind", kLookUpFirst, -1,
    "A run was cut off, and the record may be behind the table (the "
    "machine restarted, or a slot is damaged): the table is looked up "
    "first, bookings found there are passed over.", ""},
  StateRow{kGrown, "grown", kSend, -1,
    "The file was sent and has grown since: the new bookings are sent.", ""},
  StateRow{kDone, "done", kNothing, -1,
    "The file was sent and nothing has come since: nothing is sent; the "
    "exit code is that of the run that finished it.", ""},
  StateRow{kPrefixOfSent, "prefix-of-sent", kNothing, -1,
    "The file is, byte for byte, a beginning of what was sent (written "
    "anew in place and not yet whole): nothing new to send.", ""},
  StateRow{kShorterUnknown, "shorter-unknown", kOperator,
    kExitWaitsForOperator,
    "The file is shorter than its part already sent and begins like it, "
    "and nothing is kept to compare it with (a record of an earlier "
    "version).",
    "If the terminal writes the file anew, let it finish; if it is a new "
    "export, empty FILE.kfx/pos (: > FILE.kfx/pos): the next run looks the "
    "file up in the table from its first booking."},
  StateRow{kBehindNoDatabase, "behind-no-database", kWait, kExitNotFinished,
    "The record may be behind the table, and the database cannot be "
    "reached to look.", ""},
  StateRow{kBehindLookUpRefused, "behind-look-up-refused", kOperator,
    kExitWaitsForOperator,
    "The record may be behind the table, and the database refuses the "
    "look-up (the user may only insert).",
    "Grant the database user SELECT on VORKALIN.Vrk402Zpk."},
  StateRow{kRefusedEverything, "refused-everything", kOperator,
    kExitWaitsForOperator,
    "The database refused several bookings in a row with the same answer "
    "about the statement, not about a booking (no right to insert, no such "
    "table, the wrong dialect: SQLSTATE class 42, 28, 3D, 3F, 0A, 25): none "
    "of them is kept as a reject, the run stops at the first.",
    "Mend what the warning's answer names (grant INSERT on "
    "VORKALIN.Vrk402Zpk, create the table, fix DATABASE or DB_SYSTEM), then "
    "run the same command again."},
  StateRow{kStopsInARow, "stops-in-a-row", kOperator, kExitWaitsForOperator,
    "STOPS_IN_A_ROW runs in a row stopped at the same booking for the same "
    "cause: no connection opened (psqlODBC reports a wrong password or a "
    "missing role as a failed connection, SQLSTATE 08001), the booking was "
    "not stored within QUERY_TIMEOUT, or the database did not take it): "
    "the same command again only tries once more. Nothing past the booking "
    "is sent and none is a reject; a run that gets past it ends the count.",
    "Mend what the warning's answer names (the server, the data source, "
    "LOGIN or PASS in DHWEB05S.TXT, a lock held on VORKALIN.Vrk402Zpk past "
    "QUERY_TIMEOUT), then run the same command again."},
};
// clang-format on

constexpr bool InOrder() {
  for (std::size_t i = 0; i < kTable.size(); ++i) {
    if (static_cast<std::size_t>(kTable[i].state) != i)
      return false;
  }
  return true;
}
static_assert(InOrder(), "the table lists every state once, in order");

FileState DecideForeignRecord(const Findings& found) {
  // The record is not this file's: it was made for what stood at the name
  // before. What that was decides, compared byte for byte where its
  // content is kept.
  if (found.kept_grown)
    return kEarlierFirst;
  if (found.prefix_of_kept)
    return found.finished ? kPrefixOfSent : kEarlierFirst;
  if (!found.finished) {
    if (found.earlier_content_kept)
      return kEarlierFirst;
    return found.same_file_shorter ? kShorterUnknown : kEarlierLost;
  }
  if (found.same_file_shorter && !found.earlier_content_kept)
    return kShorterUnknown;
  return found.exports_waiting ? kExportsWaiting : kNew;
}

FileState DecideUnusableRecord(const Findings& found) {
  if (!found.record_not_opened)
    return kRecordUnusable;
  if (found.record_writable)
    return kRecordNotOpened;
  return found.record_own ? kRecordNoAccess : kRecordNotWritable;
}

}  // namespace

std::span<const StateRow> StateTable() {
  return kTable;
}

const StateRow& RowOf(FileState state) {
  return kTable[static_cast<std::size_t>(state)];
}

bool RecordMayBeBehind(const Findings& found) {
  const bool crashed_since =
      !found.finished &&
      (found.record_boot == kBootNotCaughtUp ||
       (found.record_boot != kBootUnknown && found.boot_now != kBootUnknown &&
        found.record_boot != found.boot_now));
  return found.newer_slot_damaged || crashed_since;
}

FileState Decide(const Findings& found) {
  if (found.settings_missing)
    return kNoSettings;
  if (!found.file_exists)
    return kNoFile;
  if (!found.file_readable)
    return kUnreadable;
  if (found.file_busy)
    return kBusy;
  if (found.folder_foreign)
    return kStateFolderForeign;
  if (found.names_busy || found.old_version_busy)
    return kBusyOtherExport;
  if (found.lock_denied || found.folder_unlistable)
    return found.lock_own ? kRecordNoAccess : kRecordNotWritable;
  if (found.folder_not_opened)
    return kRecordNotOpened;
  if (found.old_state_differs)
    return kOldStateDiffers;
  if (found.take_over_failed)
    return kRecordNotOpened;
  if (found.waiting_export_damaged)
    return kWaitingExportDamaged;
  switch (found.record) {
    case Findings::Record::kUnusable:
      return DecideUnusableRecord(found);
    case Findings::Record::kNone:
      if (found.record_elsewhere)
        return found.record_elsewhere_movable ? kRecordElsewhere
                                              : kRecordNotMovable;
      // A copy of an export under way, its record gone.
      if (found.earlier_content_kept)
        return kEarlierFirst;
      return found.exports_waiting ? kExportsWaiting : kNew;
    case Findings::Record::kFound:
      break;
  }
  if (!found.record_writable)
    return found.record_own ? kRecordNoAccess : kRecordNotWritable;
  if (!found.belongs)
    return DecideForeignRecord(found);
  if (found.settings_name_other_target)
    return kOtherTarget;
  // The record's file grew after the record, and was then written anew:
  // what it had grown to stood at the name before the file there now.
  if (found.grown_export_waiting)
    return kExportsWaiting;
  if (found.finished && !found.whole_record_after_done)
    return kDone;
  // Grown, or cut off: where the record may be behind, the table is
  // looked up before anything is sent.
  if (RecordMayBeBehind(found))
    return kCutOffMayBeBehind;
  return found.finished ? kGrown : kCutOff;
}

std::optional<FileState> DecideOnConnection(const ConnectionFindings& found) {
  if (found.login_refused)
    return kLoginRefused;
  if (found.refused_everything)
    return kRefusedEverything;
  if (StopsInARow > 0 && found.stops_in_a_row >= StopsInARow)
    return kStopsInARow;
  if (found.other_target)
    return found.target_told ? kOtherTarget : kTargetUntold;
  switch (found.look_up) {
    case ConnectionFindings::LookUp::kNoDatabase:
      return kBehindNoDatabase;
    case ConnectionFindings::LookUp::kRefused:
      return kBehindLookUpRefused;
    case ConnectionFindings::LookUp::kOk:
      break;
  }
  return std::nullopt;
}
