#ifndef KFX_STATE_WHOLE_FILE_H_
#define KFX_STATE_WHOLE_FILE_H_

// Side files that hold a booking file's whole content (its copy, a waiting
// export): read at once, and written whole before they take their name.

#include <initializer_list>
#include <string>
#include <string_view>

#include "file_system.h"

// The content of the regular file at `path`; false when it cannot be read.
bool ReadWholeFile(FileSystem* files, const std::string& path,
                   std::string* content);

// Writes `content` under `path` plus ".new", puts it on the disk and gives
// it the name `path`: replacing what stands there when `replace`, else only
// when the name is free. False when any step fails; nothing is left at
// the ".new" name then.
bool WriteWholeFile(FileSystem* files, const std::string& path,
                    std::string_view content, bool replace);
// The same for a content in `parts`, one after the other: a header need not
// be put before a large content in memory.
bool WriteWholeFile(FileSystem* files, const std::string& path,
                    std::initializer_list<std::string_view> parts,
                    bool replace);

#endif  // KFX_STATE_WHOLE_FILE_H_
