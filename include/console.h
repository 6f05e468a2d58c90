#ifndef KFX_CONSOLE_H_
#define KFX_CONSOLE_H_

// Console output. The program's texts are Windows-1252 bytes and may hold
// zero bytes (record contents), so pieces are written with their lengths
// rather than through a format string.

#include <initializer_list>
#include <mutex>
#include <string_view>

// Where console text goes when not to the process's standard streams: a
// test catches it here, byte for byte.
class ConsoleSink {
 public:
  virtual ~ConsoleSink() = default;
  // Bytes for standard output, as Print was given them.
  virtual void Out(std::string_view bytes) = 0;
  // One warning line for standard error, its line feed included.
  virtual void Err(std::string_view line) = 0;
  // Hands on what was written so far (FlushStandardOutput).
  virtual void Flush() {}
};

// Null: console text goes to the standard streams. Changed with the console
// held (HoldConsole below) once another thread may print.
inline ConsoleSink* g_console_sink = nullptr;

// Set while a progress line may stand on standard error: it wipes the line
// before any other text appears, which would otherwise be glued to it or
// written over by it on the same screen. Called, and changed, with the
// console held.
inline void (*g_before_console_text)() = nullptr;

// Console text comes from two threads: the run's, and the watchdog's, which
// ends a hung run. Whoever holds the console writes alone and may change the
// sink. Print, Warn and FlushStandardOutput take it, each for its own text;
// a caller takes it for texts that must stand together, or, to end the
// process, until the end. The same thread may take it again (a sink that
// warns from inside Print).
[[nodiscard]] std::unique_lock<std::recursive_mutex> HoldConsole();

// Writes bytes to standard output with the line breaks of the platform's
// console programs (src/run/platform-*.cc): as they are on Linux, CR LF on
// Windows.
void WriteStandardOutput(std::string_view bytes);

// Writes one finished line to standard error, standard output flushed
// first so that both streams read in order on a terminal.
void WriteStandardError(std::string_view line);

// Writes the pieces to standard output, one after the other.
void Print(std::initializer_list<std::string_view> pieces);

// Writes one warning line for the operator to standard error; control
// characters in the pieces show as '?', so it stays one line. Standard
// output is flushed first so that both streams read in order on a terminal.
void Warn(std::initializer_list<std::string_view> pieces);

// Hands what Print wrote so far to standard output's file or pipe, so that
// a process ended by force loses none of it.
void FlushStandardOutput();

#endif  // KFX_CONSOLE_H_
