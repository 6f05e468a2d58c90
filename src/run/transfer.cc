#include "run/transfer.h"

#include <utility>
#include <vector>

#include "bookings/input_loader.h"
#include "bookings/record.h"
#include "console.h"
#include "run/progress_line.h"
#include "run/record_loop.h"
#include "run/repeated_stops.h"
#include "run/resume.h"
#include "run/state_warnings.h"
#include "run/target.h"
#include "run_state.h"
#include "state/moved_record.h"
#include "state/side_files.h"

namespace {

// The actions that send the content from a record, or from its beginning.
bool Sends(StateAction action) {
  return action == StateAction::kStartOver || action == StateAction::kSend ||
         action == StateAction::kLookUpFirst ||
         action == StateAction::kProveFromStart ||
         action == StateAction::kSetAside;
}

// After the record loop, or a take-up that stopped the run (`settled`
// false: the recorded position stays as it is): records where the next run
// goes on, or that the content is done up to `end`.
void CloseTransfer(std::string_view input, std::FILE* booking_file,
                   RecordPosition end, bool settled, const RunFiles& files,
                   Tally* tally) {
  if (!tally->cut_off && booking_file != nullptr &&
      !StillHolds(booking_file, input)) {
    Warn({"Warnung: Eingabedatei '", InputFileName,
          "' hat sich waehrend des Laufs geaendert: der Rest folgt mit dem "
          "naechsten Lauf"});
    tally->cut_off = true;
  }
  files.rejects->Flush();
  if (tally->cut_off) {
    if (settled) {
      files.checkpoint->Keep(end.offset, end.sequence,
                             tally->stopped_in_flight);
    }
    tally->left += CountBookings(input.substr(end.offset));
    return;
  }
  if (!files.checkpoint->Finish(end.offset, end.sequence)) {
    // Not recorded as done, the file is not done: the next run goes on
    // from the last position recorded.
    tally->cut_off = true;
    return;
  }
  if (input.size() > end.offset) {
    Warn({"Warnung: ", std::to_string(input.size() - end.offset),
          " Zeichen am Dateiende sind kein vollstaendiger Satz und wurden "
          "nicht uebertragen"});
  }
}

// The handler of the rows that send (new, cut-off, grown,
// cut-off-may-be-behind and record-unusable, the last two with the table
// looked up first), and of earlier-lost, which sets the record aside first: for
// the file at the name or a content kept aside (`booking_file` null), each with
// the checkpoint over its own record.
void SendContent(std::string_view content, std::FILE* booking_file,
                 FileState state, const StoredProgress& stored,
                 const RunFiles& files, Tally* tally) {
  switch (RowOf(state).action) {
    case StateAction::kSetAside:
      files.checkpoint->SetAside();
      tally->earlier_file_left = true;
      state = FileState::kNew;
      break;
    case StateAction::kStartOver:
      // A finished record of an earlier file under the name gives way to
      // this file's first position.
      if (stored.kind == StoredProgress::Kind::kFound)
        files.checkpoint->StartAnew();
      break;
    case StateAction::kProveFromStart:
      if (!files.checkpoint->StartOverLookingUp(stored.why)) {
        tally->cut_off = true;
        return;
      }
      break;
    case StateAction::kSend:
    case StateAction::kLookUpFirst:
      files.checkpoint->Continue(
          stored, RowOf(state).action == StateAction::kLookUpFirst);
      break;
    default:
      return;
  }
  RecordPosition position;
  Proof proof;
  const bool settled = TakeUp(content, RowOf(state).action, stored.position,
                              files, tally, &position, &proof);
  if (settled) {
    if (booking_file != nullptr)
      StartProgress(content);
    position = TransferBookings(content, position, proof, files, tally);
  } else {
    tally->cut_off = true;
  }
  CloseTransfer(content, booking_file, position, settled, files, tally);
}

// Sends a content the run has only as such (an earlier file's copy, a
// waiting export) to its end, with the run's reject and doubt files: its
// state decided as for the file at the name. False where it waits for
// another run, or the operator.
bool SendKeptContent(std::string_view content, ProgressFile* progress,
                     const RunFiles& files, Tally* tally) {
  // A record made for it names no file: the file at the name is another.
  const std::optional<FileIdentity> identity = progress->identity();
  progress->SetIdentity(std::nullopt);
  const std::string target = ConfiguredTarget();
  Checkpoint checkpoint(progress, files.rejects, files.doubts, content, target);
  const RunFiles content_files{files.rejects, files.doubts, &checkpoint,
                               files.watchdog};
  Findings found;
  const RecordFacts facts = ObserveRecord(progress, content, &target,
                                          /*at_the_name=*/false, &found);
  const FileState state = Decide(found);
  const StateAction action = RowOf(state).action;
  if (Sends(action)) {
    SendContent(content, nullptr, state, facts.stored, content_files, tally);
  } else if (action != StateAction::kNothing) {
    WarningContext context = ContextOf(checkpoint);
    context.found = found;
    context.why = facts.stored.why;
    StopIn(state, context, tally);
    CloseTransfer(content, nullptr, {}, false, content_files, tally);
  }
  progress->SetIdentity(identity);
  return !tally->cut_off;
}

// After the earlier file: the exports that came while it waited, oldest
// first, up to the one at the name (`input`). `paths`: the list as it stood
// when the run began; what came since is newer than the file at the name.
void SendWaitingExports(std::string_view earlier, std::string_view input,
                        const std::vector<std::string>& paths,
                        WaitingExports* waiting, ProgressFile* progress,
                        const RunFiles& files, Tally* tally) {
  for (const std::string& path : paths) {
    if (tally->cut_off)
      return;
    std::string content;
    if (!waiting->Read(path, &content)) {
      Warn({"Warnung: wartende Datei '", waiting->Shown(path),
            "' kann nicht gelesen werden: Lauf angehalten"});
      tally->cut_off = true;
      return;
    }
    switch (FateOf(content, earlier, input, progress)) {
      case WaitingFate::kWithinEarlier:
      case WaitingFate::kDone:
        waiting->Remove(path);
        continue;
      case WaitingFate::kAtTheName:
        // It stays on the list until the file is finished, as the file's
        // own copy is made only with its first position.
        return;
      case WaitingFate::kToSend:
        break;
    }
    Warn({"Warnung: zuerst folgt die wartende Datei '", waiting->Shown(path),
          "'"});
    if (SendKeptContent(content, progress, files, tally))
      waiting->Remove(path);
  }
}

// Keeps what stands at the name as a waiting export (FILE.kfx/next.N) while
// another run works there, so that a terminal that replaces it before the
// next run loses nothing.
void KeepForNextRun(FileSystem* files, std::string_view content) {
  if (content.size() < kRecordLength)
    return;
  const std::string base_path = ThroughLink(InputFilePath);
  const Text base_name =
      base_path == InputFilePath ? InputFileName : Text(base_path);
  WaitingExports waiting(files, base_path, base_name);
  if (const auto kept = waiting.Keep(content)) {
    Warn({"Warnung: Eingabedatei '", InputFileName, "' wartet als '",
          waiting.Shown(*kept), "' auf den naechsten Lauf"});
  }
}

WarningContext ContextOf(const Observation& seen) {
  WarningContext context;
  context.found = seen.found;
  context.base_name = seen.base_name;
  if (seen.progress)
    context.record_name = seen.progress->shown_name();
  context.why = seen.record.stored.why;
  context.other_name = seen.record.other_name;
  if (seen.old.clash) {
    const auto shown = [&](const std::string& path) {
      return seen.base_name + Text(path.substr(seen.base_path.size()));
    };
    context.clash_from = shown(seen.old.clash->from);
    context.clash_to = shown(seen.old.clash->to);
  }
  context.recorded_target = seen.record.stored.target_text;
  if (!seen.record.damaged_waiting.empty()) {
    context.waiting_name =
        seen.base_name +
        Text(seen.record.damaged_waiting.substr(seen.base_path.size()));
  }
  return context;
}

}  // namespace

