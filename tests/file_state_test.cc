// The state table and the one function that picks its row: every row is
// reached, each from the findings that make it, and the rows keep the
// operator's promise (4 only where the same command again can help, 6 with
// a step and only then).

#include "state/file_state.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "exit_codes.h"
#include "run_state.h"
#include "state/progress_file.h"

namespace {

using Record = Findings::Record;
using LookUp = ConnectionFindings::LookUp;

// Builds findings for a record that was found and belongs to this file. Only `finished` varies;
// every other field keeps its default from Findings(), so each case states just what differs from
// a plain run.
Findings Found(bool finished) {
  Findings found;
  found.record = Record::kFound;
  found.belongs = true;
  found.finished = finished;
  return found;
}

// Starts from Found and clears belongs, so a record exists but was made for an earlier file. The
// cases use it for the earlier-file, prefix and shorter rows.
Findings Foreign(bool finished) {
  Findings found = Found(finished);
  found.belongs = false;
  return found;
}

// Pairs a name, shown through SCOPED_TRACE when a check fails, with the findings and the row
// Decide must pick for them.
struct Case {
  const char* name;
  Findings found;
  FileState state;
};

// One Findings f is reused throughout. A line that assigns f = Findings(), Found(...) or
// Foreign(...) starts a new group. An add without a reset builds on the previous case by one
// field, which is what the names beginning with "..." mean.
std::vector<Case> Cases() {
  std::vector<Case> cases;
  // The lambda copies found into the vector, so later changes to f leave the cases already pushed
  // untouched.
  const auto add = [&](const char* name, Findings found, FileState state) {
    cases.push_back({name, found, state});
  };
  Findings f;
  // file_exists is false here as well, so kNoSettings must win even when nothing stands at the
  // name.
  f.settings_missing = true;
  f.file_exists = false;
  add("no connection settings, whatever stands at the name", f,
      FileState::kNoSettings);
  f = Findings();
  f.file_exists = false;
  f.file_readable = false;
  add("nothing at the name", f, FileState::kNoFile);
  f = Findings();
  f.file_readable = false;
  add("a file the run may not read", f, FileState::kUnreadable);
  f = Findings();
  f.file_busy = true;
  add("another run on the file", f, FileState::kBusy);
  f = Findings();
  f.names_busy = true;
  add("another run on the name", f, FileState::kBusyOtherExport);
  f = Findings();
  f.folder_foreign = true;
  add("FILE.kfx a link, no folder, or another account's", f,
      FileState::kStateFolderForeign);
  f = Findings();
  f.old_version_busy = true;
  add("a run of an earlier version on the name", f,
      FileState::kBusyOtherExport);
  f = Findings();
  f.lock_denied = true;
  add("the lock of the name another account's", f,
      FileState::kRecordNotWritable);
  // Added on top of lock_denied: the same denied lock moves from kRecordNotWritable to
  // kRecordNoAccess once it is the account's own.
  f.lock_own = true;
  add("the account's own folder, its permissions taken", f,
      FileState::kRecordNoAccess);
  f = Findings();
  f.folder_unlistable = true;
  add("a state folder of another account that cannot be listed", f,
      FileState::kRecordNotWritable);
  f = Findings();
  f.folder_not_opened = true;
  add("a state folder that cannot be listed just now", f,
      FileState::kRecordNotOpened);
  f = Findings();
  f.take_over_failed = true;
  add("an earlier version's files not moved into the folder", f,
      FileState::kRecordNotOpened);
  f = Found(/*finished=*/false);
  f.old_state_differs = true;
  add("an earlier version's record beside the file differs from the "
      "folder's",
      f, FileState::kOldStateDiffers);
  f = Found(/*finished=*/true);
  f.exports_waiting = true;
  f.waiting_export_damaged = true;
  add("a waiting export that fails its checksums", f,
      FileState::kWaitingExportDamaged);
  f = Findings();
  f.record = Record::kUnusable;
  add("a damaged record", f, FileState::kRecordUnusable);
  f = Found(false);
  f.record_writable = false;
  add("a record of another account", f, FileState::kRecordNotWritable);
  // Same pattern for the record: record_writable false alone gives kRecordNotWritable; adding
  // record_own turns it into kRecordNoAccess.
  f.record_own = true;
  add("the account's own record, its write access taken", f,
      FileState::kRecordNoAccess);
  f = Findings();
  f.record = Record::kUnusable;
  f.record_not_opened = true;
  add("a record not opened just now", f, FileState::kRecordNotOpened);
  // These fields stack on record_not_opened, so the three cases expect kRecordNotOpened, then
  // kRecordNotWritable, then kRecordNoAccess as each field is added.
  f.record_writable = false;
  add("... of another account", f, FileState::kRecordNotWritable);
  f.record_own = true;
  add("... the account's own, its access taken", f, FileState::kRecordNoAccess);
  f = Findings();
  f.record_elsewhere = true;
  add("the record under another name", f, FileState::kRecordElsewhere);
  f.record_elsewhere_movable = false;
  add("... that cannot be moved", f, FileState::kRecordNotMovable);
  // Adds two cases under one name, finished false and true. Both must reach kOtherTarget, so
  // whether the record is finished does not change that row.
  for (const bool finished : {false, true}) {
    f = Found(finished);
    f.settings_name_other_target = true;
    add("another target, by the settings", f, FileState::kOtherTarget);
  }
  f = Foreign(false);
  f.earlier_content_kept = true;
  add("an earlier file unfinished, its copy kept", f, FileState::kEarlierFirst);
  f.prefix_of_kept = true;
  add("... and this file a beginning of it", f, FileState::kEarlierFirst);
  f = Foreign(true);
  f.earlier_content_kept = true;
  f.kept_grown = true;
  f.prefix_of_kept = true;
  add("an earlier file sent, its copy grown past it, replaced", f,
      FileState::kEarlierFirst);
  f = Findings();
  f.record = Record::kNone;
  f.earlier_content_kept = true;
  add("no record, and a copy of an export under way", f,
      FileState::kEarlierFirst);
  f = Foreign(false);
  add("an earlier file unfinished, nothing kept", f, FileState::kEarlierLost);
  f = Findings();
  f.exports_waiting = true;
  add("exports waiting, no record", f, FileState::kExportsWaiting);
  f = Foreign(true);
  f.exports_waiting = true;
  add("exports waiting after a finished file", f, FileState::kExportsWaiting);
  add("no record", Findings(), FileState::kNew);
  add("a finished earlier file", Foreign(true), FileState::kNew);
  add("cut off", Found(false), FileState::kCutOff);
  f = Found(false);
  // The record's boot 7 against the current boot 8 means the machine started since the record was
  // written, so an unfinished record may be behind. With boot_now also 7 the row is plain kCutOff.
  f.record_boot = 7;
  f.boot_now = 8;
  add("cut off before a restart", f, FileState::kCutOffMayBeBehind);
  f.boot_now = 7;
  add("cut off since the machine started", f, FileState::kCutOff);
  // boot_now stays 7 here, yet kBootNotCaughtUp in the record still yields kCutOffMayBeBehind.
  f.record_boot = kBootNotCaughtUp;
  add("cut off before a look-up after a restart", f,
      FileState::kCutOffMayBeBehind);
  f = Found(false);
  f.newer_slot_damaged = true;
  add("cut off, the newer slot damaged", f, FileState::kCutOffMayBeBehind);
  f = Found(true);
  f.record_boot = 7;
  f.boot_now = 8;
  // A finished record with a whole record after done stays kGrown despite the boot change from 7
  // to 8. Adding newer_slot_damaged then drops it to kCutOffMayBeBehind.
  f.whole_record_after_done = true;
  add("grown after a restart: the finished record was synced", f,
      FileState::kGrown);
  f.newer_slot_damaged = true;
  add("grown, a later run's slot damaged", f, FileState::kCutOffMayBeBehind);
  f = Found(true);
  f.whole_record_after_done = true;
  add("grown", f, FileState::kGrown);
  add("done", Found(true), FileState::kDone);
  // A waiting export that came after the record's file goes after it; one
  // that is the record's file grown, kept before the file at the name was
  // written anew, goes first.
  for (const bool finished : {false, true}) {
    // Without grown_export_waiting the row follows the record (kGrown if finished, kCutOff if
    // not). Setting it turns either one into kExportsWaiting.
    f = Found(finished);
    f.whole_record_after_done = true;
    f.exports_waiting = true;
    add("the record's file, with a later export waiting", f,
        finished ? FileState::kGrown : FileState::kCutOff);
    f.grown_export_waiting = true;
    add("the record's file, with its grown self waiting", f,
        FileState::kExportsWaiting);
  }
  f = Foreign(true);
  f.earlier_content_kept = true;
  f.prefix_of_kept = true;
  add("a beginning of the file sent", f, FileState::kPrefixOfSent);
  f.exports_waiting = true;
  add("... with exports waiting", f, FileState::kPrefixOfSent);
  f = Foreign(true);
  f.same_file_shorter = true;
  add("shorter, nothing to compare", f, FileState::kShorterUnknown);
  f = Foreign(false);
  f.same_file_shorter = true;
  add("shorter, unfinished, nothing kept", f, FileState::kShorterUnknown);
  f.earlier_content_kept = true;
  add("shorter, unfinished, copy kept", f, FileState::kEarlierFirst);
  return cases;
}

// What a connection adds turns the run to a row of its own; nothing where
// it goes on as decided.
std::vector<std::pair<ConnectionFindings, std::optional<FileState>>>
ConnectionCases() {
  // The first pair uses default ConnectionFindings and expects nullopt: DecideOnConnection adds no
  // row, and the run goes on with what Decide chose.
  std::vector<std::pair<ConnectionFindings, std::optional<FileState>>> cases;
  ConnectionFindings c;
  cases.push_back({c, std::nullopt});
  c.login_refused = true;
  cases.push_back({c, FileState::kLoginRefused});
  c = ConnectionFindings();
  c.other_target = true;
  cases.push_back({c, FileState::kOtherTarget});
  // Built on top of other_target: the same finding with target_told false moves from kOtherTarget
  // to kTargetUntold.
  c.target_told = false;
  cases.push_back({c, FileState::kTargetUntold});
  c = ConnectionFindings();
  c.look_up = LookUp::kNoDatabase;
  cases.push_back({c, FileState::kBehindNoDatabase});
  c.look_up = LookUp::kRefused;
  cases.push_back({c, FileState::kBehindLookUpRefused});
  c = ConnectionFindings();
  c.refused_everything = true;
  cases.push_back({c, FileState::kRefusedEverything});
  // The same stop in STOPS_IN_A_ROW runs: the last of them waits; before
  // it, the next run tries again.
  c = ConnectionFindings();
  // At StopsInARow - 1 repeated stops no row is returned and the next run retries. Only at exactly
  // StopsInARow does kStopsInARow apply.
  c.stops_in_a_row = StopsInARow - 1;
  cases.push_back({c, std::nullopt});
  c.stops_in_a_row = StopsInARow;
  cases.push_back({c, FileState::kStopsInARow});
  return cases;
}

// Gathers each state reached from Decide or DecideOnConnection. The last loop fails for any
// StateTable row no case reaches, so a new row needs a case in Cases or ConnectionCases.
TEST(FileStateTest, EachCaseFindsItsRowAndEveryRowIsReached) {
  std::set<FileState> reached;
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RowOf(c.state).name, RowOf(Decide(c.found)).name);
    reached.insert(Decide(c.found));
  }
  for (const auto& [found, state] : ConnectionCases()) {
    EXPECT_EQ(state, DecideOnConnection(found));
    // Pairs that expect nullopt add nothing to the set of reached rows.
    if (state)
      reached.insert(*state);
  }
  for (const StateRow& row : StateTable()) {
    EXPECT_TRUE(reached.contains(row.state)) << row.name;
  }
}

