// The connection through the driver manager's wide (UTF-16) entry points,
// so that Windows-1252 texts reach the database as the characters they mean.
// The only file that sees the ODBC headers.

#ifdef _WIN32
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "cp1252.h"
#include "db/connection.h"
#include "db/statement_timeout.h"

namespace {

struct Diagnostic {
  std::u16string state;
  std::u16string text;
  std::int32_t native = 0;  // the product's own error number
};

SQLWCHAR* Wide(std::u16string& text) {
  return reinterpret_cast<SQLWCHAR*>(text.data());
}

SQLSMALLINT ShortLength(const std::u16string& text) {
  return static_cast<SQLSMALLINT>(std::min<size_t>(text.size(), SHRT_MAX));
}

std::vector<Diagnostic> ReadDiagnostics(SQLSMALLINT type, SQLHANDLE handle) {
  std::vector<Diagnostic> records;
  for (SQLSMALLINT i = 1;; ++i) {
    Diagnostic record;
    record.state.resize(6);
    record.text.resize(512);
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    SQLRETURN rc =
        SQLGetDiagRecW(type, handle, i, Wide(record.state), &native,
                       Wide(record.text), ShortLength(record.text), &length);
    if (rc == SQL_SUCCESS_WITH_INFO && length >= ShortLength(record.text)) {
      // The message did not fit: ask again with room for all of it.
      record.text.resize(length + 1);
      rc = SQLGetDiagRecW(type, handle, i, Wide(record.state), &native,
                          Wide(record.text), ShortLength(record.text), &length);
    }
    if (!SQL_SUCCEEDED(rc))
      break;
    record.state.resize(5);
    record.text.resize(std::min<size_t>(length, record.text.size()));
    record.native = static_cast<std::int32_t>(native);
    records.push_back(std::move(record));
  }
  return records;
}

// "SQLSTATE xxxxx: text" for every record, one per line.
Text DescribeDiagnostics(const std::vector<Diagnostic>& records, SQLRETURN rc) {
  if (records.empty()) {
    return "ODBC-Fehler ohne Diagnose (Rueckgabewert " + std::to_string(rc) +
           ")";
  }
  Text message;
  for (const Diagnostic& record : records) {
    if (!message.empty())
      message.push_back('\n');
    message += "SQLSTATE " + cp1252::FromUtf16(record.state) + ": " +
               cp1252::FromUtf16(record.text);
  }
  return message;
}

// Class 08 is a connection exception; 57P01 is the server terminating the
// session (administrator command or shutdown).
bool MeansConnectionLost(const std::vector<Diagnostic>& records) {
  return std::any_of(records.begin(), records.end(), [](const Diagnostic& d) {
    return d.state.starts_with(u"08") || d.state == u"57P01";
  });
}

SQLHENV Environment() {
  // One environment for the life of the process; never freed.
  static SQLHENV env = [] {
    SQLHENV handle = SQL_NULL_HENV;
    if (SQL_SUCCEEDED(
            SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &handle))) {
      SQLSetEnvAttr(handle, SQL_ATTR_ODBC_VERSION,
                    reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    }
    return handle;
  }();
  return env;
}

SQLPOINTER IntegerAttribute(SQLULEN value) {
  return reinterpret_cast<SQLPOINTER>(value);
}

// Owns one ODBC handle of type Type and frees it when dropped.
template <SQLSMALLINT Type>
class Handle {
 public:
  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { Reset(); }

  SQLHANDLE get() const { return handle_; }
  SQLHANDLE* out() { return &handle_; }
  explicit operator bool() const { return handle_ != SQL_NULL_HANDLE; }

  void Reset() {
    if (handle_ != SQL_NULL_HANDLE)
      SQLFreeHandle(Type, handle_);
    handle_ = SQL_NULL_HANDLE;
  }

 private:
  SQLHANDLE handle_ = SQL_NULL_HANDLE;
};

// A connection handle that is also disconnected, when it was connected,
// before it is freed.
class ConnectionHandle {
 public:
  SQLHDBC get() const { return handle_.get(); }
  SQLHANDLE* out() { return handle_.out(); }
  explicit operator bool() const { return static_cast<bool>(handle_); }
  void MarkConnected() { connected_ = true; }
  ~ConnectionHandle() { Reset(); }

  void Reset() {
    if (connected_)
      SQLDisconnect(handle_.get());
    connected_ = false;
    handle_.Reset();
  }

