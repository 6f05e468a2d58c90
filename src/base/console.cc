/*
 * Sends console text either to an installed sink or to the standard streams, under one
 * process-wide lock so that texts from several threads do not interleave. Before each text, the
 * before-console hook is called when one is set.
 */
#include "console.h"

#include <cstdio>
#include <string>

// Recursive, so a hook or sink that prints again from the same thread while the lock is held does
// not deadlock.
std::unique_lock<std::recursive_mutex> HoldConsole() {
  // Taken once per text, by one thread nearly always: uncontended.
  static std::recursive_mutex console;
  return std::unique_lock(console);
}

void Print(std::initializer_list<std::string_view> pieces) {
  const auto console = HoldConsole();
  if (g_before_console_text != nullptr)
    g_before_console_text();
  for (std::string_view piece : pieces) {
    if (g_console_sink != nullptr)
      g_console_sink->Out(piece);
    else
      WriteStandardOutput(piece);
  }
}

void Warn(std::initializer_list<std::string_view> pieces) {
  std::string line;
  for (std::string_view piece : pieces) {
    for (char c : piece)
      line.push_back(static_cast<unsigned char>(c) < 32 ? '?' : c);
  }
  line.push_back('\n');
  const auto console = HoldConsole();
  if (g_before_console_text != nullptr)
    g_before_console_text();
  if (g_console_sink != nullptr)
    g_console_sink->Err(line);
  else
    WriteStandardError(line);
}

void FlushStandardOutput() {
  const auto console = HoldConsole();
  if (g_console_sink != nullptr)
    g_console_sink->Flush();
  else
    std::fflush(stdout);
}

void WriteStandardError(std::string_view line) {
  // Standard output is flushed first so that text printed earlier appears before the error line.
  std::fflush(stdout);
  std::fwrite(line.data(), 1, line.size(), stderr);
}
