#ifndef KFX_DB_STATEMENT_TIMEOUT_H_
#define KFX_DB_STATEMENT_TIMEOUT_H_

#include <string_view>

// Whether a failed call's diagnostics ("SQLSTATE xxxxx: text", one record a
// line, as every Connection reports them) say that the statement ran out of
// its time: HYT00 or HYT01 (the ODBC timeouts, as the SQL Server drivers and
// FreeTDS give them), HY008 (an operation cancelled: the tool cancels
// nothing itself, so it is a driver ending a statement past its timeout by
// cancelling it), or 57014 (PostgreSQL's statement timeout, which
// psqlODBC passes on as it stands). Read from the text, so that every
// connection, a test's included, is understood alike.
bool MeansStatementTimeout(std::string_view diagnostics);

// Whether they say the statement is refused for good: SQLSTATE class 42
// (syntax error or access rule violation, a privilege missing among them),
// which no later try mends, as a transaction rolled back (40001) or a
// server shutting down (57P01) would be.
bool MeansRefusedForGood(std::string_view diagnostics);

// Whether a failed open's diagnostics say that no try will open it until
// the settings change: the driver manager knows no such data source or
// driver (class IM), or the login is refused (class 28).
bool MeansLoginRefused(std::string_view diagnostics);

#endif  // KFX_DB_STATEMENT_TIMEOUT_H_