 private:
  Handle<SQL_HANDLE_DBC> handle_;
  bool connected_ = false;
};

class OdbcConnection : public Connection {
 public:
  bool Connect(const ConnectSettings& settings, Text* error) override;
  bool Execute(std::string_view sql, Text* error,
               bool* connection_lost) override;
  bool QueryCount(std::string_view sql, std::int64_t* count, Text* error,
                  bool* connection_lost) override;
  Identified Identify(ServerIdentity* identity, Text* error) override;
  void Disconnect() override;
  bool connected() const override { return static_cast<bool>(stmt_); }
  std::int64_t rows_affected() const override { return rows_affected_; }
  std::vector<std::int32_t> natives() const override { return natives_; }

 private:
  // One answer of SQLGetInfo as text; empty where the driver gives none.
  Text InfoText(SQLUSMALLINT type) const;
  // Runs `sql`, whose one row holds three texts, into *identity.
  // kCannotTell where the database refused it for good (an old server, a
  // role without the right), kFailed where it failed otherwise.
  Identified AskDatabase(std::u16string sql, ServerIdentity* identity,
                         Text* error);
  bool IsDead() const;
  // Fills *error and *connection_lost from the diagnostics of a failed call.
  void Fail(SQLSMALLINT type, SQLHANDLE handle, SQLRETURN rc, Text* error,
            bool* connection_lost) const;

  // The statement handle goes before the connection it belongs to.
  ConnectionHandle dbc_;
  Handle<SQL_HANDLE_STMT> stmt_;
  bool autocommit_ = true;
  std::u16string wide_sql_;  // reused from one statement to the next
  std::int64_t rows_affected_ = -1;
  // The native error numbers of the last failed call's records; kept by
  // Fail, which reads them, as the call's own diagnostics are.
  mutable std::vector<std::int32_t> natives_;
};

bool OdbcConnection::Connect(const ConnectSettings& settings, Text* error) {
  Disconnect();
  SQLHENV env = Environment();
  if (env == SQL_NULL_HENV ||
      !SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, dbc_.out()))) {
    dbc_.Reset();
    *error = "ODBC-Treibermanager nicht verfuegbar";
    return false;
  }
  SQLHDBC dbc = dbc_.get();
  // Both are hints a driver may decline; the connection attempt decides.
  SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT,
                    IntegerAttribute(kLoginTimeoutSeconds), 0);
  SQLSetConnectAttr(dbc, SQL_ATTR_ACCESS_MODE,
                    IntegerAttribute(settings.read_only ? SQL_MODE_READ_ONLY
                                                        : SQL_MODE_READ_WRITE),
                    0);

  std::u16string source = cp1252::ToUtf16(settings.data_source);
  std::u16string user = cp1252::ToUtf16(settings.user);
  std::u16string password = cp1252::ToUtf16(settings.password);
  SQLRETURN rc =
      SQLConnectW(dbc, Wide(source), ShortLength(source), Wide(user),
                  ShortLength(user), Wide(password), ShortLength(password));
  if (!SQL_SUCCEEDED(rc)) {
    *error = DescribeDiagnostics(ReadDiagnostics(SQL_HANDLE_DBC, dbc), rc);
    // A handle whose connect failed is unusable for the next attempt.
    dbc_.Reset();
    return false;
  }
  dbc_.MarkConnected();
  autocommit_ = settings.autocommit;
  rc = SQLSetConnectAttr(
      dbc, SQL_ATTR_AUTOCOMMIT,
      IntegerAttribute(autocommit_ ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF),
      0);
  if (SQL_SUCCEEDED(rc))
    rc = SQLAllocHandle(SQL_HANDLE_STMT, dbc, stmt_.out());
  if (!SQL_SUCCEEDED(rc)) {
    *error = DescribeDiagnostics(ReadDiagnostics(SQL_HANDLE_DBC, dbc), rc);
    Disconnect();
    return false;
  }
  // Statements go to the server as built: no rewriting of {fn ...} escapes.
  SQLSetStmtAttr(stmt_.get(), SQL_ATTR_NOSCAN, IntegerAttribute(SQL_NOSCAN_ON),
                 0);
  // A statement held by another session's lock, or by a server that has
  // stopped answering, fails after this instead of waiting for good; the
  // run's watchdog covers a driver that does not honour it.
  if (settings.query_timeout_seconds > 0) {
    SQLSetStmtAttr(
        stmt_.get(), SQL_ATTR_QUERY_TIMEOUT,
        IntegerAttribute(static_cast<SQLULEN>(settings.query_timeout_seconds)),
        0);
  }
  return true;
}