void PrintCountLine(int written) {
  Print({std::to_string(written), " Saetze kopiert aus Datei ", InputFileName,
         " \n"});
}

std::optional<int> EndBeforeSideFiles(FileState state, Observation* seen,
                                      FileSystem* files) {
  if (seen->progress)
    return std::nullopt;
  const StateRow& row = RowOf(state);
  switch (state) {
    case FileState::kNoSettings:
      // Its texts are the settings' own, printed as they were read.
      return row.exit_code;
    case FileState::kNoFile:
      Warn({"Warnung: Eingabedatei '", InputFileName,
            "' kann nicht gelesen werden"});
      PrintCountLine(0);
      return row.exit_code;
    case FileState::kUnreadable:
      // The count line too, as for a file that is not there.
      Warn({"Warnung: ", WarningFor(state, ContextOf(*seen))});
      PrintCountLine(0);
      return row.exit_code;
    default:
      break;
  }
  const Text warning = WarningFor(state, ContextOf(*seen));
  Warn({"Warnung: ", warning});
  // What stands there now may no longer be what the other run read: the
  // terminal may have written its next export into the file while it
  // works, and replace it before the next run. It waits its turn; the same
  // file again is taken off the list once it is finished.
  if (row.action == StateAction::kKeepForNextRun)
    KeepForNextRun(files, seen->input);
  return row.exit_code;
}

