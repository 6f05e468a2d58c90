#ifndef KFX_BOOKINGS_STATEMENT_BUILDER_H_
#define KFX_BOOKINGS_STATEMENT_BUILDER_H_

// One 29-character booking record (bookings/record.h) becomes one INSERT into
// the booking table, in the dialect DbSystem names ("ORACLE" or "MSSQL").

#include <cstddef>
#include <string_view>

#include "bookings/record.h"
#include "text.h"

// Builds the statement for `record` into *statement; leaves it empty when the
// record holds no booking (blank code) or DbSystem names no known dialect.
// Every booking advances SequenceNumber (1..999, then 1 again), whether or
// not a statement results. In debug mode the record is echoed first.
// Quotes inside quoted values are doubled.
void BuildStatement(std::string_view record, Text* statement);

// Builds into *query a SELECT COUNT(*) of the rows that the statement for
// `record` with running number `sequence` writes, in DbSystem's dialect, for
// finding out whether that statement was committed; empty where
// BuildStatement gives no statement. ZpkDat, the time of the INSERT, is not
// compared. Changes nothing else, SequenceNumber included.
void BuildLookup(std::string_view record, int sequence, Text* query);

// Why the statement for `record` must not be sent, or nullptr when it may:
// the reader number and the booking code are written unquoted, so a quote,
// an identifier quote or a comment opener in them would make SQL of data.
const char* RefusalReason(std::string_view record);

#endif  // KFX_BOOKINGS_STATEMENT_BUILDER_H_
