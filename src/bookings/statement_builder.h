#ifndef KFX_BOOKINGS_STATEMENT_BUILDER_H_
#define KFX_BOOKINGS_STATEMENT_BUILDER_H_

// One 29-character booking record (bookings/record.h) becomes one INSERT into
// the booking table, in the dialect DbSystem names ("ORACLE" or "MSSQL").

#include <cstddef>
#include <string_view>

#include "bookings/record.h"
#include "text.h"

// The running number (ZpkLfd) of the booking after one numbered `sequence`:
// 1..999, then 1 again; 0 stands before the first booking of a file.
inline int NextSequenceNumber(int sequence) {
  return sequence % 999 + 1;
}

// Builds the statement for `record`, whose booking comes after the one
// numbered `sequence`, into *statement, and returns the running number after
// the record: the booking's own, or `sequence` when the record holds no
// booking (blank code). Leaves *statement empty when the record holds no
// booking or DbSystem names no known dialect; a booking is numbered all the
// same. In debug mode the record is echoed first (EchoRecord). Quotes inside
// quoted values are doubled.
int BuildStatement(std::string_view record, int sequence, Text* statement);

// BuildStatement without the echo.
int ComposeStatement(std::string_view record, int sequence, Text* statement);

// In debug mode, the trace line of a record the run comes to.
void EchoRecord(std::string_view record);

// Builds into *query a SELECT COUNT(*) of the rows that BuildStatement's
// statement for `record` after `sequence` writes, in DbSystem's dialect, for
// finding out whether that statement was committed; empty where
// BuildStatement gives no statement. ZpkDat, the time of the INSERT, is not
// compared.
void BuildLookup(std::string_view record, int sequence, Text* query);

// Why the statement for `record` must not be sent, or nullptr when it may:
// the reader number and the booking code are written unquoted, so a quote,
// an identifier quote or a comment opener in them would make SQL of data.
const char* RefusalReason(std::string_view record);

#endif  // KFX_BOOKINGS_STATEMENT_BUILDER_H_