Transfer::Transfer(Observation* seen, FileSystem* files, Watchdog* watchdog,
                   Tally* tally)
    : seen_(seen),
      tally_(tally),
      rejects_(files, SideFileName(seen->base_path, SideFile::kRejects),
               SideFileName(seen->base_name, SideFile::kRejects)),
      doubts_(files, SideFileName(seen->base_path, SideFile::kDoubts),
              SideFileName(seen->base_name, SideFile::kDoubts)),
      checkpoint_(seen->progress.get(), &rejects_, &doubts_, seen->input,
                  ConfiguredTarget()),
      files_{&rejects_, &doubts_, &checkpoint_, watchdog},
      waiting_(files, seen->base_path, seen->base_name) {}

void Transfer::Act(FileState state) {
  // Each content before the file at the name is sent once; a state that
  // asks for them again after that stops the run.
  bool earlier_sent = false;
  bool moved = false;
  for (;;) {
    std::optional<FileState> next;
    switch (RowOf(state).action) {
      case StateAction::kMoveRecord:
        // Once: a record still elsewhere after a move is not movable.
        if (moved)
          seen_->found.record_elsewhere_movable = false;
        next = moved ? Decide(seen_->found) : MoveRecordHere();
        moved = true;
        break;
      case StateAction::kSendEarlierFirst:
        if (!earlier_sent) {
          earlier_sent = true;
          next = SendEarlierFirst();
        } else {
          // Something still waits before the file (a waiting export that
          // could not be taken off the list): nothing of the file is sent,
          // and nothing is recorded for it.
          tally_->cut_off = true;
          CloseTransfer(seen_->input, nullptr, {}, false, files_, tally_);
        }
        break;
      case StateAction::kSetAside:
        if (seen_->found.exports_waiting) {
          // Exports that came after the earlier file still go before this
          // one.
          checkpoint_.SetAside();
          tally_->earlier_file_left = true;
          next = SendEarlierFirst();
          earlier_sent = true;
          break;
        }
        SendTheFile(state);
        break;
      case StateAction::kStartOver:
      case StateAction::kSend:
      case StateAction::kLookUpFirst:
      case StateAction::kProveFromStart:
        SendTheFile(state);
        break;
      case StateAction::kNothing:
        AlreadySent(state, seen_->record.stored.position,
                    checkpoint_.shown_name(), tally_);
        break;
      case StateAction::kKeepForNextRun:
      case StateAction::kWait:
      case StateAction::kOperator:
        Stop(state);
        break;
    }
    if (!next)
      return;
    state = *next;
  }
}

