#ifndef KFX_STATE_SET_ASIDE_H_
#define KFX_STATE_SET_ASIDE_H_

#include <optional>
#include <string>

#include "file_system.h"

// Gives the file at `path` a new name that sorts by time, its old one plus
// ".YYYYMMDD-HHMMSS" (and "-N" when that is taken), so that the name is
// free and nothing it held is lost. Returns the suffix, or nothing when the
// file could not be renamed.
std::optional<std::string> SetAside(FileSystem* files, const std::string& path);

// Keeps a copy of the plain file at `path` under such a name, leaving the
// file itself where it is, for its replacement to take its name in one
// step: a run cut off in between still finds it there. Returns the suffix,
// or nothing when it is no plain file or could not be copied.
std::optional<std::string> CopyAside(FileSystem* files,
                                     const std::string& path);

#endif  // KFX_STATE_SET_ASIDE_H_
