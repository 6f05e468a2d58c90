/*
 * Builds and recognises the names of a booking file's side files. Waiting exports are a prefix
 * plus a number with no leading zero, set-aside files are a path plus a time stamp, and half-made
 * files carry a fresh suffix. In old_layout, Parse turns a name found beside the booking file into
 * a Name. PathOf spells that Name back out, and TakenOverPath gives the current layout's name for
 * it.
 */
#include "state/side_files.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace {

bool AllDigits(std::string_view text) {
  // Empty text is refused, so a prefix with nothing after it is never a number. The cast keeps
  // isdigit from seeing a negative char.
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
  });
}

// A waiting export's number as the runs gave it: digits, no leading zero.
bool WaitingDigits(std::string_view text) {
  // Each number has one spelling: "7" is taken, "07" and "0" are refused.
  return AllDigits(text) && text.front() != '0';
}

// What follows `prefix` in `text`; nothing when `text` does not begin so.
std::optional<std::string_view> After(std::string_view text,
                                      std::string_view prefix) {
  if (!text.starts_with(prefix))
    return std::nullopt;
  return text.substr(prefix.size());
}

// What precedes `suffix` in `text`, where something does.
std::optional<std::string_view> Before(std::string_view text,
                                       std::string_view suffix) {
  // Text that is only the suffix has nothing before it and yields nothing.
  if (!text.ends_with(suffix) || text.size() == suffix.size())
    return std::nullopt;
  return text.substr(0, text.size() - suffix.size());
}

}  // namespace

std::optional<std::string_view> PathOfFresh(std::string_view fresh) {
  if (!IsFreshPath(fresh))
    return std::nullopt;
  return fresh.substr(0, fresh.size() - kFreshSuffix.size());
}

std::string WaitingExportName(unsigned number) {
  std::string name(kWaitingPrefix);
  name += std::to_string(number);
  return name;
}

std::optional<unsigned> WaitingExportNumber(std::string_view name) {
  const std::optional<std::string_view> digits = After(name, kWaitingPrefix);
  if (!digits || !WaitingDigits(*digits))
    return std::nullopt;
  unsigned number = 0;
  // from_chars reports digits too large for unsigned as an error, so such a name is refused
  // instead of wrapping to a smaller number.
  const auto [end, error] =
      std::from_chars(digits->data(), digits->data() + digits->size(), number);
  if (error != std::errc() || end != digits->data() + digits->size())
    return std::nullopt;
  return number;
}

std::string SetAsideStamp(std::string_view time, int attempt) {
  std::string stamp(time);
  if (attempt != 0)
    stamp += "-" + std::to_string(attempt);
  return stamp;
}

bool IsSetAsideStamp(std::string_view text) {
  // Eight digits, a dash and six digits, as in "12345678-123456". After that there may be a dash
  // and at least one digit, as SetAsideStamp adds, but a lone trailing dash is refused.
  if (text.size() < 15 || !AllDigits(text.substr(0, 8)) || text[8] != '-' ||
      !AllDigits(text.substr(9, 6))) {
    return false;
  }
  const std::string_view more = text.substr(15);
  return more.empty() || (more.front() == '-' && AllDigits(more.substr(1)));
}

std::string SetAsideName(std::string_view path, std::string_view stamp) {
  std::string name(path);
  name += '.';
  name += stamp;
  return name;
}

std::optional<std::string_view> SetAsideStampOf(std::string_view name,
                                                std::string_view path) {
  // SetAsideName with an empty stamp gives the path plus its dot, so the stamp is what follows the
  // dot.
  const std::optional<std::string_view> stamp =
      After(name, SetAsideName(path, ""));
  if (!stamp || !IsSetAsideStamp(*stamp))
    return std::nullopt;
  return stamp;
}

std::optional<std::string_view> BookingOfStateFolder(std::string_view name) {
  return Before(name, kStateFolderSuffix);
}

namespace old_layout {

std::string PathOf(std::string_view booking_file, const Name& name) {
  std::string path(booking_file);
  switch (name.kind) {
    case Kind::kProgress:
      path += kProgress;
      break;
    case Kind::kCopy:
      path += kCopy;
      break;
    case Kind::kWaiting:
      path += kWaiting;
      path += name.number;
      break;
    case Kind::kSetAside:
      // Only the progress record has set-aside copies in this layout.
      path = SetAsideName(path + std::string(kProgress), name.stamp);
      break;
    case Kind::kLock:
      path += kLock;
      break;
  }
  // The fresh suffix goes on last, after the kind's own name, since Parse strips it first.
  if (name.half_made)
    path = FreshPathOf(path);
  return path;
}

std::optional<Name> Parse(std::string_view base, std::string_view name) {
  const std::optional<std::string_view> own = After(name, base);
  if (!own)
    return std::nullopt;
  Name parsed;
  std::string_view rest = *own;
  // Half made: only the files an earlier version made whole under another
  // name first.
  if (const std::optional<std::string_view> whole = PathOfFresh(rest)) {
    parsed.half_made = true;
    rest = *whole;
  }
  if (rest == kProgress) {
    parsed.kind = Kind::kProgress;
  } else if (rest == kCopy) {
    parsed.kind = Kind::kCopy;
  } else if (const std::optional<std::string_view> number =
                 After(rest, kWaiting);
             number && WaitingDigits(*number)) {
    parsed.kind = Kind::kWaiting;
    parsed.number = *number;
  } else if (parsed.half_made) {
    return std::nullopt;
  } else if (rest == kLock) {
    parsed.kind = Kind::kLock;
  } else if (const std::optional<std::string_view> stamp =
                 SetAsideStampOf(rest, kProgress)) {
    parsed.kind = Kind::kSetAside;
    parsed.stamp = *stamp;
  } else {
    return std::nullopt;
  }
  return parsed;
}

std::string TakenOverPath(std::string_view booking_file, const Name& name) {
  // Each kind maps to its name in the current layout. Waiting exports move into the state folder
  // under the new prefix with the same number.
  switch (name.kind) {
    case Kind::kProgress:
      return SideFileName(booking_file, SideFile::kProgress);
    case Kind::kCopy:
      return SideFileName(booking_file, SideFile::kCopy);
    case Kind::kWaiting:
      return InStateFolder(booking_file,
                           std::string(kWaitingPrefix) + name.number);
    case Kind::kSetAside:
      return SetAsideName(SideFileName(booking_file, SideFile::kProgress),
                          name.stamp);
    case Kind::kLock:
      // A lock is not carried over: its path is empty.
      break;
  }
  return "";
}

// Nothing when the name is only the progress suffix with no booking file before it.
std::optional<std::string_view> BookingOfRecord(std::string_view name) {
  return Before(name, kProgress);
}

}  // namespace old_layout