std::optional<FileState> Transfer::MoveRecordHere() {
  if (!MoveRecord(seen_->files, seen_->record.other_name, seen_->base_path)) {
    // The run waits for the operator: the warning names the step.
    seen_->found.record_elsewhere_movable = false;
    return Decide(seen_->found);
  }
  Warn({"Warnung: Eingabedatei war '", seen_->record.other_name,
        "': Fortschritt, Fehler- und Zweifelsdatei uebernommen"});
  ObserveRecordAgain(seen_);
  return Decide(seen_->found);
}

std::optional<FileState> Transfer::SendEarlierFirst() {
  // The terminal replaced the file before a run that stopped early had
  // sent it all: the rest of the earlier file, as that run kept it, goes
  // first, then the exports that came while it waited. Or only exports
  // that wait: they stood at the name before this file.
  const std::string earlier = std::move(seen_->record.earlier_content);
  if (!earlier.empty()) {
    Warn({"Warnung: Eingabedatei '", InputFileName,
          "' wurde ersetzt, bevor sie fertig war: zuerst folgt der Rest "
          "der frueheren Datei"});
  }
  // The file at the name has its turn after them; should this run not
  // get there, however it ends, the terminal may replace it before the
  // next.
  const std::optional<std::string> kept = waiting_.Keep(seen_->input);
  const std::vector<std::string> waited = waiting_.Paths();
  ProgressFile* progress = seen_->progress.get();
  if (!earlier.empty())
    SendKeptContent(earlier, progress, files_, tally_);
  SendWaitingExports(earlier, seen_->input, waited, &waiting_, progress, files_,
                     tally_);
  if (!tally_->cut_off) {
    ObserveRecordAgain(seen_);
    return Decide(seen_->found);
  }
  if (kept) {
    Warn({"Warnung: Eingabedatei '", InputFileName, "' wartet als '",
          waiting_.Shown(*kept), "' auf den naechsten Lauf"});
  }
  CloseTransfer(seen_->input, nullptr, {}, false, files_, tally_);
  return std::nullopt;
}

void Transfer::SendTheFile(FileState state) {
  SendContent(seen_->input, seen_->booking_file.get(), state,
              seen_->record.stored, files_, tally_);
}

void Transfer::Stop(FileState state) {
  WarningContext context = ContextOf(*seen_);
  context.target_now = checkpoint_.target_text();
  StopIn(state, context, tally_);
  // While the run waits, the terminal may replace the file before the next
  // run: what stands at the name waits its turn, as a busy run keeps it.
  // Not where the folder is not the account's to write.
  if (!seen_->files->WriteDenied(StateFolderOf(seen_->base_path)))
    KeepForNextRun(seen_->files, seen_->input);
  CloseTransfer(seen_->input, nullptr, {}, false, files_, tally_);
}

int Transfer::Close() {
  if (!tally_->cut_off)
    waiting_.Forget(seen_->input);
  PrintCountLine(tally_->written);
  if (tally_->passed_over > 0 && tally_->record_behind) {
    Warn({"Warnung: ", std::to_string(tally_->passed_over),
          " Buchungen standen schon in der Tabelle und wurden nicht erneut "
          "gesendet: der Stand in '",
          Text(StateFolderOf(seen_->base_name)),
          "' war aelter als die Tabelle"});
  } else if (tally_->passed_over > 0) {
    Warn({"Warnung: ", std::to_string(tally_->passed_over),
          " Buchungen standen schon in der Tabelle und wurden nicht erneut "
          "gesendet"});
  }
  if (!tally_->already_sent)
    rejects_.Finish(tally_->not_written);
  CountTheStop(seen_->files, seen_->base_path,
               checkpoint_.recorded_offset().value_or(
                   seen_->record.stored.position.done),
               ContextOf(checkpoint_), tally_);
  if (tally_->cut_off && !tally_->waits_for_operator) {
    Warn(
        {"Warnung: Lauf nicht beendet: denselben Befehl noch einmal "
         "ausfuehren"});
  }
  return ExitCodeOf(*tally_);
}
