/*
 * Reads the whole input file into memory, and can later check that an open file still holds
 * exactly those bytes.
 */
#include "bookings/input_loader.h"

#include <cstdio>
#include <cstring>

#include "platform.h"
#include "run_state.h"

int LoadInputFile(Text* content) {
  content->clear();
  FilePtr file = OpenForReading(InputFilePath);
  if (!file)
    return -1;
  return ReadInputFile(file.get(), content);
}

int ReadInputFile(std::FILE* file, Text* content) {
  content->clear();
  // The size is only a hint: read to the end, whatever it said.
  const size_t size_hint = RegularFileSize(file);
  content->reserve(size_hint);
  AdviseLargeBuffer(content->data(), content->capacity());
  content->resize(size_hint);
  size_t filled = std::fread(content->data(), 1, content->size(), file);
  // The loop goes on only while the reads filled all that was asked, so a file that grew, or a
  // zero hint, is still read to its end.
  while (filled == content->size() && !std::ferror(file)) {
    char chunk[4096];
    const size_t got = std::fread(chunk, 1, sizeof chunk, file);
    if (got == 0)
      break;
    content->append(chunk, got);
    filled = content->size();
  }
  if (std::ferror(file)) {
    content->clear();
    return -1;
  }
  // This drops what the hint promised but the file no longer had: a hint of 100 with 80 bytes read
  // leaves 80.
  content->resize(filled);
  return 0;
}

bool StillHolds(std::FILE* file, std::string_view content) {
  if (RegularFileSize(file) != content.size() ||
      std::fseek(file, 0, SEEK_SET) != 0) {
    return false;
  }
  char chunk[65536];
  size_t compared = 0;
  for (;;) {
    const size_t got = std::fread(chunk, 1, sizeof chunk, file);
    if (got == 0)
      break;
    // A file that grew after the size check fails here instead of being compared past the end of
    // content.
    if (got > content.size() - compared ||
        std::memcmp(chunk, content.data() + compared, got) != 0) {
      return false;
    }
    compared += got;
  }
  return !std::ferror(file) && compared == content.size();
}
