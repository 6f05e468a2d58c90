#include "db/answers.h"

#include <array>
#include <charconv>
#include <string>

namespace {

using enum Answer;
using enum Product;

// clang-format off
constexpr std::array kTable = {
  // PostgreSQL, and the SQL standard where others share it.
  AnswerRow{"40001", kAny, 0, kOfTheMoment,
    "serialization failure, or deadlock victim (SQL Server 1205)"},
  AnswerRow{"40P01", kPostgreSql, 0, kOfTheMoment, "deadlock detected"},
  AnswerRow{"40003", kAny, 0, kOutcomeUnknown, "statement completion unknown"},
  AnswerRow{"55P03", kPostgreSql, 0, kOfTheMoment, "lock not available"},
  AnswerRow{"53", kAny, 0, kOfTheMoment,
    "insufficient resources (disk full, out of memory, too many "
    "connections)"},
  AnswerRow{"57000", kAny, 0, kOfTheMoment, "operator intervention"},
  AnswerRow{"57P02", kPostgreSql, 0, kOfTheMoment, "crash shutdown"},
  AnswerRow{"57P03", kPostgreSql, 0, kOfTheMoment, "cannot connect now"},
  AnswerRow{"57P05", kPostgreSql, 0, kOfTheMoment,
    "idle session timeout"},
  AnswerRow{"58", kAny, 0, kOfTheMoment, "system error (an I/O error)"},
  AnswerRow{"XX000", kPostgreSql, 0, kOfTheMoment, "internal error"},
  AnswerRow{"25006", kAny, 0, kOfTheMoment,
    "read-only transaction (a server switched to a standby)"},
  // Oracle: its driver gives most of these as HY000 or 40001 and names the
  // number in the text.
  AnswerRow{"", kOracle, 60, kOfTheMoment, "ORA-00060 deadlock detected"},
  AnswerRow{"", kOracle, 54, kOfTheMoment,
    "ORA-00054 resource busy and acquire with NOWAIT"},
  AnswerRow{"", kOracle, 30006, kOfTheMoment,
    "ORA-30006 resource busy; acquire with WAIT timeout expired"},
  AnswerRow{"", kOracle, 4021, kOfTheMoment,
    "ORA-04021 timeout occurred while waiting to lock object"},
  AnswerRow{"", kOracle, 1653, kOfTheMoment,
    "ORA-01653 unable to extend table"},
  AnswerRow{"", kOracle, 1654, kOfTheMoment,
    "ORA-01654 unable to extend index"},
  AnswerRow{"", kOracle, 1688, kOfTheMoment,
    "ORA-01688 unable to extend table partition"},
  AnswerRow{"", kOracle, 1536, kOfTheMoment,
    "ORA-01536 space quota exceeded for tablespace"},
  AnswerRow{"", kOracle, 257, kOfTheMoment,
    "ORA-00257 archiver error, connect internal only until freed"},
  AnswerRow{"", kOracle, 16000, kOfTheMoment,
    "ORA-16000 database open for read-only access (a standby)"},
  AnswerRow{"", kOracle, 1033, kOfTheMoment,
    "ORA-01033 initialization or shutdown in progress"},
  AnswerRow{"", kOracle, 1089, kOfTheMoment,
    "ORA-01089 immediate shutdown in progress"},
  AnswerRow{"", kOracle, 4068, kOfTheMoment,
    "ORA-04068 existing state of packages has been discarded"},
  AnswerRow{"", kOracle, 3113, kOutcomeUnknown,
    "ORA-03113 end-of-file on communication channel"},
  AnswerRow{"", kOracle, 3114, kOutcomeUnknown,
    "ORA-03114 not connected to ORACLE"},
  AnswerRow{"", kOracle, 3135, kOutcomeUnknown,
    "ORA-03135 connection lost contact"},
  AnswerRow{"", kOracle, 25408, kOutcomeUnknown,
    "ORA-25408 cannot safely replay call (fail-over)"},
  // SQL Server: most of these come as SQLSTATE 42000 or HY000, told apart
  // by the native error number alone.
  AnswerRow{"", kSqlServer, 1205, kOfTheMoment,
    "1205 transaction was deadlocked and chosen as the victim"},
  AnswerRow{"", kSqlServer, 1222, kOfTheMoment,
    "1222 lock request time out period exceeded"},
  AnswerRow{"", kSqlServer, 9002, kOfTheMoment,
    "9002 the transaction log for the database is full"},
  AnswerRow{"", kSqlServer, 1105, kOfTheMoment,
    "1105 could not allocate space: the filegroup is full"},
  AnswerRow{"", kSqlServer, 3906, kOfTheMoment,
    "3906 failed to update database because it is read-only"},
  AnswerRow{"", kSqlServer, 976, kOfTheMoment,
    "976 the target database is in an availability group and not "
    "accessible for queries (a secondary)"},
  AnswerRow{"", kSqlServer, 983, kOfTheMoment,
    "983 unable to access availability database (role changing)"},
  AnswerRow{"", kSqlServer, 701, kOfTheMoment,
    "701 there is insufficient system memory"},
  AnswerRow{"", kSqlServer, 8645, kOfTheMoment,
    "8645 a timeout occurred while waiting for memory resources"},
  AnswerRow{"", kSqlServer, 3960, kOfTheMoment,
    "3960 snapshot isolation transaction aborted due to update conflict"},
  AnswerRow{"", kSqlServer, 40613, kOfTheMoment,
    "40613 database is not currently available (Azure SQL)"},
  AnswerRow{"", kSqlServer, 40501, kOfTheMoment,
    "40501 the service is currently busy (Azure SQL)"},
  AnswerRow{"", kSqlServer, 40197, kOfTheMoment,
    "40197 the service has encountered an error processing your request "
    "(Azure SQL fail-over)"},
  AnswerRow{"", kSqlServer, 10928, kOfTheMoment,
    "10928 resource limit reached (Azure SQL)"},
  AnswerRow{"", kSqlServer, 10929, kOfTheMoment,
    "10929 resource limit reached (Azure SQL)"},
};
// clang-format on

// The SQLSTATEs of the diagnostics' records, in order.
std::vector<std::string_view> StatesOf(std::string_view diagnostics) {
  constexpr std::string_view kPrefix = "SQLSTATE ";
  std::vector<std::string_view> states;
  for (size_t line = 0; line < diagnostics.size();) {
    const std::string_view rest = diagnostics.substr(line);
    if (rest.starts_with(kPrefix) && rest.size() >= kPrefix.size() + 5)
      states.push_back(rest.substr(kPrefix.size(), 5));
    const size_t end = rest.find('\n');
    if (end == std::string_view::npos)
      break;
    line += end + 1;
  }
  return states;
}

// Oracle's numbers in the text: "ORA-00060" and the like.
std::vector<std::int32_t> OracleNumbersOf(std::string_view diagnostics) {
  std::vector<std::int32_t> numbers;
  for (size_t at = diagnostics.find("ORA-"); at != std::string_view::npos;
       at = diagnostics.find("ORA-", at + 4)) {
    const std::string_view digits = diagnostics.substr(at + 4, 5);
    std::int32_t number = 0;
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (error == std::errc() && end == digits.data() + digits.size())
      numbers.push_back(number);
  }
  return numbers;
}

bool Names(const AnswerRow& row, std::string_view state) {
  return !row.sqlstate.empty() && state.starts_with(row.sqlstate);
}

}  // namespace

