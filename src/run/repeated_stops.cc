#include "run/repeated_stops.h"

#include <optional>
#include <string_view>

#include "bookings/record.h"
#include "db/data_module.h"
#include "db/db_errors.h"
#include "state/file_state.h"
#include "state/stop_streak.h"

namespace {

// What the stop is, where the run after it may meet the same: nothing for
// a failure the next run does not meet again by itself (a refusal, which
// made a reject or a state of its own).
std::optional<std::string_view> KindOfStop(CallFailure failure) {
  switch (failure) {
    case CallFailure::kNotOpened:
      return "keine Verbindung";
    case CallFailure::kTimedOut:
      return "nicht innerhalb QUERY_TIMEOUT beantwortet";
    case CallFailure::kConnectionLost:
    case CallFailure::kOutcomeUnknown:
      return "keine Antwort";
    case CallFailure::kOfTheMoment:
      return "gerade nicht angenommen";
    case CallFailure::kAnswered:
    case CallFailure::kLoginRefused:
      break;
  }
  return std::nullopt;
}

}  // namespace

void CountTheStop(FileSystem* files, const std::string& booking_file,
                  std::uint64_t stopped_at, WarningContext context,
                  Tally* tally) {
  if (!tally->cut_off) {
    ClearStopStreak(files, booking_file);
    return;
  }
  const std::optional<TDatabase::Failure>& failure =
      dm1->KARVELION.last_failure();
  if (tally->waits_for_operator || !failure)
    return;
  const std::optional<std::string_view> kind = KindOfStop(failure->failure);
  if (!kind)
    return;
  const std::string_view what = failure->what;
  StopStreak stop;
  stop.cause =
      std::string(*kind) + ": " + std::string(what.substr(0, what.find('\n')));
  stop.offset = stopped_at;
  const StopStreak before = ReadStopStreak(files, booking_file);
  stop.runs = before.runs > 0 && before.SameStopAs(stop) ? before.runs + 1 : 1;
  WriteStopStreak(files, booking_file, stop);
  ConnectionFindings connection;
  connection.stops_in_a_row = stop.runs;
  const std::optional<FileState> state = DecideOnConnection(connection);
  if (!state)
    return;
  context.error = stop.cause;
  context.stops = stop.runs;
  context.stop_booking = stopped_at / kRecordLength + 1;
  StopIn(*state, context, tally);
}
