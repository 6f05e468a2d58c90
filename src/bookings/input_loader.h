#ifndef KFX_BOOKINGS_INPUT_LOADER_H_
#define KFX_BOOKINGS_INPUT_LOADER_H_

#include <cstdio>
#include <string_view>

#include "text.h"

// Reads the whole input file (InputFilePath) into *content, byte for byte;
// zero bytes and line breaks are ordinary content. Returns 0, or -1 with
// *content empty when the file cannot be opened or read.
int LoadInputFile(Text* content);

// The same from a file the caller opened (and may hold locked), read from
// its beginning.
int ReadInputFile(std::FILE* file, Text* content);

// Whether `file`, read again from its beginning, holds `content` byte for
// byte and no more: an export written anew in place with the same length
// differs. False also where it cannot be read again.
bool StillHolds(std::FILE* file, std::string_view content);

#endif  // KFX_BOOKINGS_INPUT_LOADER_H_
