#include "run/status.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "bookings/input_loader.h"
#include "bookings/record.h"
#include "console.h"
#include "exit_codes.h"
#include "platform.h"
#include "state/checkpoint.h"
#include "state/doubt_file.h"
#include "state/file_state.h"
#include "state/old_layout.h"
#include "state/progress_file.h"
#include "state/reject_file.h"
#include "state/side_files.h"
#include "state/waiting_exports.h"

// Its texts are English, as the operator's page whose table it quotes: one
// source for both, and the words an operator searches that page for.

namespace {

void Line(std::string_view label, const std::string& value) {
  Print({label, ": ", value, "\n"});
}

std::string Bookings(std::uint64_t count) {
  return std::to_string(count) + (count == 1 ? " booking" : " bookings");
}

// Bookings still to send of `content` past the record's position.
std::uint64_t RestOf(std::string_view content, const RunPosition& position) {
  if (position.done >= content.size())
    return 0;
  return CountBookings(content.substr(position.done));
}

// A state found before anything else could be looked at: its row alone.
const StateRow& ShowRow(const StateRow& row) {
  Line("state", std::string(row.name));
  Line("meaning", std::string(row.meaning));
  if (!row.step.empty())
    Line("step", std::string(row.step));
  return row;
}

// The exit code a run starts from in `state`, given whether bookings wait.
int StartingCode(const StateRow& row, bool work_waits) {
  if (row.action == StateAction::kOperator)
    return kExitWaitsForOperator;
  if (row.action == StateAction::kWait)
    return kExitNotFinished;
  return work_waits ? kExitNotFinished : kExitDone;
}

}  // namespace

int ShowStatus(FileSystem* files, const std::string& path,
               const Text& shown_name) {
  Line("file", shown_name);
  // Read as a run would find it. The state of a run's own making (the
  // login refused, a look-up the database refuses or cannot answer, a
  // record that cannot be moved or opened just now, another target) shows
  // only while a run works: the state before it is shown.
  Findings found;
  Text input;
  FilePtr booking_file = OpenForReading(path);
  found.file_exists = FileSizeAt(path) >= 0;
  if (!booking_file || ReadInputFile(booking_file.get(), &input) == -1) {
    found.file_readable = false;
    return StartingCode(ShowRow(RowOf(Decide(found))), false);
  }
  found.file_busy = LockHeldAt(path);
  const std::string base_path = ThroughLink(path);
  const std::string lock = SideFileName(base_path, SideFile::kLock);
  // What an earlier version kept beside the file is read where the next run
  // would take it: from the folder.
  const OldState old = FindOldState(files, base_path);
  found.names_busy = !found.file_busy &&
                     (LockHeldAt(lock) || (old.lock && LockHeldAt(*old.lock)));
  // A lock file of another account keeps every run of this one out.
  if (!found.file_busy && !found.names_busy &&
      files->KindOf(lock) == PathKind::kRegular && files->WriteDenied(lock)) {
    found.record = Findings::Record::kFound;
    found.record_writable = false;
  }
  found.old_state_differs = old.clash.has_value();
  if (found.file_busy || found.names_busy || !found.record_writable ||
      found.old_state_differs) {
    return StartingCode(ShowRow(RowOf(Decide(found))), true);
  }
  const std::unique_ptr<FileSystem> after_take_over =
      ViewAfterTakeOver(files, old);
  files = after_take_over.get();
  const Text base_name = base_path == path ? shown_name : Text(base_path);
  ProgressFile progress(files, SideFileName(base_path, SideFile::kProgress),
                        SideFileName(base_name, SideFile::kProgress));
  progress.SetIdentity(IdentityOf(booking_file.get()));
  RejectFile rejects(files, SideFileName(base_path, SideFile::kRejects),
                     SideFileName(base_name, SideFile::kRejects));
  DoubtFile doubts(files, SideFileName(base_path, SideFile::kDoubts),
                   SideFileName(base_name, SideFile::kDoubts));
  // The target of the record is taken as the run's: a run's own target
  // depends on its settings and terminal name, which the question does not
  // give.
  const StoredProgress stored = progress.Read();
  Checkpoint checkpoint(&progress, &rejects, &doubts, input,
                        stored.target_text);
  checkpoint.ConsiderWaitingExports();
  const Outlook outlook = checkpoint.Peek();
  const StateRow& row = RowOf(outlook.state);
  const RunPosition& position = outlook.stored.position;
  Line("state", std::string(row.name));
  Line("meaning", std::string(row.meaning));

  std::uint64_t waiting_bookings = 0;
  std::uint64_t of_file = 0;
  switch (outlook.state) {
    case FileState::kCutOff:
    case FileState::kCutOffMayBeBehind:
    case FileState::kGrown:
    case FileState::kBehindNoDatabase:
    case FileState::kBehindLookUpRefused:
    case FileState::kOtherTarget:
    case FileState::kTargetUntold:
    case FileState::kRecordNotWritable:
      of_file = RestOf(input, position);
      break;
    case FileState::kDone:
    case FileState::kPrefixOfSent:
      break;
    default:
      of_file = CountBookings(input);
      break;
  }
  Line("this file", Bookings(of_file) + " to send");
  waiting_bookings += of_file;
  if (outlook.state == FileState::kEarlierFirst) {
    const std::uint64_t rest = RestOf(outlook.earlier_content, position);
    Line("earlier export", Bookings(rest) + " to send first (" +
                               SideFileName(base_name, SideFile::kCopy) + ")");
    waiting_bookings += rest;
  }
  const WaitingExports waiting(files, base_path, base_name);
  for (const std::string& waiting_path : waiting.Paths()) {
    std::string content;
    if (!waiting.Read(waiting_path, &content)) {
      Line("waiting export", waiting.Shown(waiting_path) + ": unreadable");
      continue;
    }
    const bool covered = std::string_view(input).starts_with(content);
    const std::uint64_t count = covered ? 0 : CountBookings(content);
    Line("waiting export",
         waiting.Shown(waiting_path) + ": " + Bookings(count) +
             (covered ? " (a beginning of this file: sent with it)" : ""));
    waiting_bookings += count;
  }
  const std::int64_t reject_bytes =
      files->SizeAt(SideFileName(base_path, SideFile::kRejects));
  if (reject_bytes > 0) {
    Line("reject file", SideFileName(base_name, SideFile::kRejects) + ": " +
                            Bookings(reject_bytes / kRecordLength) +
                            " not written, to send by hand");
  }
  if (outlook.stored.kind == StoredProgress::Kind::kFound &&
      position.doubtful > 0) {
    Line("doubt file", SideFileName(base_name, SideFile::kDoubts) + ": " +
                           Bookings(position.doubtful) +
                           " to check against the table");
  }
  if (!outlook.stored.target_text.empty())
    Line("sent to", outlook.stored.target_text);
  if (!row.step.empty())
    Line("step", std::string(row.step));
  const int code = StartingCode(row, waiting_bookings > 0);
  Line("exit code", std::to_string(code));
  return code;
}
