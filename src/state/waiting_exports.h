#ifndef KFX_STATE_WAITING_EXPORTS_H_
#define KFX_STATE_WAITING_EXPORTS_H_

// Exports the terminal put at a booking file's name while the runs had not
// yet sent an earlier file there to the end (the database out of reach for
// days, say): FILE.kfx/next.1, FILE.kfx/next.2, ... in the order they came.
// Each is sent after the earlier file and before the file then at the name, and
// removed once it is finished.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "file_system.h"
#include "state/progress_file.h"
#include "text.h"

class WaitingExports {
 public:
  // `booking_path`: the booking file's path, the side files' names are
  // made from; `shown_name`: as the console shows it.
  WaitingExports(FileSystem* files, std::string booking_path, Text shown_name);

  // The waiting exports' paths, oldest first.
  std::vector<std::string> Paths() const;

  // The content of a waiting export; false when it cannot be read.
  bool Read(const std::string& path, std::string* content) const;

  // Keeps `content` as the newest waiting export, unless one of them holds
  // it already. Its path; nothing when it cannot be kept (said on standard
  // error).
  std::optional<std::string> Keep(std::string_view content);

  void Remove(const std::string& path);

  // Renames the waiting export at `path` (another name's) to follow the
  // newest one here; false when that fails.
  bool Adopt(const std::string& path);

  // Removes the waiting exports that hold `content` or a beginning of it
  // (the terminal appended to the export while it waited, or exported the
  // day again with more): it is finished, and they with it.
  void Forget(std::string_view content);

  // The first waiting export whose checksums do not hold: it is no other
  // export, and nothing after it may go first. One that cannot be opened
  // just now is not damaged: the run that tries to send it stops.
  std::optional<std::string> Damaged() const;

  // Whether an export waits that is not `content` or a beginning of it.
  bool AnyBesides(std::string_view content) const;

  // Whether an export waits that is not `content` or a beginning of it and
  // begins with what `position` hashed: the file the position was recorded
  // for, grown.
  bool AnyGrownFrom(const RunPosition& position,
                    std::string_view content) const;

  // How the console shows the waiting export at `path`.
  Text Shown(const std::string& path) const;

 private:
  // The folder they are kept in, ending in its separator.
  std::string Folder() const;
  // The name for an export after the waiting ones at `paths`.
  std::string NextPath(const std::vector<std::string>& paths) const;
  // Whether the waiting export at `path` holds `content`.
  bool Holds(const std::string& path, std::string_view content) const;
  // Whether it holds `content` or a beginning of it.
  bool Within(const std::string& path, std::string_view content) const;

  FileSystem* files_;
  std::string booking_path_;
  Text shown_name_;
};

#endif  // KFX_STATE_WAITING_EXPORTS_H_
