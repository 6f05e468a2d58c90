/*
 * Keeps the waiting exports as files named by number in the booking file's state folder, in the
 * order of that number. Paths lists them anew on every call, so each method sees files added or
 * removed since the last one. Keep and Adopt put a file at the number after the highest, and
 * Forget removes the files the finished content covers. A file counts as holding content only when
 * ReadKeptExport reads it as a copy, so an unreadable or damaged file never matches.
 */
#include "state/waiting_exports.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "console.h"
#include "platform.h"
#include "state/kept_export.h"
#include "state/side_files.h"
#include "state/whole_file.h"

WaitingExports::WaitingExports(FileSystem* files, std::string booking_path,
                               Text shown_name)
    : files_(files),
      booking_path_(std::move(booking_path)),
      shown_name_(std::move(shown_name)) {}

std::string WaitingExports::Folder() const {
  // An empty name gives the folder's path followed by the separator, so folder + name is a path
  // inside the folder.
  return InStateFolder(booking_path_, "");
}

std::string WaitingExports::NextPath(
    const std::vector<std::string>& paths) const {
  // Paths is sorted, so the last path has the highest number: with next.1 and next.3 the next is
  // next.4, and a gap is never filled.
  const unsigned next =
      paths.empty()
          ? 1
          : *WaitingExportNumber(paths.back().substr(Folder().size())) + 1;
  return WaitingExportPath(booking_path_, next);
}

std::vector<std::string> WaitingExports::Paths() const {
  const std::string folder = Folder();
  std::vector<std::pair<unsigned, std::string>> found;
  for (const std::string& name : files_->NamesIn(folder)) {
    const std::optional<unsigned> number = WaitingExportNumber(name);
    // Only regular files count, so a folder named next.2 is not a waiting export.
    if (number && files_->KindOf(folder + name) == PathKind::kRegular)
      found.emplace_back(*number, folder + name);
  }
  // Sorted by number, not by name: next.10 comes after next.2.
  std::sort(found.begin(), found.end());
  std::vector<std::string> paths;
  for (auto& [number, path] : found)
    paths.push_back(std::move(path));
  return paths;
}

bool WaitingExports::Read(const std::string& path, std::string* content) const {
  KeptExport kept = ReadKeptExport(files_, path);
  if (kept.kind != KeptExport::Kind::kCopy)
    return false;
  *content = std::move(kept.bytes);
  return true;
}

std::optional<std::string> WaitingExports::Damaged() const {
  for (const std::string& path : Paths()) {
    if (ReadKeptExport(files_, path).kind == KeptExport::Kind::kDamaged)
      return path;
  }
  return std::nullopt;
}

bool WaitingExports::Holds(const std::string& path,
                           std::string_view content) const {
  std::string held;
  return Read(path, &held) && held == content;
}

std::optional<std::string> WaitingExports::Keep(std::string_view content) {
  const std::vector<std::string> paths = Paths();
  // Content that is already kept is not kept twice: the path of the copy that exists is returned
  // as if it had just been made.
  for (const std::string& path : paths) {
    if (Holds(path, content))
      return path;
  }
  const std::string path = NextPath(paths);
  // Kept by a run that waits for another: the folder may be new.
  if (files_->MakeFolder(StateFolderOf(booking_path_)) &&
      WriteKeptCopy(files_, path, content, /*replace=*/false))
    return path;
  Warn({"Warnung: Eingabedatei '", shown_name_, "' kann nicht als '",
        Shown(path),
        "' gesichert werden: wird sie vor dem naechsten Lauf ersetzt, fehlt "
        "sie"});
  return std::nullopt;
}

void WaitingExports::Remove(const std::string& path) {
  files_->Remove(path);
}

bool WaitingExports::Adopt(const std::string& path) {
  const std::vector<std::string> paths = Paths();
  return files_->MakeFolder(StateFolderOf(booking_path_)) &&
         files_->Rename(path, NextPath(paths));
}

bool WaitingExports::Within(const std::string& path,
                            std::string_view content) const {
  std::string held;
  // The held export must be `content` or a beginning of it; an empty export therefore counts as
  // within any content.
  return Read(path, &held) && content.starts_with(held);
}

void WaitingExports::Forget(std::string_view content) {
  for (const std::string& path : Paths()) {
    if (Within(path, content))
      Remove(path);
  }
}

bool WaitingExports::AnyBesides(std::string_view content) const {
  for (const std::string& path : Paths()) {
    if (!Within(path, content))
      return true;
  }
  return false;
}

bool WaitingExports::AnyGrownFrom(const RunPosition& position,
                                  std::string_view content) const {
  std::string waiting;
  for (const std::string& path : Paths()) {
    if (!Within(path, content) && Read(path, &waiting) &&
        BelongsTo(position, waiting)) {
      return true;
    }
  }
  return false;
}

Text WaitingExports::Shown(const std::string& path) const {
  // Shows the part of the path behind the booking file's, after the name the console shows.
  return shown_name_ + Text(path.substr(booking_path_.size()));
}
