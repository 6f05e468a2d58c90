#ifndef KFX_RUN_RUN_LOG_H_
#define KFX_RUN_RUN_LOG_H_

// The run log, on request (settings key LOG_FILE): every run appends a
// header line, every text it writes to standard output and standard error,
// and a closing line, so that a run by a scheduler, whose console output is
// thrown away or mailed, leaves a record. Windows-1252 like the console, CR
// LF on Windows. A log that cannot be written is warned about once and
// changes nothing else.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "console.h"
#include "crlf_line_breaks.h"
#include "file_system.h"
#include "platform.h"
#include "text.h"

class RunLog : public ConsoleSink {
 public:
  // `files` must outlive the log.
  explicit RunLog(FileSystem* files) : files_(files) {}
  RunLog(const RunLog&) = delete;
  RunLog& operator=(const RunLog&) = delete;
  // Stops taking console text.
  ~RunLog() override;

  // Opens the log at `path` (ArgumentPath form; `shown_name` as the console
  // shows it) for appending, writes `header` as its first line and takes
  // every console text from now on, passing it on as before.
  void Start(const std::string& path, const Text& shown_name,
             std::string_view header);

  // Writes `closing` as the last line of this run and closes the log.
  void Finish(std::string_view closing);

  void Out(std::string_view bytes) override;
  void Err(std::string_view line) override;
  void Flush() override;

 private:
  void Write(std::string_view bytes);
  bool WritePending();
  void GiveUp();
  void Stop();

  FileSystem* files_;
  ConsoleSink* previous_ = nullptr;
  bool installed_ = false;
  std::unique_ptr<OpenedFile> file_;
  // A log takes many small pieces: they are handed on at each flush, or
  // when this much is gathered.
  static constexpr size_t kPendingLimit = 16 * 1024;
  std::string pending_;
  Text shown_name_;
  CrLfLineBreaks line_breaks_;
};

// The log's path from the LOG_FILE value: as it is when absolute, else in
// the folder of the booking file at `input_path`.
std::string LogPathFor(const Text& value, const std::string& input_path);

// When the log at `log_path` would be the booking file at `input_path` or
// one the run keeps for it (FILE.bad, FILE.doubt, the folder FILE.kfx or
// anything in it), by any path or link: the suffix that names that file
// after the booking file's ("" for the booking file itself). Nothing
// otherwise. Such a log would send its own lines as bookings, or spoil what
// the next run reads.
std::optional<std::string> RunFileAt(const std::string& log_path,
                                     const std::string& input_path);

#endif  // KFX_RUN_RUN_LOG_H_
