/*
 * Gives a file a free name made of its path, a dot and a time stamp, either by renaming it
 * (SetAside) or by writing a copy beside it (CopyAside). Both return only the part after the path.
 */
#include "state/set_aside.h"

#include "platform.h"
#include "state/side_files.h"
#include "state/whole_file.h"

std::optional<std::string> SetAside(FileSystem* files,
                                    const std::string& path) {
  const std::string time = LocalTime(kSetAsideStamp);
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The first attempt uses the bare stamp. Attempt 3 adds "-3". All attempts share one time, so
    // they differ only by number.
    const std::string aside = SetAsideName(path, SetAsideStamp(time, attempt));
    if (files->Rename(path, aside))
      return aside.substr(path.size());
    // A name taken is tried again with the next number; any other failure
    // would only repeat.
    if (files->KindOf(aside) == PathKind::kMissing)
      break;
  }
  return std::nullopt;
}

std::optional<std::string> CopyAside(FileSystem* files,
                                     const std::string& path) {
  std::string content;
  if (files->KindOf(path) != PathKind::kRegular ||
      !ReadWholeFile(files, path, &content)) {
    return std::nullopt;
  }
  const std::string time = LocalTime(kSetAsideStamp);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string aside = SetAsideName(path, SetAsideStamp(time, attempt));
    if (WriteWholeFile(files, aside, content, /*replace=*/false))
      return aside.substr(path.size());
    // A refused write with the name still empty is no clash. Another number would fail the same
    // way.
    if (files->KindOf(aside) == PathKind::kMissing)
      break;
  }
  return std::nullopt;
}
