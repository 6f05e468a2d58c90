/*
 * Keeps the stop streak as one line: the fixed header, a sum over the rest of the line, then runs,
 * offset and cause. Reading returns the empty streak unless the header, the final newline, the sum
 * and every field check out, so a damaged file counts as no streak; writing replaces the file
 * whole, and clearing removes it.
 */
#include "state/stop_streak.h"

#include <charconv>
#include <string_view>

#include "state/side_files.h"
#include "state/whole_file.h"

namespace {

constexpr std::string_view kMagic = "KFX28M4RBV-STOPS 1 ";

std::uint64_t SumOf(std::string_view text) {
  // A 64-bit sum of the line: each byte is xored in, then the sum is multiplied, so a changed or
  // cut byte shows.
  std::uint64_t sum = 14695981039346656037ull;
  for (const char c : text)
    sum = (sum ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return sum;
}

// "runs=R offset=O cause=TEXT", the line the sum is over.
std::string Body(const StopStreak& streak) {
  return "runs=" + std::to_string(streak.runs) +
         " offset=" + std::to_string(streak.offset) + " cause=" + streak.cause;
}

// Reads `key` and the decimal number right behind it, moving `text` past both; false when the key
// is missing or no digit follows.
bool ParseNumber(std::string_view* text, std::string_view key,
                 std::uint64_t* value) {
  if (!text->starts_with(key))
    return false;
  text->remove_prefix(key.size());
  const auto [end, error] =
      std::from_chars(text->data(), text->data() + text->size(), *value);
  if (error != std::errc() || end == text->data())
    return false;
  text->remove_prefix(static_cast<size_t>(end - text->data()));
  return true;
}

}  // namespace

StopStreak ReadStopStreak(FileSystem* files, const std::string& booking_file) {
  std::string content;
  if (!ReadWholeFile(files, SideFileName(booking_file, SideFile::kStops),
                     &content) ||
      !content.starts_with(kMagic) || !content.ends_with('\n')) {
    return {};
  }
  std::string_view rest(content);
  rest.remove_prefix(kMagic.size());
  rest.remove_suffix(1);
  std::uint64_t sum = 0;
  if (!ParseNumber(&rest, "sum=", &sum) || !rest.starts_with(' '))
    return {};
  rest.remove_prefix(1);
  // The sum covers everything behind "sum=N ", and it is checked before the fields are taken
  // apart.
  if (SumOf(rest) != sum || rest.find('\n') != std::string_view::npos)
    return {};
  StopStreak streak;
  std::uint64_t runs = 0;
  if (!ParseNumber(&rest, "runs=", &runs) ||
      !ParseNumber(&rest, " offset=", &streak.offset) ||
      !rest.starts_with(" cause=") || runs == 0 || runs > 1000000) {
    return {};
  }
  // 7 is the length of " cause=": the cause is the rest of the line, spaces included.
  streak.cause = rest.substr(7);
  streak.runs = static_cast<int>(runs);
  return streak;
}

bool WriteStopStreak(FileSystem* files, const std::string& booking_file,
                     const StopStreak& streak) {
  std::string cause = streak.cause;
  // A line break in the cause would split the line, and the reader rejects a body holding '\n', so
  // each break becomes a space.
  for (char& c : cause) {
    if (c == '\n' || c == '\r')
      c = ' ';
  }
  StopStreak kept = streak;
  kept.cause = cause;
  const std::string body = Body(kept);
  return WriteWholeFile(files, SideFileName(booking_file, SideFile::kStops),
                        std::string(kMagic) + "sum=" +
                            std::to_string(SumOf(body)) + " " + body + "\n",
                        /*replace=*/true);
}

void ClearStopStreak(FileSystem* files, const std::string& booking_file) {
  const std::string path = SideFileName(booking_file, SideFile::kStops);
  // Only a regular file is removed; anything else at the name is left alone.
  if (files->KindOf(path) == PathKind::kRegular)
    files->Remove(path);
}
