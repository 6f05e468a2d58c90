#ifndef KFX_STATE_SIDE_FILES_H_
#define KFX_STATE_SIDE_FILES_H_

// The files a run keeps for its booking file, named after it: the one
// place that knows their names. Beside FILE stand only the files that hold
// bookings for the operator (FILE.bad, FILE.doubt); everything else the
// runs keep lies in one folder, FILE.kfx.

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
  }
  return "";
}

inline bool KeptInStateFolder(SideFile file) {
  return file != SideFile::kRejects && file != SideFile::kDoubts;
}

// Where a side file's next content is made whole before it takes the side
// file's name (FILE.kfx/pos.new).
inline constexpr std::string_view kFreshSuffix = ".new";

// Exports waiting their turn: FILE.kfx/next.1, FILE.kfx/next.2, ...
inline constexpr std::string_view kWaitingPrefix = "next.";

// A side file set aside keeps its name plus the time:
// FILE.kfx/pos.YYYYMMDD-HHMMSS (and "-N" when that is taken).
inline constexpr char kSetAsideStamp[] = "%Y%m%d-%H%M%S";

// The folder of the runs' own files for a booking file: its path (the form
// ArgumentPath gives) or the name the console shows.
inline std::string StateFolderOf(std::string_view booking_file) {
  std::string folder(booking_file);
  folder += kStateFolderSuffix;
  return folder;
}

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

#endif  // KFX_STATE_SIDE_FILES_H_
