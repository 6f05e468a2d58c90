#ifndef KFX_STATE_DOUBT_FILE_H_
#define KFX_STATE_DOUBT_FILE_H_

// Bookings that may or may not be in the table: the one a run had on its
// way to the database when it was cut off, when the next run cannot look it
// up. Sending it blind could write it twice, dropping it could lose it; it
// is kept as its original record beside the booking file ("<input>.doubt")
// for the operator to check, and the run goes on.

#include <string>
#include <string_view>

#include "file_system.h"
#include "text.h"

class DoubtFile {
 public:
  // `path` in the form ArgumentPath gives; `shown_name` as the console
  // shows it. `files` must outlive the object.
  DoubtFile(FileSystem* files, std::string path, Text shown_name);

  // The run continues one that was cut off, which had kept `count` bookings
  // in the file.
  void Continue(int count) { count_ = count; }

  // Appends `record` to the file, creating it when missing (never through a
  // symbolic link), and says on standard error why it is there. A record
  // that is already the file's last (kept by a run cut off before its
  // position moved past it) is not appended again. False when the record
  // could not be kept.
  bool Add(std::string_view record, std::string_view reason);

  // Bookings kept in the file by this run and the runs it continues.
  int count() const { return count_; }

 private:
  FileSystem* files_;
  std::string path_;
  Text shown_name_;
  int count_ = 0;
};

#endif  // KFX_STATE_DOUBT_FILE_H_
