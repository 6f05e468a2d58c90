#include "db/statement_timeout.h"

namespace {

bool IsTimeoutState(std::string_view state) {
  return state == "HYT00" || state == "HYT01" || state == "HY008" ||
         state == "57014";
}

// Class 42, syntax error or access rule violation: PostgreSQL's 42501 for
// a privilege missing, SQL Server's and Oracle's drivers' 42000 (and 42S02
// for a table the user may not see). Sent again, it fails again.
bool IsRefusalState(std::string_view state) {
  return state.starts_with("42");
}

template <typename Test>
bool AnyState(std::string_view diagnostics, Test test) {
  constexpr std::string_view kPrefix = "SQLSTATE ";
  constexpr size_t kStateLength = 5;
  size_t line = 0;
  while (line < diagnostics.size()) {
    const std::string_view rest = diagnostics.substr(line);
    if (rest.starts_with(kPrefix) &&
        test(rest.substr(kPrefix.size(), kStateLength))) {
      return true;
    }
    const size_t end = rest.find('\n');
    if (end == std::string_view::npos)
      break;
    line += end + 1;
  }
  return false;
}

}  // namespace

bool MeansLoginRefused(std::string_view diagnostics) {
  return AnyState(diagnostics, [](std::string_view state) {
    return state.starts_with("IM") || state.starts_with("28");
  });
}

bool MeansRefusedForGood(std::string_view diagnostics) {
  return AnyState(diagnostics, IsRefusalState);
}

bool MeansStatementTimeout(std::string_view diagnostics) {
  return AnyState(diagnostics, IsTimeoutState);
}
