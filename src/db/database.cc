#include "db/database.h"

#include <utility>

#include "db/answers.h"
#include "db/db_errors.h"
#include "db/statement_timeout.h"

namespace {

// The connection's stored parameter lines, in their order. The run fills in
// user, data source and password; the open reads user, password, the open
// mode and the pass-through mode (AUTOCOMMIT: one commit per statement).
// The rest are kept as stored and mean nothing to an ODBC connection.
constexpr const char* kStoredParams[] = {
    "DATABASE NAME=",
    "USER NAME=",
    "ODBC DSN=",
    "OPEN MODE=READ/WRITE",
    "SCHEMA CACHE SIZE=8",
    "SQLQRYMODE=",
    "LANGDRIVER=",
    "SQLPASSTHRU MODE=SHARED AUTOCOMMIT",
    "SCHEMA CACHE TIME=-1",
    "MAX ROWS=-1",
    "BATCH COUNT=200",
    "ENABLE SCHEMA CACHE=FALSE",
    "SCHEMA CACHE DIR=",
    "ENABLE BCD=FALSE",
    "ROWSET SIZE=20",
    "BLOBS TO CACHE=64",
    "PASSWORD=",
};

}  // namespace

TDatabase::TDatabase(std::unique_ptr<Connection> connection)
    : DatabaseName("VRDB"),
      SessionName("Default"),
      connection_(std::move(connection)) {
  for (const char* line : kStoredParams)
    params_.Add(line);
}

TDatabase::~TDatabase() = default;

void TDatabase::CheckClosed() const {
  if (Connected()) {
    throw EDatabaseError(
        "Verbindungsparameter koennen bei offener Verbindung nicht "
        "geaendert werden");
  }
}

void TDatabase::SetParam(int index, std::string_view line) {
  CheckClosed();
  params_.Put(index, line);
}

void TDatabase::SetAliasName(std::string_view alias) {
  CheckClosed();
  alias_name_.assign(alias);
}

void TDatabase::Close() {
  if (connection_)
    connection_->Disconnect();
}

void TDatabase::Open() {
  if (Connected())
    return;
  if (!connection_) {
    ++failed_opens_;
    Fail("Keine Datenbankanbindung vorhanden", CallFailure::kNotOpened);
  }
  ConnectSettings settings;
  settings.data_source = alias_name_;
  settings.user = Text(params_.Value("USER NAME"));
  settings.password = Text(params_.Value("PASSWORD"));
  settings.read_only = params_.Value("OPEN MODE") == "READ ONLY";
  settings.autocommit =
      params_.Value("SQLPASSTHRU MODE").find("AUTOCOMMIT") != Text::npos;
  settings.query_timeout_seconds = QueryTimeoutSeconds;
  Text error;
  if (!connection_->Connect(settings, &error)) {
    ++failed_opens_;
    Fail(error, MeansLoginRefused(error) ? CallFailure::kLoginRefused
                                         : CallFailure::kNotOpened);
  }
  ServerIdentity identity;
  switch (connection_->Identify(&identity, &error)) {
    case Identified::kKnown:
      reached_ = std::move(identity);
      break;
    case Identified::kCannotTell:
      reached_.reset();
      break;
    case Identified::kFailed:
      // Nothing may go out before the run knows where it would land.
      connection_->Disconnect();
      ++failed_opens_;
      Fail(error, CallFailure::kNotOpened);
  }
  ++opened_;
  failed_opens_ = 0;
  last_failure_.reset();
}

void TDatabase::Execute(std::string_view sql) {
  Open();
  Text error;
  bool connection_lost = false;
  const bool ok = connection_->Execute(sql, &error, &connection_lost);
  // Read before Close, which may drop the connection that knows it.
  rows_affected_ = ok ? connection_->rows_affected() : -1;
  AfterCall(ok, connection_lost, error);
}

void TDatabase::AfterCall(bool ok, bool connection_lost, const Text& error) {
  const std::vector<std::int32_t> natives =
      ok ? std::vector<std::int32_t>() : connection_->natives();
  if (connection_lost || !KeepConnection)
    Close();
  if (ok) {
    timeouts_in_a_row_ = 0;
    last_failure_.reset();
    return;
  }
  // Read only on failure: a statement that succeeds costs no more than before.
  const bool timed_out = MeansStatementTimeout(error);
  timeouts_in_a_row_ = timed_out ? timeouts_in_a_row_ + 1 : 0;
  if (timed_out)
    Fail(error, CallFailure::kTimedOut);
  if (connection_lost)
    Fail(error, CallFailure::kConnectionLost);
  switch (AnswerOf(error, natives)) {
    case Answer::kOfTheMoment:
      Fail(error, CallFailure::kOfTheMoment);
    case Answer::kOutcomeUnknown:
      Fail(error, CallFailure::kOutcomeUnknown);
    case Answer::kAboutTheBooking:
      break;
  }
  Fail(error, CallFailure::kAnswered);
}

void TDatabase::Fail(const Text& error, CallFailure failure) {
  last_failure_ = Failure{failure, error};
  throw EDBEngineError(error, failure);
}

std::int64_t TDatabase::QueryCount(std::string_view sql) {
  Open();
  Text error;
  bool connection_lost = false;
  std::int64_t count = 0;
  const bool ok =
      connection_->QueryCount(sql, &count, &error, &connection_lost);
  AfterCall(ok, connection_lost, error);
  return count;
}
