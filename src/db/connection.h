#ifndef KFX_DB_CONNECTION_H_
#define KFX_DB_CONNECTION_H_

// A connection to the database, as the connection component uses it: open
// with settings, run one statement at a time, close.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "text.h"

struct ConnectSettings {
  Text data_source;
  Text user;
  Text password;
  bool read_only = false;
  bool autocommit = true;
  // How long one statement may take before the driver ends it (the server
  // itself, for PostgreSQL); 0 for no limit.
  int query_timeout_seconds = 0;
};

// Who a connection reached, as the database itself reports it: its server,
// database and user. A data source pointed at another database under the
// same name shows here; a login spelt otherwise for the same user does not.
struct ServerIdentity {
  Text server;
  Text database;
  Text user;
};

enum class Identified {
  kKnown,       // *identity is filled in
  kCannotTell,  // neither the database nor the driver says
  kFailed,      // asking failed for want of the connection: *error
};

// How long a connection attempt may wait for the server before it fails.
// Without it a server that accepts and never answers blocks the run.
inline constexpr int kLoginTimeoutSeconds = 15;

// Abstract so that the component, and the whole run above it, can be given
// a connection other than the ODBC one: one that refuses to open, fails or
// loses a given statement, or holds it, on cue. A real server shows those
// only by chance; the run's answer to each must still be exact.
class Connection {
 public:
  virtual ~Connection() = default;

  // Returns false and sets *error to the diagnostics when the data source
  // cannot be opened; the connection then stays closed.
  virtual bool Connect(const ConnectSettings& settings, Text* error) = 0;

  // Runs one statement that returns no rows and, under autocommit, commits
  // it. Returns false and sets *error when it failed. *connection_lost
  // tells, either way, whether the connection is gone: the caller then
  // drops it and opens a new one for the next statement.
  virtual bool Execute(std::string_view sql, Text* error,
                       bool* connection_lost) = 0;

  // Runs one query whose answer is a single number (SELECT COUNT(*) ...)
  // into *count; under manual commit it ends the transaction the query
  // began. Returns false and sets *error and *connection_lost as Execute.
  virtual bool QueryCount(std::string_view sql, std::int64_t* count,
                          Text* error, bool* connection_lost) = 0;

  // Asks the open connection who it reached. A connection that cannot
  // tell answers kCannotTell, as this one does.
  virtual Identified Identify(ServerIdentity* /*identity*/, Text* /*error*/) {
    return Identified::kCannotTell;
  }

  // The rows the last statement Execute ran stored, as the driver reports
  // them (SQLRowCount); -1 where it cannot tell.
  virtual std::int64_t rows_affected() const { return -1; }

  // The product's own error numbers of the last failed call's diagnostic
  // records, in their order (SQL Server tells its deadlock, its full log or
  // its read-only database apart only by them).
  virtual std::vector<std::int32_t> natives() const { return {}; }

  virtual void Disconnect() = 0;
  virtual bool connected() const = 0;
};

// The connection through the platform's ODBC driver manager
// (db/odbc_connection.cc, a library of its own so that nothing else needs
// the driver manager to link).
std::unique_ptr<Connection> NewOdbcConnection();

#endif  // KFX_DB_CONNECTION_H_
