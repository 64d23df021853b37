/*
 * Turns a small text format into square ARGB icons and keeps them in one process-wide registry
 * that hands out numeric handles. Text goes line by line through a parser that fills a palette and
 * then reads picture rows; only a text that parses in full reaches the registry. Pictures can also
 * be added from raw pixels. A mutex guards each access to the registry, while parsing works on
 * local state outside it.
 */
#include "host/ui/window_icon.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <strings.h>

namespace {

constexpr int32_t MAX_ICON_SIZE = 256;

// The lines of a text without their comments and trailing blanks; counted from 1.
struct Lines {
  const char* at;
  const char* end;
  int number = 0;

  // Returns false only when no text is left, so a last line without a newline still counts.
  // Cutting at '#' applies to picture rows too, so '#' cannot serve as a picture character, and a
  // row cannot end in a space.
  bool Next(std::string* line) {
    if (at >= end) return false;
    const char* start = at;
    while (at < end && *at != '\n') ++at;
    line->assign(start, at);
    if (at < end) ++at;
    ++number;
    size_t comment = line->find('#');
    if (comment != std::string::npos) line->resize(comment);
    while (!line->empty() && (line->back() == ' ' || line->back() == '\t' || line->back() == '\r')) line->pop_back();
    return true;
  }
};

bool Fail(const Lines& lines, const char* what, std::string* error) {
  *error = "line " + std::to_string(lines.number) + ": " + what;
  return false;
}

// "colour C RRGGBB": the character and its colour, opaque.
bool ParseColour(const std::string& line, char* character, uint32_t* argb) {
  // Room for one character and six digits, each with its terminating zero; the widths in the
  // sscanf format must match.
  char name[2], hex[7];
  int used = 0;
  if (std::sscanf(line.c_str(), "colour %1[^ \t] %6[0-9A-Fa-f]%n", name, hex, &used) != 2) return false;
  // `used` is where scanning stopped, so a seventh digit or other trailing text makes it differ
  // from the line's length. '.' is refused because it is reserved for transparent pixels.
  if (used != static_cast<int>(line.size()) || std::strlen(hex) != 6 || name[0] == '.') return false;
  *character = name[0];
  *argb = 0xFF000000u | static_cast<uint32_t>(std::strtoul(hex, nullptr, 16));
  return true;
}

// `icon "NAME" SIZE`.
bool ParseIconLine(const std::string& line, std::string* name, int32_t* size) {
  size_t open = line.find('"'), close = line.find('"', open + 1);
  if (line.compare(0, 5, "icon ") != 0 || open == std::string::npos || close == std::string::npos || close == open + 1)
    return false;
  name->assign(line, open + 1, close - open - 1);
  const char* number = line.c_str() + close + 1;
  char* after;
  long value = std::strtol(number, &after, 10);
  // Trailing blanks are already gone, so anything after the digits is an error.
  if (after == number || *after != 0 || value < 1 || value > MAX_ICON_SIZE) return false;
  *size = static_cast<int32_t>(value);
  return true;
}

std::mutex registryLock;
// Entries are only appended, which keeps every handle valid.
std::deque<UiIconPicture> registered;  // a handle is an index plus one

}  // namespace

// On failure `error` names the line, and `icons` still holds the pictures completed before it.
bool UiParseWindowIcons(const char* text, size_t length, std::vector<UiIconPicture>* icons, std::string* error) {
  icons->clear();
  error->clear();
  uint32_t palette[256] = {};
  bool known[256] = {};
  // '.' is known from the start with palette value 0, a fully transparent pixel.
  known[static_cast<unsigned char>('.')] = true;
  Lines lines{text, text + length};
  std::string line;
  while (lines.Next(&line)) {
    if (line.empty() || line.find_first_not_of(" \t") == std::string::npos) continue;
    if (line.compare(0, 7, "colour ") == 0) {
      char character;
      uint32_t argb;
      if (!ParseColour(line, &character, &argb)) return Fail(lines, "a colour line is \"colour C RRGGBB\"", error);
      // Pixels are copied as rows are read, so redefining a character changes only the pictures
      // that follow.
      palette[static_cast<unsigned char>(character)] = argb;
      known[static_cast<unsigned char>(character)] = true;
      continue;
    }
    UiIconPicture icon;
    if (!ParseIconLine(line, &icon.name, &icon.size))
      return Fail(lines, "an icon line is 'icon \"NAME\" SIZE' with a size from 1 to 256", error);
    icon.argb.reserve(static_cast<size_t>(icon.size) * icon.size);
    for (int32_t row = 0; row < icon.size; ++row) {
      // Blank lines are not skipped inside a picture: one counts as a row and fails the length
      // check.
      if (!lines.Next(&line)) return Fail(lines, "the picture ends early", error);
      if (static_cast<int32_t>(line.size()) != icon.size) return Fail(lines, "a row is not as long as the size", error);
      for (char character : line) {
        if (!known[static_cast<unsigned char>(character)]) return Fail(lines, "a character has no colour", error);
        icon.argb.push_back(palette[static_cast<unsigned char>(character)]);
      }
    }
    icons->push_back(std::move(icon));
  }
  return true;
}

bool UiAddWindowIcons(const char* text) {
  std::vector<UiIconPicture> icons;
  std::string error;
  if (!text || !UiParseWindowIcons(text, std::strlen(text), &icons, &error)) return false;
  std::lock_guard<std::mutex> guard(registryLock);
  for (UiIconPicture& icon : icons) registered.push_back(std::move(icon));
  return true;
}

// Picks the nearest size among names equal without regard to case.
UiWindowIcon UiLoadWindowIcon(const char* name, int32_t size) {
  if (!name) return UI_NO_ICON;
  std::lock_guard<std::mutex> guard(registryLock);
  UiWindowIcon best = UI_NO_ICON;
  int32_t bestDistance = 0;
  for (size_t i = 0; i < registered.size(); ++i) {
    if (strcasecmp(registered[i].name.c_str(), name) != 0) continue;
    int32_t distance = std::abs(registered[i].size - size);
    // The strict comparison lets the earlier entry win a tie: with 16 and 32 registered in that
    // order, a request for 24 is 8 away from both and returns the 16.
    if (best == UI_NO_ICON || distance < bestDistance) {
      best = i + 1;
      bestDistance = distance;
    }
  }
  return best;
}

// Copies size * size pixels, so the caller keeps its buffer. The picture has no name and is
// reached through the returned handle.
UiWindowIcon UiCreateWindowIcon(int32_t size, const uint32_t* argb) {
  if (size < 1 || size > MAX_ICON_SIZE || !argb) return UI_NO_ICON;
  UiIconPicture picture;
  picture.size = size;
  picture.argb.assign(argb, argb + static_cast<size_t>(size) * size);
  std::lock_guard<std::mutex> guard(registryLock);
  registered.push_back(std::move(picture));
  // After the append the count equals the new index plus one; the guard is still held while it is
  // read.
  return registered.size();
}

std::string UiFirstWindowIconName() {
  std::lock_guard<std::mutex> guard(registryLock);
  return registered.empty() ? std::string() : registered.front().name;
}

int32_t UiWindowIconSize(bool big) { return big ? 32 : 16; }

const UiIconPicture* UiWindowIconPicture(UiWindowIcon icon) {
  std::lock_guard<std::mutex> guard(registryLock);
  // Pictures are never removed, and a deque keeps them in place as more are added.
  return icon >= 1 && icon <= registered.size() ? &registered[icon - 1] : nullptr;
}