// kOperator rows must exit with kExitWaitsForOperator and carry a step. kWait rows must exit with
// kExitNotFinished and carry none. Every other action is barred from the operator's exit code, so
// that code always comes with a step.
TEST(FileStateTest, RowsKeepTheOperatorsPromise) {
  for (const StateRow& row : StateTable()) {
    SCOPED_TRACE(std::string(row.name));
    EXPECT_FALSE(row.meaning.empty());
    switch (row.action) {
      case StateAction::kOperator:
        EXPECT_EQ(kExitWaitsForOperator, row.exit_code);
        EXPECT_FALSE(row.step.empty());
        break;
      case StateAction::kWait:
        EXPECT_EQ(kExitNotFinished, row.exit_code);
        EXPECT_TRUE(row.step.empty());
        break;
      default:
        EXPECT_NE(kExitWaitsForOperator, row.exit_code);
        break;
    }
  }
}

// Over every combination of the findings: a record this file's runs made
// for another target is never continued, nothing is sent from a file the
// run cannot read or while another run works, and a damaged record is
// never sent from without the table looked up first.
TEST(FileStateTest, NoCombinationOfFindingsSendsWhatMustWait) {
  // Each of 17 bits drives one finding; a set bit flips the default where a field starts true,
  // such as file_exists.
  int combinations = 0;
  for (unsigned bits = 0; bits < (1u << 17); ++bits) {
    const auto bit = [&](int n) { return ((bits >> n) & 1u) != 0; };
    Findings f;
    f.file_exists = !bit(0);
    f.file_readable = !bit(1);
    f.file_busy = bit(2);
    f.names_busy = bit(3);
    // Bit 4 picks kFound. Otherwise bit 5 picks kUnusable over kNone, so with bit 4 set bit 5 only
    // repeats combinations.
    f.record = bit(4)   ? Record::kFound
               : bit(5) ? Record::kUnusable
                        : Record::kNone;
    f.record_writable = !bit(6);
    f.record_elsewhere = bit(7);
    f.settings_name_other_target = bit(8);
    f.belongs = bit(9);
    f.finished = bit(10);
    f.whole_record_after_done = bit(11);
    f.earlier_content_kept = bit(12);
    // prefix_of_kept needs bit 12 as well, so it is set only together with earlier_content_kept.
    f.prefix_of_kept = bit(12) && bit(13);
    f.exports_waiting = bit(14);
    f.newer_slot_damaged = bit(15);
    f.settings_missing = bit(16);
    // Four variants per pattern. Even variants leave record_boot at kBootUnknown; odd ones set 5
    // against boot_now 6, a restart. Variants 2 and 3 set grown_export_waiting, but only where
    // exports_waiting is set.
    for (int variant = 0; variant < 4; ++variant) {
      f.record_boot = variant % 2 == 0 ? kBootUnknown : 5;
      f.boot_now = 6;
      f.grown_export_waiting = f.exports_waiting && variant >= 2;
      ++combinations;
      const StateRow& row = RowOf(Decide(f));
      // Lists every action that sends bookings. An action missing from this list escapes all the
      // checks below.
      const bool sends = row.action == StateAction::kStartOver ||
                         row.action == StateAction::kSend ||
                         row.action == StateAction::kLookUpFirst ||
                         row.action == StateAction::kProveFromStart ||
                         row.action == StateAction::kSendEarlierFirst ||
                         row.action == StateAction::kSetAside;
      // Any one of these findings forbids a sending row, whatever the other bits hold.
      if (f.settings_missing || !f.file_exists || !f.file_readable ||
          f.file_busy || f.names_busy) {
        EXPECT_FALSE(sends) << row.name;
      }
      // Once none of the blocking findings holds, a belonging, writable, found record whose
      // settings name another target must reach kOtherTarget. That holds even with
      // record_elsewhere or exports_waiting set.
      if (f.record == Record::kFound && f.belongs &&
          f.settings_name_other_target && f.record_writable && f.file_exists &&
          f.file_readable && !f.file_busy && !f.names_busy &&
          !f.settings_missing) {
        EXPECT_EQ(FileState::kOtherTarget, row.state);
      }
      // A record that may be behind the table is never sent from without
      // the look-up first.
      if (f.record == Record::kFound && f.belongs && RecordMayBeBehind(f) &&
          row.action == StateAction::kSend) {
        ADD_FAILURE() << row.name;
      }
      // Of the sending actions, an unusable record may lead only to kProveFromStart.
      if (f.record == Record::kUnusable && sends &&
          row.action != StateAction::kProveFromStart) {
        ADD_FAILURE() << row.name;
      }
    }
  }
  // 2^17 patterns times 4 variants is 524288, confirming no combination was skipped.
  EXPECT_EQ(4 * (1 << 17), combinations);
}

// The operator's page shows the same table: every row's name, exit code,
// meaning and step are on one line of it.
TEST(FileStateTest, OperatorsPageShowsTheTable) {
  // Reads the whole page into one string, so each row's line may stand anywhere in it.
  std::ifstream page(KFX_OPERATOR_PAGE);
  ASSERT_TRUE(page) << KFX_OPERATOR_PAGE;
  std::stringstream text;
  text << page.rdbuf();
  const std::string lines = text.str();
  for (const StateRow& row : StateTable()) {
    SCOPED_TRACE(std::string(row.name));
    // A negative exit code appears on the page as "0, 2 or 4". For example, a row with exit code 4
    // and no step must appear as "| `name` | 4 | meaning | - |".
    const std::string code =
        row.exit_code < 0 ? "0, 2 or 4" : std::to_string(row.exit_code);
    const std::string line = "| `" + std::string(row.name) + "` | " + code +
                             " | " + std::string(row.meaning) + " | " +
                             (row.step.empty() ? "-" : std::string(row.step)) +
                             " |";
    // The search is exact, including spaces and backticks. Changing a row's name, meaning or step
    // in the table without changing the page fails here.
    EXPECT_NE(std::string::npos, lines.find(line)) << line;
  }
}

}  // namespace
