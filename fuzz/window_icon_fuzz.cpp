// Feeds arbitrary texts to the window icon parser and checks the pictures it accepts.
#include <cstdint>
#include <string>

#include "host/ui/window_icon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<UiIconPicture> icons;
  std::string error;
  if (UiParseWindowIcons(text.data(), text.size(), &icons, &error) != error.empty()) __builtin_trap();
  for (const UiIconPicture& icon : icons)
    if (icon.size < 1 || icon.argb.size() != static_cast<size_t>(icon.size) * icon.size) __builtin_trap();
  return 0;
}
