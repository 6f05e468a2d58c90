#include "config/connection_setup.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "banner.h"
#include "config/optional_setting.h"
#include "config/settings_file.h"
#include "console.h"
#include "db/data_module.h"
#include "exit_codes.h"
#include "platform.h"
#include "run_state.h"

namespace {

// The optional number `key`, or `fallback` when it is absent or no number
// (which is warned about).
int OptionalNumberOr(std::string_view key, const std::string& path,
                     int fallback) {
  int number = fallback;
  if (ReadOptionalNumber(key, path, &number) == OptionalNumber::kInvalid) {
    Warn({"Warnung: Einstellung ", key, " ist keine Zahl: es gilt ",
          std::to_string(fallback)});
  }
  return number;
}

Text LookUp(std::string_view key, const std::string& path) {
  ReadSettingsEntry("", key, 0, path);
  return CurrentEntry.value;
}

// Puts `value` behind `prefix` on every parameter line that starts with it.
void ReplaceParam(TDatabase* db, int index, std::string_view prefix,
                  std::string_view value) {
  if (!std::string_view(db->Param(index)).starts_with(prefix))
    return;
  Text line(prefix);
  line.append(value);
  db->SetParam(index, line);
}

}  // namespace

std::string SettingsPathFor(const std::string& input_path) {
  return FolderOf(input_path) + kSettingsFileName;
}

bool SettingsReady(const std::string& settings_path) {
  for (const char* key : {"LOGIN", "PASS", "DATABASE", "DB_SYSTEM"}) {
    if (LookUp(key, settings_path).empty())
      return false;
  }
  return true;
}

int LoadDbInfo() {
  const std::string path = SettingsPathFor(InputFilePath);
  const Text user = LookUp("LOGIN", path);
  const Text password = LookUp("PASS", path);
  const Text database_name = LookUp("DATABASE", path);
  DbSystem = LookUp("DB_SYSTEM", path);

  if (DebugMode) {
    Print({" DB-Informationen:\n"});
    Print({"  DbSys  = '", DbSystem, "'\n"});
    Print({"  DbName = '", database_name, "'\n"});
    Print({"  DbUsr  = '", user, "'\n"});
    Print({"  DbPwd  = '", password, "'\n"});
  }

  if (user.empty() || password.empty() || DbSystem.empty() ||
      database_name.empty()) {
    // The lookups read such a file as empty; the operator is told why, as
    // the file looks right in the editor that saved it.
    if (SettingsFileHasZeroByte(path)) {
      Warn({"Warnung: Einstellungsdatei '", SettingsPathFor(InputFileName),
            "' enthaelt Null-Bytes (Unicode?): als ANSI / Windows-1252 "
            "speichern"});
    }
    PrintBanner();
    Print({"Fehler beim Ermitteln der DB-Infos\n"});
    Print({"Quelle: '..\\..\\FILES\\KARVELION.INI'\n"});
    Print({"\n"});
    PrintUsage();
    return kExitNoSettings;
  }

  TDatabase& db = dm1->KARVELION;
  for (int i = 0; i < db.ParamCount(); ++i) {
    ReplaceParam(&db, i, "USER NAME=", user);
    ReplaceParam(&db, i, "PASSWORD=", password);
    ReplaceParam(&db, i, "ODBC DSN=", database_name);
  }
  db.SetAliasName(database_name);
  db.QueryTimeoutSeconds = OptionalNumberOr(
      "QUERY_TIMEOUT", path, TDatabase::kDefaultQueryTimeoutSeconds);
  ConnectAttempts =
      OptionalNumberOr("CONNECT_ATTEMPTS", path, kDefaultConnectAttempts);
  RetryAttempts = std::max(
      0, OptionalNumberOr("RETRY_ATTEMPTS", path, kDefaultRetryAttempts));
  RetryWaitMilliseconds = std::max(
      0,
      OptionalNumberOr("RETRY_WAIT_MS", path, kDefaultRetryWaitMilliseconds));
  RefusalsInARow = std::max(
      0, OptionalNumberOr("REFUSALS_IN_A_ROW", path, kDefaultRefusalsInARow));
  StopsInARow = std::max(
      0, OptionalNumberOr("STOPS_IN_A_ROW", path, kDefaultStopsInARow));
  TimeoutsInARow =
      OptionalNumberOr("TIMEOUTS_IN_A_ROW", path, kDefaultTimeoutsInARow);
  return 0;
}
