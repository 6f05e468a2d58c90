#include "db/statement_timeout.h"

namespace {

bool IsTimeoutState(std::string_view state) {
  return state == "HYT00" || state == "HYT01" || state == "HY008" ||
         state == "57014";
}

}  // namespace

bool MeansStatementTimeout(std::string_view diagnostics) {
  constexpr std::string_view kPrefix = "SQLSTATE ";
  constexpr size_t kStateLength = 5;
  size_t line = 0;
  while (line < diagnostics.size()) {
    const std::string_view rest = diagnostics.substr(line);
    if (rest.starts_with(kPrefix) &&
        IsTimeoutState(rest.substr(kPrefix.size(), kStateLength))) {
      return true;
    }
    const size_t end = rest.find('\n');
    if (end == std::string_view::npos)
      break;
    line += end + 1;
  }
  return false;
}