std::span<const AnswerRow> AnswerTable() {
  return kTable;
}

Answer AnswerOf(std::string_view diagnostics,
                const std::vector<std::int32_t>& natives) {
  const std::vector<std::string_view> states = StatesOf(diagnostics);
  const std::vector<std::int32_t> oracle = OracleNumbersOf(diagnostics);
  // The first row that names a record decides; a number the product gives
  // is more exact than a SQLSTATE and is looked at first.
  for (const AnswerRow& row : kTable) {
    if (row.native == 0)
      continue;
    const std::vector<std::int32_t>& numbers =
        row.product == kOracle ? oracle : natives;
    for (const std::int32_t number : numbers) {
      if (number == row.native)
        return row.answer;
    }
  }
  for (const AnswerRow& row : kTable) {
    for (const std::string_view state : states) {
      if (Names(row, state))
        return row.answer;
    }
  }
  return kAboutTheBooking;
}

std::string_view FirstStateOf(std::string_view diagnostics) {
  const std::vector<std::string_view> states = StatesOf(diagnostics);
  return states.empty() ? std::string_view() : states.front();
}

bool MayBeAboutTheSetUp(std::string_view diagnostics) {
  const std::string_view state = FirstStateOf(diagnostics);
  for (const std::string_view set_up : {"42", "28", "3D", "3F", "0A", "25"}) {
    if (state.starts_with(set_up))
      return true;
  }
  return false;
}
