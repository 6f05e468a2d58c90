#ifndef KFX_STATE_SIDE_FILES_H_
#define KFX_STATE_SIDE_FILES_H_

// The files a run keeps beside its booking file, named after it: the one
// place that knows their names.

#include <string>
#include <string_view>

enum class SideFile {
  kProgress,  // FILE.pos: how far the runs on the file have got
  kRejects,   // FILE.bad: bookings that did not reach the table
  kDoubts,    // FILE.doubt: bookings that may or may not be in the table
  kCopy,      // FILE.rest: the file as a run that stopped early saw it
  kLock,      // FILE.pos.lock: held by the run that works on the files at
              // this name
};

inline std::string_view SuffixOf(SideFile file) {
  switch (file) {
    case SideFile::kProgress:
      return ".pos";
    case SideFile::kRejects:
      return ".bad";
    case SideFile::kDoubts:
      return ".doubt";
    case SideFile::kCopy:
      return ".rest";
    case SideFile::kLock:
      return ".pos.lock";
  }
  return "";
}

// Where a side file's next content is made whole before it takes the side
// file's name (FILE.pos.new).
inline constexpr std::string_view kFreshSuffix = ".new";

// Exports waiting their turn: FILE.next.1, FILE.next.2, ...
inline constexpr std::string_view kWaitingSuffix = ".next.";

// A side file set aside keeps its name plus the time: FILE.pos.YYYYMMDD-HHMMSS
// (and "-N" when that is taken).
inline constexpr char kSetAsideStamp[] = "%Y%m%d-%H%M%S";

// The side file's name from the booking file's: its path (the form
// ArgumentPath gives) or the name the console shows.
inline std::string SideFileName(std::string_view booking_file, SideFile file) {
  std::string name(booking_file);
  name += SuffixOf(file);
  return name;
}

#endif  // KFX_STATE_SIDE_FILES_H_
