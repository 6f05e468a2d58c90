#include "run/run_log.h"

#include <cstdio>
#include <utility>

#include "config/connection_setup.h"
#include "platform.h"
#include "state/side_files.h"

RunLog::~RunLog() {
  Stop();
}

void RunLog::Start(const std::string& path, const Text& shown_name,
                   std::string_view header) {
  shown_name_ = shown_name;
  // Never through a symbolic link, as for every file the tool writes.
  file_ = files_->KindOf(path) == PathKind::kMissing
              ? files_->CreateNew(path)
              : files_->OpenForAppending(path);
  if (!file_) {
    Warn({"Warnung: Protokolldatei '", shown_name_,
          "' kann nicht geschrieben werden"});
    return;
  }
  pending_.reserve(kPendingLimit);
  const auto console = HoldConsole();
  previous_ = g_console_sink;
  g_console_sink = this;
  installed_ = true;
  Write(header);
  Write("\n");
}

void RunLog::Finish(std::string_view closing) {
  // The watchdog's thread may end the run through here, the run's own
  // thread print through this log.
  const auto console = HoldConsole();
  if (!file_)
    return;
  Write(closing);
  Write("\n");
  Stop();
}

void RunLog::Stop() {
  const auto console = HoldConsole();
  if (installed_) {
    g_console_sink = previous_;
    installed_ = false;
  }
  if (!file_)
    return;
  const bool written = WritePending();
  const std::unique_ptr<OpenedFile> file = std::move(file_);
  if (!file->Close() || !written) {
    Warn({"Warnung: Protokolldatei '", shown_name_,
          "' kann nicht geschrieben werden"});
  }
}

void RunLog::Out(std::string_view bytes) {
  if (previous_ != nullptr)
    previous_->Out(bytes);
  else
    WriteStandardOutput(bytes);
  Write(bytes);
}

void RunLog::Err(std::string_view line) {
  if (previous_ != nullptr)
    previous_->Err(line);
  else
    WriteStandardError(line);
  Write(line);
}

void RunLog::Flush() {
  if (previous_ != nullptr)
    previous_->Flush();
  else
    std::fflush(stdout);
  if (file_ && !WritePending())
    GiveUp();
}

void RunLog::Write(std::string_view bytes) {
  if (!file_)
    return;
  const std::string_view text =
      kTextFilesUseCrLf ? line_breaks_.Convert(bytes) : bytes;
  if (pending_.size() + text.size() > kPendingLimit && !WritePending()) {
    GiveUp();
    return;
  }
  if (text.size() < kPendingLimit) {
    pending_.append(text);
  } else if (!file_->Append(text)) {
    GiveUp();
  }
}

bool RunLog::WritePending() {
  const bool written = pending_.empty() || file_->Append(pending_);
  pending_.clear();
  return written;
}

void RunLog::GiveUp() {
  // Said once: the log goes, the run stays as it is.
  file_.reset();
  pending_.clear();
  Stop();
  Warn({"Warnung: Protokolldatei '", shown_name_,
        "' kann nicht geschrieben werden"});
}

std::string LogPathFor(const Text& value, const std::string& input_path) {
  const std::string path = PathFromText(value);
  if (IsAbsolutePath(path))
    return path;
  return FolderOf(input_path) + path;
}

std::optional<std::string> RunFileAt(const std::string& log_path,
                                     const std::string& input_path) {
  const std::string kept[] = {
      "",
      SideFileName("", SideFile::kRejects),
      SideFileName("", SideFile::kDoubts),
      // The runs' folder: a log made there first would keep it from being
      // made.
      StateFolderOf(""),
  };
  for (const std::string& suffix : kept) {
    if (PathsNameOneFile(log_path, input_path + suffix))
      return suffix;
  }
  // Anything in that folder, there or to come: the record and its fresh
  // state, the copy, a waiting export, which a log would spoil or be sent
  // as bookings.
  const std::string state_folder = StateFolderOf(ThroughLink(input_path));
  const std::string log_folder = FolderOf(log_path);
  if (!log_folder.empty() &&
      PathsNameOneFile(log_folder.substr(0, log_folder.size() - 1),
                       state_folder)) {
    return InStateFolder("", log_path.substr(log_folder.size()));
  }
  return std::nullopt;
}
