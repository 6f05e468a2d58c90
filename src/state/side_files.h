#ifndef KFX_STATE_SIDE_FILES_H_
#define KFX_STATE_SIDE_FILES_H_

// The files a run keeps for its booking file, named after it: the one
// place that knows their names. Beside FILE stand only the files that hold
// bookings for the operator (FILE.bad, FILE.doubt); everything else the
// runs keep lies in one folder, FILE.kfx.

#include <optional>
#include <string>
#include <string_view>

#include "platform.h"

enum class SideFile {
  kProgress,  // FILE.kfx/pos: how far the runs on the file have got
  kRejects,   // FILE.bad: bookings that did not reach the table
  kDoubts,    // FILE.doubt: bookings that may or may not be in the table
  kCopy,      // FILE.kfx/rest: the file as a run that stopped early saw it
  kLock,      // FILE.kfx/lock: held by the run that works on the files at
              // this name
  kStops,     // FILE.kfx/stops: runs in a row stopped by the same cause
};

// The folder beside FILE that holds the runs' own files.
inline constexpr std::string_view kStateFolderSuffix = ".kfx";

// The names in it, and beside FILE for the two that stand there.
inline std::string_view NameOf(SideFile file) {
  switch (file) {
    case SideFile::kProgress:
      return "pos";
    case SideFile::kRejects:
      return ".bad";
    case SideFile::kDoubts:
      return ".doubt";
    case SideFile::kCopy:
      return "rest";
    case SideFile::kLock:
      return "lock";
    case SideFile::kStops:
      return "stops";
  }
  return "";
}

inline bool KeptInStateFolder(SideFile file) {
  return file != SideFile::kRejects && file != SideFile::kDoubts;
}

// Where a side file's next content is made whole before it takes the side
// file's name (FILE.kfx/pos.new).
inline constexpr std::string_view kFreshSuffix = ".new";

inline std::string FreshPathOf(std::string_view path) {
  std::string fresh(path);
  fresh += kFreshSuffix;
  return fresh;
}

// Whether `path` (or a bare name) is one a file is made whole under.
inline bool IsFreshPath(std::string_view path) {
  return path.ends_with(kFreshSuffix);
}

// The path the file made whole at `fresh` takes; nothing when it is none.
std::optional<std::string_view> PathOfFresh(std::string_view fresh);

// Exports waiting their turn: FILE.kfx/next.1, FILE.kfx/next.2, ...
inline constexpr std::string_view kWaitingPrefix = "next.";

// The name in the folder of the `number`th (1, 2, ...).
std::string WaitingExportName(unsigned number);

// The number of the waiting export named `name` in the folder, as the runs
// give it (digits, no leading zero, within unsigned); nothing when the name
// is no waiting export's.
std::optional<unsigned> WaitingExportNumber(std::string_view name);

// Whether `name` in the folder is of the waiting exports' form, a number
// behind it or not: such names are the waiting exports' business, never
// moved or touched as another side file.
inline bool NamedAsWaiting(std::string_view name) {
  return name.starts_with(kWaitingPrefix);
}

// A side file set aside keeps its name plus the time:
// FILE.kfx/pos.YYYYMMDD-HHMMSS (and "-N" when that is taken).
inline constexpr char kSetAsideStamp[] = "%Y%m%d-%H%M%S";

// The stamp for `time` (LocalTime(kSetAsideStamp)) at the `attempt`th try:
// the time alone at the first (0), "-attempt" behind it after.
std::string SetAsideStamp(std::string_view time, int attempt);

// Whether `text` is a stamp: YYYYMMDD-HHMMSS, maybe "-" and digits.
bool IsSetAsideStamp(std::string_view text);

// The name the file at `path` is set aside under.
std::string SetAsideName(std::string_view path, std::string_view stamp);

// The stamp of `name` where it is that of the file at `path` set aside;
// nothing otherwise.
std::optional<std::string_view> SetAsideStampOf(std::string_view name,
                                                std::string_view path);

// The folder of the runs' own files for a booking file: its path (the form
// ArgumentPath gives) or the name the console shows.
inline std::string StateFolderOf(std::string_view booking_file) {
  std::string folder(booking_file);
  folder += kStateFolderSuffix;
  return folder;
}

// The booking file whose folder is `name` (a name in a folder, which the
// folder of a booking file of no name cannot be); nothing when it is none.
std::optional<std::string_view> BookingOfStateFolder(std::string_view name);

// A name in that folder.
inline std::string InStateFolder(std::string_view booking_file,
                                 std::string_view name) {
  std::string path = StateFolderOf(booking_file);
  path += kPathSeparator;
  path += name;
  return path;
}

// The side file's name from the booking file's.
inline std::string SideFileName(std::string_view booking_file, SideFile file) {
  if (KeptInStateFolder(file))
    return InStateFolder(booking_file, NameOf(file));
  std::string name(booking_file);
  name += NameOf(file);
  return name;
}

// A waiting export's path.
inline std::string WaitingExportPath(std::string_view booking_file,
                                     unsigned number) {
  return InStateFolder(booking_file, WaitingExportName(number));
}

// The booking file's path from its progress record's.
inline std::string BookingOfRecord(std::string_view record_path) {
  const size_t own = SideFileName("", SideFile::kProgress).size();
  return std::string(record_path.substr(0, record_path.size() - own));
}

// How a warning names every file of a booking file, for the operator.
inline constexpr std::string_view kSideFilesShown =
    "(.bad, .doubt und Ordner .kfx)";

// The names earlier versions kept beside FILE, taken over into the folder
// on first use: FILE.pos, FILE.rest, FILE.next.N, FILE.pos.YYYYMMDD-HHMMSS,
// and their lock FILE.pos.lock.
namespace old_layout {

inline constexpr std::string_view kProgress = ".pos";
inline constexpr std::string_view kCopy = ".rest";
inline constexpr std::string_view kLock = ".pos.lock";
inline constexpr std::string_view kWaiting = ".next.";

}  // namespace old_layout

namespace old_layout {

enum class Kind {
  kProgress,  // FILE.pos
  kCopy,      // FILE.rest
  kWaiting,   // FILE.next.N
  kSetAside,  // FILE.pos.YYYYMMDD-HHMMSS[-N]
  kLock,      // FILE.pos.lock
};

// A name of the earlier layout, for a booking file of a given name.
struct Name {
  Kind kind = Kind::kProgress;
  // kWaiting: N as written. Digits with no leading zero, unbounded: every
  // such file an earlier version may have made is taken over.
  std::string number;
  // kSetAside: the stamp behind ".pos.".
  std::string stamp;
  // Behind it ".new": a file half made (kProgress, kCopy, kWaiting only).
  bool half_made = false;

  bool operator==(const Name&) const = default;
};

// The path of `name` beside the booking file at `booking_file`.
std::string PathOf(std::string_view booking_file, const Name& name);

// What `name` in the booking file's folder is for the booking file named
// `base` (no folder); nothing when it is no name of the earlier layout.
std::optional<Name> Parse(std::string_view base, std::string_view name);

// Where the file of `name` goes in FILE.kfx (not for a lock or a half-made
// file, which are not taken over).
std::string TakenOverPath(std::string_view booking_file, const Name& name);

// The booking file whose earlier progress record is `name` (a name in a
// folder); nothing when it is none.
std::optional<std::string_view> BookingOfRecord(std::string_view name);

}  // namespace old_layout

#endif  // KFX_STATE_SIDE_FILES_H_
