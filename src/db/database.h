#ifndef KFX_DB_DATABASE_H_
#define KFX_DB_DATABASE_H_

// The connection component: its stored settings, and a connection to the
// data source named by the alias, opened by the first statement that needs
// it and kept open from one statement to the next.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "db/connection.h"
#include "db/db_errors.h"
#include "db/tstrings.h"
#include "text.h"

class TDatabase {
 public:
  // `connection` is what the component opens and runs statements on (the
  // program gives it NewOdbcConnection()). Without one, every open fails
  // with an engine error, as with a database engine that is not installed.
  explicit TDatabase(std::unique_ptr<Connection> connection = nullptr);
  ~TDatabase();

  Text DatabaseName;
  bool LoginPrompt = false;
  Text SessionName;
  bool KeepConnection = true;
  // Seconds a statement may take before the driver ends it; 0: no limit.
  static constexpr int kDefaultQueryTimeoutSeconds = 30;
  int QueryTimeoutSeconds = kDefaultQueryTimeoutSeconds;

  // The parameter lines ("NAME=value"). Changing them, or the alias, while
  // connected throws EDatabaseError: they take effect on the next open.
  int ParamCount() const { return params_.Count(); }
  const Text& Param(int index) const { return params_.Get(index); }
  void SetParam(int index, std::string_view line);

  const Text& AliasName() const { return alias_name_; }
  void SetAliasName(std::string_view alias);

  bool Connected() const { return connection_ && connection_->connected(); }
  // Opens that failed since the last one that succeeded.
  int failed_opens() const { return failed_opens_; }
  // Statements and queries that ran out of their time (MeansStatementTimeout)
  // since the last one that did not: one that succeeded or failed otherwise.
  int timeouts_in_a_row() const { return timeouts_in_a_row_; }
  // Who the open connection reached, as the database reports it; nothing
  // where it cannot tell.
  const std::optional<ServerIdentity>& reached() const { return reached_; }
  // Counts the connections opened: a new one may have reached another
  // database than the last.
  int opened() const { return opened_; }
  // What the last call on the database (an open, a statement, a query)
  // failed with; nothing where it succeeded.
  struct Failure {
    CallFailure failure;
    Text what;
  };
  const std::optional<Failure>& last_failure() const { return last_failure_; }
  // The rows the last statement Execute ran stored; -1 where the driver
  // cannot tell.
  std::int64_t rows_affected() const { return rows_affected_; }
  // Opens the data source named by the alias with the user, password and
  // modes of the parameter lines, and asks it who it reached. Throws
  // EDBEngineError when it cannot.
  void Open();
  void Close();

  // Runs one statement, opening the connection first when it is closed.
  // Throws EDBEngineError on failure; a connection found lost is closed, so
  // the next statement opens a new one.
  void Execute(std::string_view sql);

  // Runs one query whose answer is a single number, opening the connection
  // first when it is closed; throws as Execute.
  std::int64_t QueryCount(std::string_view sql);

 private:
  void CheckClosed() const;
  // After a call on the connection: drops a connection found lost, and
  // throws EDBEngineError with `error` when the call failed.
  void AfterCall(bool ok, bool connection_lost, const Text& error);
  // Keeps what the call failed with, and throws it.
  [[noreturn]] void Fail(const Text& error, CallFailure failure);

  TStrings params_;
  Text alias_name_;
  std::unique_ptr<Connection> connection_;
  std::optional<ServerIdentity> reached_;
  std::optional<Failure> last_failure_;
  int opened_ = 0;
  std::int64_t rows_affected_ = -1;
  int failed_opens_ = 0;
  int timeouts_in_a_row_ = 0;
};

#endif  // KFX_DB_DATABASE_H_