bool OdbcConnection::Execute(std::string_view sql, Text* error,
                             bool* connection_lost) {
  *connection_lost = false;
  cp1252::ToUtf16(sql, &wide_sql_);
  SQLHSTMT stmt = stmt_.get();
  SQLHDBC dbc = dbc_.get();
  SQLRETURN rc = SQLExecDirectW(stmt, Wide(wide_sql_),
                                static_cast<SQLINTEGER>(wide_sql_.size()));
  // Read before the commit: an INSERT that a trigger turned away succeeds
  // and stores nothing.
  rows_affected_ = -1;
  if (rc == SQL_NO_DATA) {
    rows_affected_ = 0;
  } else if (SQL_SUCCEEDED(rc)) {
    SQLLEN rows = -1;
    if (SQL_SUCCEEDED(SQLRowCount(stmt, &rows)))
      rows_affected_ = rows;
  }
  SQLSMALLINT failed_type = SQL_HANDLE_STMT;
  SQLHANDLE failed_handle = stmt;
  if ((SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) && !autocommit_) {
    rc = SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT);
    failed_type = SQL_HANDLE_DBC;
    failed_handle = dbc;
  }
  if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) {
    // The statement ran and is committed, even when a warning says the
    // server is ending the session; then the next one needs a new
    // connection.
    if (rc == SQL_SUCCESS_WITH_INFO) {
      *connection_lost =
          MeansConnectionLost(ReadDiagnostics(failed_type, failed_handle)) ||
          IsDead();
    }
    SQLFreeStmt(stmt, SQL_CLOSE);
    return true;
  }
  Fail(failed_type, failed_handle, rc, error, connection_lost);
  SQLFreeStmt(stmt, SQL_CLOSE);
  return false;
}

bool OdbcConnection::QueryCount(std::string_view sql, std::int64_t* count,
                                Text* error, bool* connection_lost) {
  *connection_lost = false;
  cp1252::ToUtf16(sql, &wide_sql_);
  SQLHSTMT stmt = stmt_.get();
  SQLRETURN rc = SQLExecDirectW(stmt, Wide(wide_sql_),
                                static_cast<SQLINTEGER>(wide_sql_.size()));
  if (SQL_SUCCEEDED(rc))
    rc = SQLFetch(stmt);
  SQLBIGINT value = 0;
  SQLLEN indicator = 0;
  if (SQL_SUCCEEDED(rc))
    rc = SQLGetData(stmt, 1, SQL_C_SBIGINT, &value, 0, &indicator);
  if (!SQL_SUCCEEDED(rc) || indicator == SQL_NULL_DATA) {
    if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) {
      *error = "Abfrage ohne Ergebnis";
    } else {
      Fail(SQL_HANDLE_STMT, stmt, rc, error, connection_lost);
    }
    SQLFreeStmt(stmt, SQL_CLOSE);
    if (!autocommit_)
      SQLEndTran(SQL_HANDLE_DBC, dbc_.get(), SQL_ROLLBACK);
    return false;
  }
  SQLFreeStmt(stmt, SQL_CLOSE);
  // A transaction left open would hold the session's snapshot and locks
  // until the next booking's commit.
  if (!autocommit_) {
    rc = SQLEndTran(SQL_HANDLE_DBC, dbc_.get(), SQL_COMMIT);
    if (!SQL_SUCCEEDED(rc)) {
      Fail(SQL_HANDLE_DBC, dbc_.get(), rc, error, connection_lost);
      return false;
    }
  }
  *count = static_cast<std::int64_t>(value);
  return true;
}

// What each kind of server says about itself, to every user: a name of
// the server, the database, the user the login became. The server's name
// is the one its replicas share, where it has them, so that a failover to
// a copy of the same database is not taken for another target.
struct IdentityQuery {
  const char* dbms;  // how the driver names the server's product
  const char* sql;
};
constexpr IdentityQuery kIdentityQueries[] = {
    // The database's name (a Data Guard standby and the RAC instances
    // share it), its global name (a pluggable database's own), the user.
    {"Oracle",
     "SELECT SYS_CONTEXT('USERENV','DB_NAME'), "
     "(SELECT global_name FROM global_name), "
     "SYS_CONTEXT('USERENV','SESSION_USER') FROM DUAL"},
    // The availability group the database is in, where it is in one, else
    // the server's own name.
    {"Microsoft SQL Server",
     "SELECT COALESCE((SELECT TOP 1 N'AG ' + ag.name "
     "FROM sys.availability_groups ag "
     "JOIN sys.availability_databases_cluster d ON d.group_id = ag.group_id "
     "WHERE d.database_name = DB_NAME()), "
     "CAST(SERVERPROPERTY('ServerName') AS nvarchar(256))), DB_NAME(), "
     "SUSER_SNAME()"},
    // The stand-in the tests run against: the cluster's identifier, which
    // its streaming replicas share.
    {"PostgreSQL",
     "SELECT CAST(system_identifier AS varchar), current_database(), "
     "CAST(session_user AS varchar) FROM pg_control_system()"},
};

