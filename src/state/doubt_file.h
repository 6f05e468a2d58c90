#ifndef KFX_STATE_DOUBT_FILE_H_
#define KFX_STATE_DOUBT_FILE_H_

// Bookings that may or may not be in the table: the one a run had on its
// way to the database when it was cut off, when the next run cannot look it
// up. Sending it blind could write it twice, dropping it could lose it; it
// is kept as its original record beside the booking file ("<input>.doubt")
// for the operator to check, and the run goes on. The file may begin with
// the records of an older booking file of the same name; they are kept.

#include <cstdint>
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
  // in the file, and the file `bytes` long (kUnknownBytes: the record does
  // not say). Records after `bytes` were kept by a run cut off before its
  // position counted them: they belong to bookings this run settles again,
  // and are cut off. False when that cannot be done (said on standard
  // error): they would stay beside the bookings settled again.
  bool Continue(int count, std::uint64_t bytes);

  // Appends `record` to the file, creating it when missing (never through a
  // symbolic link), and says on standard error why it is there. Every
  // booking put in is kept, an identical one before it or not. False when
  // the record could not be kept.
  bool Add(std::string_view record, std::string_view reason);

  // Bookings kept in the file by this run and the runs it continues.
  int count() const { return count_; }

  // The file's length, for the progress record; looked at once, then
  // followed.
  std::uint64_t stored_bytes();

  // The records of the bookings count() counts, as far as the file still
  // holds them.
  std::string KeptRecords();

  const std::string& path() const { return path_; }

 private:
  FileSystem* files_;
  std::string path_;
  Text shown_name_;
  int count_ = 0;
  bool bytes_known_ = false;
  std::uint64_t bytes_ = 0;
  // Continued from a record that does not say the file's length: a record
  // equal to the file's last one may be one a run cut off had kept for the
  // same booking, and is not appended again.
  bool length_unknown_ = false;
};

#endif  // KFX_STATE_DOUBT_FILE_H_
