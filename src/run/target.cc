/*
 * Turns the settings and the server the connection reached into target texts, and holds them
 * against the progress record before anything is sent. OpenAtTarget keeps an open connection the
 * checkpoint has already confirmed; otherwise it opens one under the watchdog and passes the
 * reached identity, or none, to the checkpoint. When the checkpoint refuses, it stops the run the
 * same way LoginRefused does, through DecideOnConnection and StopIn.
 */
#include "run/target.h"

#include <optional>

#include "console.h"
#include "db/data_module.h"
#include "run_state.h"
#include "state/side_files.h"
#include "watchdog.h"

namespace {

// The words after the server's own names are the settings', as in
// ConfiguredTarget: the rows differ by dialect and terminal too.
std::string ReachedTarget(const ServerIdentity& reached) {
  return "Server " + reached.server + ", Datenbank " + reached.database +
         ", Benutzer " + reached.user + ", DB_SYSTEM " + DbSystem +
         ", Terminal " + TerminalName;
}

}  // namespace

std::string ConfiguredTarget() {
  const TDatabase& database = dm1->KARVELION;
  constexpr std::string_view kUser = "USER NAME=";
  Text user;
  for (int i = 0; i < database.ParamCount(); ++i) {
    // Where several parameters start with the key, the last one wins; with none, the user stays
    // empty.
    if (database.Param(i).starts_with(kUser))
      user = database.Param(i).substr(kUser.size());
  }
  return "Datenquelle " + database.AliasName() + ", Benutzer " + user +
         ", DB_SYSTEM " + DbSystem + ", Terminal " + TerminalName;
}

WarningContext ContextOf(const Checkpoint& checkpoint) {
  WarningContext context;
  context.record_name = checkpoint.shown_name();
  context.base_name = BookingOfRecord(checkpoint.shown_name());
  context.recorded_target = checkpoint.recorded_target_text();
  context.target_now = checkpoint.target_text();
  return context;
}

void LoginRefused(std::string_view why, const RunFiles& files, Tally* tally) {
  ConnectionFindings connection;
  connection.login_refused = true;
  WarningContext context = ContextOf(*files.checkpoint);
  context.error = std::string(why);
  StopIn(*DecideOnConnection(connection), context, tally);
}

bool OpenAtTarget(const RunFiles& files, Tally* tally) {
  TDatabase& database = dm1->KARVELION;
  // The usual case, once per booking: the connection the run confirmed.
  if (database.Connected() &&
      files.checkpoint->TargetConfirmed(database.opened())) {
    return true;
  }
  {
    // The scope arms the watchdog only for the duration of Open, so a hanging open can be ended.
    ArmedWatchdog armed(files.watchdog);
    database.Open();
  }
  const std::optional<ServerIdentity>& reached = database.reached();
  // A server that reports no identity is passed on as nullopt, which the checkpoint may not
  // confirm.
  if (files.checkpoint->ConfirmTarget(
          reached ? std::optional(ReachedTarget(*reached)) : std::nullopt,
          database.opened())) {
    return true;
  }
  ConnectionFindings connection;
  connection.other_target = true;
  // Tells a target that differs apart from one the run could not identify.
  connection.target_told = reached.has_value();
  StopIn(*DecideOnConnection(connection), ContextOf(*files.checkpoint), tally);
  return false;
}
