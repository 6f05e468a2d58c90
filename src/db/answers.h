#ifndef KFX_DB_ANSWERS_H_
#define KFX_DB_ANSWERS_H_

// What a database's answer to a failed statement says, told from its
// SQLSTATE and, where the product's SQLSTATE is too coarse, its own error
// number: about the booking (the same statement fails again: a reject), or
// about the moment (a deadlock, a lock, resources, a server switching over:
// the same statement may pass in a moment, and nothing was stored), or of
// an outcome nobody knows (it may have been committed). One table, the
// only place that decides it; doc/databases.md shows it with its sources.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

enum class Answer {
  kAboutTheBooking,  // a reject
  kOfTheMoment,      // not stored; the same statement may pass in a moment
  kOutcomeUnknown,   // it may have been stored: looked up, never resent blind
};

enum class Product { kAny, kOracle, kSqlServer, kPostgreSql };

struct AnswerRow {
  // A whole SQLSTATE ("40001") or its class ("53"); empty where the row is
  // told by the product's number alone.
  std::string_view sqlstate;
  Product product;
  // The product's own number (Oracle's ORA-nnnnn, SQL Server's native
  // error); 0 where the SQLSTATE alone decides.
  std::int32_t native;
  Answer answer;
  std::string_view what;  // for the operator's page
};

std::span<const AnswerRow> AnswerTable();

// The answer of the diagnostics ("SQLSTATE xxxxx: text", one record a
// line, as every Connection reports them) and the native numbers of their
// records. Oracle's numbers are read from the text (ORA-nnnnn), where its
// driver puts them. Anything the table does not name is about the booking.
Answer AnswerOf(std::string_view diagnostics,
                const std::vector<std::int32_t>& natives);

// The first SQLSTATE of the diagnostics; empty where they name none.
std::string_view FirstStateOf(std::string_view diagnostics);

// Whether an answer about the booking may be one about the set-up instead:
// its class says the statement as such is refused (42 syntax or access
// rule, 28 authorization, 3D catalog, 3F schema, 0A feature, 25 transaction
// state), not the booking's values or keys (22, 23). One such answer is a
// reject; the same one for several bookings in a row is a refusal of
// every booking (REFUSALS_IN_A_ROW).
bool MayBeAboutTheSetUp(std::string_view diagnostics);

#endif  // KFX_DB_ANSWERS_H_
