#ifndef KFX_STATE_MOVED_RECORD_H_
#define KFX_STATE_MOVED_RECORD_H_

// A booking file is known by what it is, not by its name: renamed after a
// run was cut off (a scheduler's wrapper takes FILE as FILE.run), or reached
// through a second name (a hard link), it finds the progress record its
// runs kept under the other name, with their reject and doubt files.

#include <optional>
#include <string>
#include <string_view>

#include "file_system.h"

// Looks in the folder of `booking_path` for a progress record kept under
// another name for the file `identity` names (in that name's folder, or
// beside it as an earlier version kept it), that still belongs to its
// content `input`. Returns that other name of the booking file (its path),
// or nothing. Where several do, the one that got furthest.
std::optional<std::string> FindRecordUnderOtherName(
    FileSystem* files, const std::string& booking_path,
    const FileIdentity& identity, std::string_view input);

// Moves the progress record, reject file and doubt file kept under
// `old_path` to the names of `new_path`, and the rest of its folder: the
// copy and records set aside, and the exports waiting there, which follow
// those waiting at the new name. Files of another booking file standing at
// the new names are kept under a time-stamped name first, a finished record
// replaced. The old name's files of the earlier layout are taken into its
// folder first. False when the record could not be moved, or a run at the
// old name works on it.
bool MoveRecord(FileSystem* files, const std::string& old_path,
                const std::string& new_path);

#endif  // KFX_STATE_MOVED_RECORD_H_
