#include "lookup_answers.h"

#include <algorithm>
#include <map>
#include <memory>

#include "bookings/statement_builder.h"
#include "run_state.h"

namespace {

// Calls `each(record, insert, lookup)` for every booking of `file`.
template <typename Each>
void ForEachBooking(const std::string& file, const std::string& terminal,
                    const std::string& system, Each each) {
  const Text saved_terminal = TerminalName;
  const Text saved_system = DbSystem;
  const bool saved_debug = DebugMode;
  TerminalName = terminal;
  DbSystem = system;
  DebugMode = false;
  int sequence = 0;
  Text insert;
  Text lookup;
  for (size_t at = 0; at + kRecordLength <= file.size(); at += kRecordLength) {
    const std::string_view record =
        std::string_view(file).substr(at, kRecordLength);
    BuildLookup(record, sequence, &lookup);
    sequence = BuildStatement(record, sequence, &insert);
    if (insert.empty())
      continue;
    each(record, insert, lookup);
  }
  TerminalName = saved_terminal;
  DbSystem = saved_system;
  DebugMode = saved_debug;
}

}  // namespace

FakeDatabase::Answer LookupAnswers(const std::string& file,
                                   const std::string& terminal,
                                   const std::string& system) {
  auto inserts = std::make_shared<std::map<Text, Text>>();
  ForEachBooking(file, terminal, system,
                 [&](std::string_view, const Text& insert, const Text& lookup) {
                   (*inserts)[lookup] = insert;
                 });
  return
      [inserts](std::string_view query,
                const std::vector<Text>& table) -> std::optional<std::int64_t> {
        auto it = inserts->find(Text(query));
        if (it == inserts->end())
          return 0;
        return std::count(table.begin(), table.end(), it->second);
      };
}

std::vector<Text> InsertsFor(const std::string& file,
                             const std::string& terminal,
                             const std::string& system) {
  std::vector<Text> inserts;
  ForEachBooking(file, terminal, system,
                 [&](std::string_view, const Text& insert, const Text&) {
                   inserts.push_back(insert);
                 });
  return inserts;
}
