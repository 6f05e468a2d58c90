#ifndef KFX_CONFIG_CONNECTION_SETUP_H_
#define KFX_CONFIG_CONNECTION_SETUP_H_

#include <string>

inline constexpr char kSettingsFileName[] = "DHWEB05S.TXT";

// The settings file beside `input_path`: its directory part (up to and
// including the last "\" or ":", on POSIX also "/") followed by
// DHWEB05S.TXT.
std::string SettingsPathFor(const std::string& input_path);

// Whether the settings file at `settings_path` names user, password, data
// source and database system: what LoadDbInfo needs, read without a word.
bool SettingsReady(const std::string& settings_path);

// Reads user, password, data source and database system from the settings
// file beside the input file, shows them in debug mode, and writes them into
// dm1's connection. Returns 0, or 5 after printing the settings error when
// one of them is missing; a settings file that holds a zero byte (saved as
// UTF-16) has none of them, and one warning on standard error says so.
int LoadDbInfo();

#endif  // KFX_CONFIG_CONNECTION_SETUP_H_
