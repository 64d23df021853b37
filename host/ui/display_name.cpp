#include "host/ui/display_name.h"

#include <cstdlib>

#include "host/ui/ui.h"

namespace {

// The decimal number at the start of text, its digits counted in *length; false without a digit or
// beyond what a display number can be.
bool ReadNumber(const std::string& text, size_t from, unsigned long* number, size_t* length) {
  *number = 0;
  *length = 0;
  while (from + *length < text.size() && text[from + *length] >= '0' && text[from + *length] <= '9') {
    *number = *number * 10 + static_cast<unsigned long>(text[from + *length] - '0');
    if (*number > 0xFFFFFFFFul) return false;
    ++*length;
  }
  return *length > 0;
}

}  // namespace

std::string UiSameDisplayName(const std::string& name) {
  // A socket's path is a name of its own. Else the protocol stands before the last "/", the display
  // number after the last ":".
  if (name.empty() || name[0] == '/') return name;
  const size_t slash = name.rfind('/');
  const std::string protocol = slash == std::string::npos ? "" : name.substr(0, slash);
  const std::string rest = slash == std::string::npos ? name : name.substr(slash + 1);
  const size_t colon = rest.rfind(':');
  if (colon == std::string::npos) return name;
  unsigned long display = 0, screen = 0;
  size_t length = 0;
  if (!ReadNumber(rest, colon + 1, &display, &length)) return name;
  size_t at = colon + 1 + length;
  if (at < rest.size()) {
    if (rest[at] != '.' || !ReadNumber(rest, at + 1, &screen, &length) || at + 1 + length != rest.size()) return name;
  }
  std::string host = rest.substr(0, colon);
  if (host == "unix" || protocol == "unix" || protocol == "local") host.clear();
  return host + ":" + std::to_string(display) + "." + std::to_string(screen);
}

std::string UiDisplayName() {
  if (UiIsHeadless()) return "";
  if (const char* name = std::getenv("DISPLAY"); name && *name) return UiSameDisplayName(name);
  if (const char* name = std::getenv("WAYLAND_DISPLAY"); name && *name) return name;
  return "";
}
