/*
 * Reads a file in one piece, and writes a file under the ".new" name before it takes the real
 * name, so a reader never finds half a file at that name.
 */
#include "state/whole_file.h"

#include <memory>

#include "state/side_files.h"

bool ReadWholeFile(FileSystem* files, const std::string& path,
                   std::string* content) {
  const std::unique_ptr<OpenedFile> file = files->OpenForReading(path);
  if (!file)
    return false;
  content->assign(file->Size(), '\0');
  return file->ReadAt(0, content->data(), content->size()) == content->size();
}

bool WriteWholeFile(FileSystem* files, const std::string& path,
                    std::string_view content, bool replace) {
  return WriteWholeFile(files, path, {content}, replace);
}

bool WriteWholeFile(FileSystem* files, const std::string& path,
                    std::initializer_list<std::string_view> parts,
                    bool replace) {
  const std::string fresh = FreshPathOf(path);
  // Any .new left at the name by an earlier write is removed, so the file below is made from
  // nothing.
  if (files->KindOf(fresh) != PathKind::kMissing)
    files->Remove(fresh);
  std::unique_ptr<OpenedFile> file = files->CreateNew(fresh);
  bool written = file != nullptr;
  std::uint64_t at = 0;
  for (const std::string_view part : parts) {
    written = written && file->WriteAt(at, part);
    at += part.size();
  }
  // The file is synced and closed before it is renamed, so the name only ever comes to content
  // that is already on the disk.
  if (written && file->Sync() && file->Close() &&
      (replace ? files->Replace(fresh, path) : files->Rename(fresh, path))) {
    return true;
  }
  // The file is closed first, then the half-written .new is removed.
  file.reset();
  files->Remove(fresh);
  return false;
}
