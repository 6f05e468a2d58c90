/*
 * Gives the folder with its trailing separator, or empty: "a/b.txt" gives "a/".
 */
#include "platform.h"

std::string FolderOf(const std::string& path) {
  const size_t last = path.find_last_of(kDirectorySeparators);
  return last == std::string::npos ? std::string() : path.substr(0, last + 1);
}
