#include "run/status.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "bookings/record.h"
#include "config/connection_setup.h"
#include "console.h"
#include "exit_codes.h"
#include "run/observation.h"
#include "state/file_state.h"
#include "state/record_facts.h"
#include "state/side_files.h"
#include "state/stop_streak.h"
#include "state/waiting_exports.h"

// Its texts are English, as the operator's page whose table it quotes: one
// source for both, and the words an operator searches that page for.

namespace {

// What `--status` tells of one file.
struct FileStatus {
  Text file;
  const StateRow* row = nullptr;
  int exit_code = 0;
  std::uint64_t this_file = 0;  // bookings of the file at the name
  // The booking a run had in flight: the next run looks it up and sends it
  // only where it is not in the table.
  std::uint64_t in_flight = 0;
  std::uint64_t earlier = 0;  // of the earlier export's copy, sent first
  Text earlier_name;
  struct Waiting {
    Text name;
    std::uint64_t bookings = 0;
    std::string note;  // how the next run treats it, where not sent
  };
  std::vector<Waiting> waiting;
  std::uint64_t rejects = 0;
  Text reject_name;
  std::uint64_t doubts = 0;
  Text doubt_name;
  std::string sent_to;
  std::string asks;  // what the next run asks the database first
  // The runs before that stopped in a row at the same booking for the same
  // cause.
  StopStreak stops;
  std::uint64_t Total() const {
    std::uint64_t total = this_file + earlier;
    for (const Waiting& export_waiting : waiting)
      total += export_waiting.note.empty() ? export_waiting.bookings : 0;
    return total;
  }
};

// Bookings to send of `content` past `position`, the one in flight apart.
void RestOf(std::string_view content, const RunPosition& position,
            std::uint64_t* rest, std::uint64_t* in_flight) {
  if (position.done >= content.size())
    return;
  *rest = CountBookings(content.substr(position.done));
  if (position.in_flight && *rest > 0) {
    --*rest;
    ++*in_flight;
  }
}

// The record under the file's other name, which the next run takes over:
// the rest of the file past it.
void CountFromOtherName(const Observation& seen, FileStatus* status) {
  ProgressFile other(seen.files,
                     SideFileName(seen.record.other_name, SideFile::kProgress),
                     "");
  const StoredProgress stored = other.Read();
  if (stored.kind == StoredProgress::Kind::kFound &&
      BelongsTo(stored.position, seen.input)) {
    RestOf(seen.input, stored.position, &status->this_file, &status->in_flight);
  } else {
    status->this_file = CountBookings(seen.input);
  }
}

// What the next run sends, in the order it sends it, as the row says.
void CountWhatWaits(FileState state, Observation* seen, FileStatus* status) {
  const RunPosition& position = seen->record.stored.position;
  switch (RowOf(state).action) {
    case StateAction::kStartOver:
    case StateAction::kProveFromStart:
      status->this_file = CountBookings(seen->input);
      break;
    case StateAction::kSend:
    case StateAction::kLookUpFirst:
      RestOf(seen->input, position, &status->this_file, &status->in_flight);
      break;
    case StateAction::kSendEarlierFirst:
    case StateAction::kSetAside:
      // A file that is a beginning of the earlier export is sent with it.
      if (!seen->found.prefix_of_kept)
        status->this_file = CountBookings(seen->input);
      if (!seen->record.earlier_content.empty()) {
        RestOf(seen->record.earlier_content, position, &status->earlier,
               &status->in_flight);
        status->earlier_name = SideFileName(seen->base_name, SideFile::kCopy);
      }
      break;
    case StateAction::kMoveRecord:
      CountFromOtherName(*seen, status);
      break;
    case StateAction::kNothing:
      break;
    case StateAction::kKeepForNextRun:
    case StateAction::kWait:
    case StateAction::kOperator:
      // Nothing is sent before the state ends: what waits is what the
      // run after that sends.
      if (seen->record.stored.kind == StoredProgress::Kind::kFound &&
          seen->found.belongs) {
        RestOf(seen->input, position, &status->this_file, &status->in_flight);
      } else {
        status->this_file = CountBookings(seen->input);
      }
      break;
  }
  if (!seen->progress)
    return;
  const WaitingExports waiting(seen->files, seen->base_path, seen->base_name);
  // Beside a file sent to its end, an export waits for the terminal's next
  // one: the next run sends nothing.
  bool after_the_file = RowOf(state).action == StateAction::kNothing;
  for (const std::string& path : waiting.Paths()) {
    FileStatus::Waiting entry{waiting.Shown(path), 0, ""};
    std::string content;
    if (!waiting.Read(path, &content)) {
      entry.note = "unreadable";
    } else if (after_the_file) {
      entry.bookings = CountBookings(content);
      entry.note =
          "newer than this file: sent after the terminal's next "
          "export comes";
    } else {
      switch (FateOf(content, seen->record.earlier_content, seen->input,
                     seen->progress.get())) {
        case WaitingFate::kWithinEarlier:
          entry.note = "a beginning of the earlier export: not sent again";
          break;
        case WaitingFate::kAtTheName:
          entry.note = "a beginning of this file: sent with it";
          after_the_file = true;
          break;
        case WaitingFate::kDone:
          entry.note = "sent already: removed by the next run";
          break;
        case WaitingFate::kToSend:
          entry.bookings = CountBookings(content);
          break;
      }
    }
    status->waiting.push_back(entry);
  }
}

// The exit code of the row: the run's, where the bookings it sends
// decide it, as it stands now.
int ExitCodeOf(const StateRow& row, const Observation& seen,
               const FileStatus& status) {
  if (row.exit_code >= 0)
    return row.exit_code;
  if (status.Total() + status.in_flight > 0)
    return kExitNotFinished;
  const RunPosition& position = seen.record.stored.position;
  return position.rejected_bytes > 0 || position.doubtful > 0
             ? kExitNotAllWritten
             : kExitDone;
}

// What the next run learns only from the database, said plainly.
std::string WhatTheRunAsks(FileState state, const Observation& seen,
                           const StopStreak& stops) {
  const RunPosition& position = seen.record.stored.position;
  const StateAction action = RowOf(state).action;
  if (action != StateAction::kStartOver && action != StateAction::kSend &&
      action != StateAction::kLookUpFirst &&
      action != StateAction::kProveFromStart &&
      action != StateAction::kSendEarlierFirst) {
    return "";
  }
  // The first call of the run: where the login is refused, or the data
  // source unknown, nothing is sent.
  std::string asks =
      "whether the data source and the login are accepted (else "
      "login-refused, 6)";
  if (position.target_reported) {
    asks +=
        "; whether the database is still the one the file was sent to "
        "(else other-target, 6, or target-untold, 6, where it no longer "
        "says who it is)";
  }
  asks +=
      "; whether it takes the bookings (the same refusal of the statement "
      "for several in a row: refused-everything, 6)";
  if (action == StateAction::kLookUpFirst ||
      action == StateAction::kProveFromStart) {
    asks +=
        "; which bookings of the file are in the table already (they are "
        "passed over; no answer: behind-no-database, 4; refused: "
        "behind-look-up-refused, 6)";
  }
  if (stops.runs > 0) {
    asks += "; whether it gets past booking " +
            std::to_string(stops.offset / kRecordLength + 1) +
            ", where the last runs stopped (else, once STOPS_IN_A_ROW runs "
            "in a row stopped there: stops-in-a-row, 6)";
  }
  return asks;
}

FileStatus StatusOf(FileSystem* files, const std::string& path,
                    const Text& shown_name) {
  FileStatus status;
  status.file = shown_name;
  Observation seen = Observe(files, path, shown_name, LockMode::kProbe,
                             SettingsReady(SettingsPathFor(path)));
  const FileState state = Decide(seen.found);
  status.row = &RowOf(state);
  CountWhatWaits(state, &seen, &status);
  if (seen.progress) {
    const std::int64_t reject_bytes =
        seen.files->SizeAt(SideFileName(seen.base_path, SideFile::kRejects));
    status.rejects = reject_bytes > 0 ? reject_bytes / kRecordLength : 0;
    status.reject_name = SideFileName(seen.base_name, SideFile::kRejects);
    if (seen.record.stored.kind == StoredProgress::Kind::kFound)
      status.doubts = seen.record.stored.position.doubtful;
    status.doubt_name = SideFileName(seen.base_name, SideFile::kDoubts);
    status.sent_to = seen.record.stored.target_text;
  }
  if (seen.progress)
    status.stops = ReadStopStreak(seen.files, seen.base_path);
  status.asks = WhatTheRunAsks(state, seen, status.stops);
  status.exit_code = ExitCodeOf(*status.row, seen, status);
  return status;
}

std::string Bookings(std::uint64_t count) {
  return std::to_string(count) + (count == 1 ? " booking" : " bookings");
}

void Line(std::string_view label, const std::string& value) {
  Print({label, ": ", value, "\n"});
}

void PrintText(const FileStatus& status) {
  Line("file", status.file);
  Line("state", std::string(status.row->name));
  Line("meaning", std::string(status.row->meaning));
  Line("this file", Bookings(status.this_file) + " to send");
  if (status.in_flight > 0) {
    Line("in flight", Bookings(status.in_flight) +
                          ": looked up first, sent only where not in the "
                          "table");
  }
  if (!status.earlier_name.empty()) {
    Line("earlier export", Bookings(status.earlier) + " to send first (" +
                               status.earlier_name + ")");
  }
  for (const FileStatus::Waiting& waiting : status.waiting) {
    Line("waiting export",
         waiting.name + ": " +
             (waiting.note == "unreadable"
                  ? waiting.note
                  : Bookings(waiting.bookings) +
                        (waiting.note.empty() ? ""
                                              : " (" + waiting.note + ")")));
  }
  if (status.rejects > 0) {
    Line("reject file", status.reject_name + ": " + Bookings(status.rejects) +
                            " not written, to send by hand");
  }
  if (status.doubts > 0) {
    Line("doubt file", status.doubt_name + ": " + Bookings(status.doubts) +
                           " to check against the table");
  }
  if (!status.sent_to.empty())
    Line("sent to", status.sent_to);
  if (status.stops.runs > 0) {
    Line("stops in a row",
         std::to_string(status.stops.runs) + " at booking " +
             std::to_string(status.stops.offset / kRecordLength + 1) + " (" +
             status.stops.cause + ")");
  }
  if (!status.asks.empty())
    Line("the next run asks", status.asks);
  if (!status.row->step.empty())
    Line("step", std::string(status.row->step));
  Line("exit code", std::to_string(status.exit_code));
}

// A JSON string: the file's names and texts are bytes of Windows-1252 or
// UTF-8; bytes past ASCII are written as they are where they form UTF-8,
// and as Latin-1 characters otherwise, so that the output is always JSON.
std::string Quoted(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (byte < 0x20 || byte >= 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      quoted += escaped;
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

std::string Json(const FileStatus& status) {
  std::string json =
      "{\"file\": " + Quoted(status.file) +
      ", \"state\": " + Quoted(status.row->name) +
      ", \"exit_code\": " + std::to_string(status.exit_code) +
      ", \"bookings_waiting\": " + std::to_string(status.Total()) +
      ", \"in_flight\": " + std::to_string(status.in_flight) +
      ", \"this_file\": " + std::to_string(status.this_file) +
      ", \"earlier_export\": " + std::to_string(status.earlier) +
      ", \"waiting_exports\": [";
  for (size_t i = 0; i < status.waiting.size(); ++i) {
    const FileStatus::Waiting& waiting = status.waiting[i];
    json +=
        std::string(i == 0 ? "" : ", ") + "{\"name\": " + Quoted(waiting.name) +
        ", \"bookings\": " + std::to_string(waiting.bookings) +
        ", \"sent_next\": " + (waiting.note.empty() ? "true" : "false") + "}";
  }
  json += "], \"rejects\": " + std::to_string(status.rejects) +
          ", \"doubts\": " + std::to_string(status.doubts) +
          ", \"sent_to\": " + Quoted(status.sent_to) +
          ", \"stops_in_a_row\": " + std::to_string(status.stops.runs) +
          ", \"meaning\": " + Quoted(status.row->meaning) +
          ", \"step\": " + Quoted(status.row->step) + "}";
  return json;
}

}  // namespace

int ShowStatus(FileSystem* files, const std::vector<std::string>& paths,
               const std::vector<Text>& shown_names, bool json) {
  int exit_code = kExitDone;
  if (json)
    Print({"[\n"});
  for (size_t i = 0; i < paths.size(); ++i) {
    const FileStatus status = StatusOf(files, paths[i], shown_names[i]);
    exit_code = std::max(exit_code, status.exit_code);
    if (json) {
      Print({"  ", Json(status), i + 1 < paths.size() ? ",\n" : "\n"});
    } else {
      if (i > 0)
        Print({"\n"});
      PrintText(status);
    }
  }
  if (json)
    Print({"]\n"});
  return exit_code;
}

bool AsksForStatus(int argc, char** argv, bool* json,
                   std::vector<int>* file_arguments, bool* refused) {
  if (argc < 2 || std::string_view(argv[1]) != "--status")
    return false;
  *json = false;
  *refused = false;
  for (int i = 2; i < argc; ++i) {
    const std::string_view argument(argv[i]);
    if (argument == "--json" && !*json && file_arguments->empty())
      *json = true;
    else if (argument.starts_with("--"))
      *refused = true;
    else
      file_arguments->push_back(i);
  }
  *refused = *refused || file_arguments->empty();
  return true;
}