Text OdbcConnection::InfoText(SQLUSMALLINT type) const {
  std::u16string value(256, u'\0');
  SQLSMALLINT length = 0;
  const SQLRETURN rc = SQLGetInfoW(
      dbc_.get(), type, Wide(value),
      static_cast<SQLSMALLINT>(value.size() * sizeof(char16_t)), &length);
  if (!SQL_SUCCEEDED(rc) || length < 0)
    return Text();
  value.resize(std::min<size_t>(length / sizeof(char16_t), value.size() - 1));
  return cp1252::FromUtf16(value);
}

Identified OdbcConnection::AskDatabase(std::u16string sql,
                                       ServerIdentity* identity, Text* error) {
  SQLHSTMT stmt = stmt_.get();
  SQLRETURN rc =
      SQLExecDirectW(stmt, Wide(sql), static_cast<SQLINTEGER>(sql.size()));
  if (SQL_SUCCEEDED(rc))
    rc = SQLFetch(stmt);
  Text* const columns[] = {&identity->server, &identity->database,
                           &identity->user};
  for (SQLUSMALLINT i = 0; i < 3 && SQL_SUCCEEDED(rc); ++i) {
    std::u16string value(256, u'\0');
    SQLLEN length = 0;
    rc = SQLGetData(stmt, i + 1, SQL_C_WCHAR, Wide(value),
                    static_cast<SQLLEN>(value.size() * sizeof(char16_t)),
                    &length);
    if (SQL_SUCCEEDED(rc) && length != SQL_NULL_DATA && length >= 0) {
      value.resize(
          std::min<size_t>(length / sizeof(char16_t), value.size() - 1));
      *columns[i] = cp1252::FromUtf16(value);
    } else {
      columns[i]->clear();
    }
  }
  Identified answer = Identified::kKnown;
  if (rc == SQL_NO_DATA) {
    answer = Identified::kCannotTell;
  } else if (!SQL_SUCCEEDED(rc)) {
    bool lost = false;
    Fail(SQL_HANDLE_STMT, stmt, rc, error, &lost);
    // Only a refusal for good falls back on the driver's answers: those
    // name the target otherwise, and taken for a failure of the moment they
    // would stay the file's target once the query is answered again.
    answer = !lost && MeansRefusedForGood(*error) ? Identified::kCannotTell
                                                  : Identified::kFailed;
  }
  SQLFreeStmt(stmt, SQL_CLOSE);
  if (!autocommit_)
    SQLEndTran(SQL_HANDLE_DBC, dbc_.get(), SQL_ROLLBACK);
  return answer;
}

Identified OdbcConnection::Identify(ServerIdentity* identity, Text* error) {
  const Text dbms = InfoText(SQL_DBMS_NAME);
  for (const IdentityQuery& query : kIdentityQueries) {
    if (dbms != query.dbms)
      continue;
    // Refused, it cannot tell: the driver's answers would name the same
    // database otherwise, and servers on one host alike.
    return AskDatabase(cp1252::ToUtf16(query.sql), identity, error);
  }
  // A product without its own question: what the driver knows of the
  // connection.
  identity->server = InfoText(SQL_SERVER_NAME);
  identity->database = InfoText(SQL_DATABASE_NAME);
  identity->user = InfoText(SQL_USER_NAME);
  if (identity->server.empty() && identity->database.empty() &&
      identity->user.empty()) {
    return Identified::kCannotTell;
  }
  return Identified::kKnown;
}

void OdbcConnection::Fail(SQLSMALLINT type, SQLHANDLE handle, SQLRETURN rc,
                          Text* error, bool* connection_lost) const {
  std::vector<Diagnostic> records = ReadDiagnostics(type, handle);
  *error = DescribeDiagnostics(records, rc);
  *connection_lost = MeansConnectionLost(records) || IsDead();
  natives_.clear();
  for (const Diagnostic& record : records)
    natives_.push_back(record.native);
}

bool OdbcConnection::IsDead() const {
  SQLUINTEGER dead = SQL_CD_FALSE;
  SQLRETURN rc = SQLGetConnectAttr(dbc_.get(), SQL_ATTR_CONNECTION_DEAD, &dead,
                                   0, nullptr);
  return SQL_SUCCEEDED(rc) && dead == SQL_CD_TRUE;
}

void OdbcConnection::Disconnect() {
  stmt_.Reset();
  dbc_.Reset();
}

}  // namespace

std::unique_ptr<Connection> NewOdbcConnection() {
  return std::make_unique<OdbcConnection>();
}
