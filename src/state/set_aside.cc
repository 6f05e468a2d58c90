#include "state/set_aside.h"

#include "platform.h"
#include "state/side_files.h"

std::optional<std::string> SetAside(FileSystem* files,
                                    const std::string& path) {
  const std::string stamp = "." + LocalTime(kSetAsideStamp);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string suffix =
        attempt == 0 ? stamp : stamp + "-" + std::to_string(attempt);
    if (files->Rename(path, path + suffix))
      return suffix;
    // A name taken is tried again with the next number; any other failure
    // would only repeat.
    if (files->KindOf(path + suffix) == PathKind::kMissing)
      break;
  }
  return std::nullopt;
}
