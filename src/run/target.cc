#include "run/target.h"

#include <optional>

#include "console.h"
#include "db/data_module.h"
#include "run_state.h"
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
    if (database.Param(i).starts_with(kUser))
      user = database.Param(i).substr(kUser.size());
  }
  return "Datenquelle " + database.AliasName() + ", Benutzer " + user +
         ", DB_SYSTEM " + DbSystem + ", Terminal " + TerminalName;
}

bool OpenAtTarget(const RunFiles& files, Tally* tally) {
  TDatabase& database = dm1->KARVELION;
  // The usual case, once per booking: the connection the run confirmed.
  if (database.Connected() &&
      files.checkpoint->TargetConfirmed(database.opened())) {
    return true;
  }
  {
    ArmedWatchdog armed(files.watchdog);
    database.Open();
  }
  const std::optional<ServerIdentity>& reached = database.reached();
  Text why;
  if (files.checkpoint->ConfirmTarget(
          reached ? std::optional(ReachedTarget(*reached)) : std::nullopt,
          database.opened(), &why)) {
    return true;
  }
  Warn({"Warnung: ", why});
  tally->waits_for_operator = true;
  tally->cut_off = true;
  return false;
}
